/*
 * Decides whether an added or modified image is a variant of another library file and, if so,
 * records that. An added image is matched with an original, while a modified edit copy takes its
 * sources from the entry recorded for it. Both paths write the sidecar first, then have the
 * storage check the files, then add the relation, and last place the variant in the collections
 * that hold its source. The later steps read what the earlier ones wrote: the search for the
 * source in addSourceReferences follows the recorded relation, so it must run after it.
 */
#include "librarystorage/changes/VariantCheck.h"

#include <stdexcept>

#include "core/log/Log.h"
#include "filesystem/FileType.h"
#include "library/relations/FileRelations.h"
#include "librarybase/node/NodeSnapshot.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/VariantCleanUp.h"
#include "librarystorage/storage/LibraryFeatures.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.variantdetector");

// A field counts only if it is a GUID or text and not empty. A missing key, an empty value or
// another value type gives false.
bool hasText(const XMPFields& md, std::string_view key)
{
    const auto it = md.find(key);
    if (it == md.end())
        return false;
    if (it->second.is<XMPValueTypes::guid>())
        return !it->second.get<XMPValueTypes::guid>().empty();
    if (it->second.is<XMPValueTypes::text>())
        return !it->second.get<XMPValueTypes::text>().empty();
    return false;
}

// Collections and export collections holding the source gain the variant;
// sub-collections are walked too, groups are descended into.
void addToCollections(RuntimeNodeID item, Node<FileNodeData> source, Node<FileNodeData> variant)
{
    // An explicit stack takes the place of recursion, so deep nesting of groups and collections
    // does not use up the call stack.
    std::vector<RuntimeNodeID> pending{item};
    while (!pending.empty()) {
        const RuntimeNodeID id = pending.back();
        pending.pop_back();
        if (!id)
            continue;
        if (id.type() == nodeTypeIndex<GroupNodeData>) {
            Node<GroupNodeData>(id).items().get().forEach([&](auto held) { pending.push_back(held.runtimeID()); });
        } else if (id.type() == nodeTypeIndex<CollectionNodeData>) {
            const Node<CollectionNodeData> collection(id);
            // The variant is added only where the source itself is a member. Sub-collections are
            // visited either way, as the source may be in a child but not in its parent.
            if (collection.items().get().contains(source))
                collection.items().add(variant);
            collection.subCollections().get().forEach(
                [&](Node<CollectionNodeData> sub) { pending.push_back(sub.runtimeID()); });
        } else if (id.type() == nodeTypeIndex<TaxonomyCollectionNodeData>) {
            const Node<TaxonomyCollectionNodeData> collection(id);
            if (collection.items().get().contains(source))
                collection.items().add(variant);
            collection.subCollections().get().forEach(
                [&](Node<TaxonomyCollectionNodeData> sub) { pending.push_back(sub.runtimeID()); });
        } else if (id.type() == nodeTypeIndex<ExportCollectionNodeData>) {
            // Export collections are not searched for children; only their own items are looked
            // at.
            const Node<ExportCollectionNodeData> collection(id);
            if (collection.items().get().contains(source))
                collection.items().add(variant);
        }
    }
}

// Makes sure the file has a sidecar to write into.
void requireSidecar(LibraryFeatures& features, Node<FileNodeData> file, const char* message)
{
    if (!features.sidecarOf(file, true))
        throw std::runtime_error(message);
}

// The variant's sidecar gets fresh IDs and a reference to its one source.
void writeNewVariant(VariantStorage& storage, Node<FileNodeData> file, Node<FileNodeData> original,
                     const XMPFields& originalFields)
{
    LibraryFeatures& features = storage.features();
    // The path is relative to the variant's location, so both files need a URL by the time this
    // runs.
    const SourceResourceInfo source{originalFields, sourcePathRelativeTo(file.url(), original.url()),
                                    original.checksum()};
    XMPFields fields;
    makeNewVariantOf(fields, source);
    requireSidecar(features, file, "Failed to create XMP sidecar for new variant");
    features.mergeIntoXMPSidecar(file, fields);
}

// A composite names each source as an ingredient; no relation is recorded.
void writeDerivedFrom(VariantStorage& storage, Node<FileNodeData> file, const std::vector<Node<FileNodeData>>& sources)
{
    LibraryFeatures& features = storage.features();
    std::vector<SourceResourceInfo> infos;
    // The sources keep the order of the list, and each brings its own fields, relative path and
    // checksum.
    for (const auto source : sources)
        infos.push_back({features.readXMPFields(source), sourcePathRelativeTo(file.url(), source.url()),
                         source.checksum()});
    XMPFields fields;
    makeDerivedFrom(fields, infos);
    requireSidecar(features, file, "Failed to create XMP sidecar for derived file");
    features.mergeIntoXMPSidecar(file, fields);
}

// The edit takes over what its source says and it does not.
void fixupMetadata(VariantStorage& storage, Node<FileNodeData> file, const XMPFields& originalFields)
{
    LibraryFeatures& features = storage.features();
    const XMPFields missing = missingFields(features.readXMPFields(file), originalFields);
    // Returning early avoids creating a sidecar for an edit that already has everything its source
    // says.
    if (missing.empty())
        return;
    requireSidecar(features, file, "Failed to create XMP sidecar for derived file");
    features.mergeIntoXMPSidecar(file, missing);
}

// The variant and its sidecar are checked, then it is related to its one
// source, if any, and joins its source's places. The relation comes after
// the check: recomputing the container's relations drops it when the
// source carries no document IDs.
void materializeClone(VariantStorage& storage, Node<FileNodeData> file, Node<FileNodeData> source, bool replace,
                      const VariantReplaced& replaced)
{
    LibraryFeatures& features = storage.features();
    std::vector<Node<FileNodeData>> files{file};
    // Passing false asks only for a sidecar that is already there. It is checked together with the
    // image, since it may have just been written.
    if (const auto sidecar = features.sidecarOf(file, false))
        files.push_back(sidecar);
    storage.checkForChanges(files);
    if (source)
        features.addFileRelation(file, source, FileRelation::derivedFrom);
    // isLeafDerived has to be asked after the relation is added, as it works from the recorded
    // relations. When replace is false it is not asked at all.
    addSourceReferences(file, replace && isLeafDerived(file), replaced);
}

} // namespace

// Tells whether hiding the source would leave no other variant behind. If V1 is the only file
// derived from S the answer is true; once V2 is derived from S as well, it is false for both. A
// file without a source also gives true.
bool isLeafDerived(Node<FileNodeData> variant)
{
    Node<FileNodeData> source;
    iterateRelatedFiles(
        variant, FileRelation::derivedFrom, [&](Node<FileNodeData> file) { source = file; }, false);
    if (!source)
        return true;
    bool onlyThis = true;
    // The last argument turns the direction round: false above goes from the variant to its
    // source, true here from the source to the files derived from it.
    iterateRelatedFiles(
        source, FileRelation::derivedFrom, [&](Node<FileNodeData> file) { onlyThis = onlyThis && file == variant; },
        true);
    return onlyThis;
}

void addSourceReferences(Node<FileNodeData> variant, bool hideSource,
                         const VariantReplaced& replaced)
{
    const auto root = Library::forNode(variant.runtimeID()).rootNode();
    const auto hidden = root.hiddenItems();
    Node<FileNodeData> source;
    iterateRelatedFiles(
        variant, FileRelation::derivedFrom,
        [&](Node<FileNodeData> file) {
            // The first source is taken even if hidden, and later ones replace it only if they are
            // not hidden. With A hidden, B visible and C hidden the result is B; if all are hidden
            // it stays A.
            if (!source || !hidden || !hidden.items().get().contains(file))
                source = file;
        },
        false);
    logger.diagnostic("Adding edit working copy {} to journal, source present={}, hide source={}",
                      variant.path().view(), static_cast<bool>(source), hideSource);
    // Done before the check for a source, so that a variant without one becomes visible too.
    if (hidden)
        hidden.items().remove(variant);
    if (!source)
        return;
    // Hiding and the callback go together: the caller hears of a replacement only when the source
    // gives way to the variant. Otherwise both stay visible.
    if (hideSource) {
        if (hidden)
            hidden.items().add(source);
        if (replaced)
            replaced(source, variant);
    }
    // Liked items are not reached through the group items, so they get a walk of their own below.
    root.groupItems().get().forEach([&](auto item) { addToCollections(item.runtimeID(), source, variant); });
    if (const auto liked = root.likedItems())
        addToCollections(liked.runtimeID(), source, variant);
}

void checkAddedFileForVariant(VariantStorage& storage, Node<FileNodeData> file, const VariantReplaced& replaced)
{
    const URLNode url = file.tryGetURL();
    // Files without a URL and files that are not images are left alone, before any metadata is
    // read.
    if (!url || getFileType(url.encodedName()) != FileType::image)
        return;
    LibraryFeatures& features = storage.features();
    // An image that already names an original document keeps that link, and no original is
    // searched for.
    if (hasText(features.readXMPFields(file), "xmpMM:OriginalDocumentID")) {
        logger.debug("Newly added image {} already has an originalDocumentID", url.toString());
        return;
    }
    const ModifiedTimeOf modifiedTime = [&](Node<FileNodeData> node) { return storage.modifiedTime(node); };
    const auto original = chooseOriginal(storage.library(), file, modifiedTime);
    if (!original) {
        logger.debug("Newly added image {} has no candidates for originals", url.toString());
        return;
    }
    logger.diagnostic("Matching added image {} with original {}", url.toString(), original.url().toString());
    XMPFields originalFields = features.readXMPFields(original);
    // The variant's reference is built from the original's IDs, so an original without them gets
    // them first. The fields are then read again, because the copy taken above does not contain
    // the new IDs.
    if (!hasText(originalFields, "xmpMM:OriginalDocumentID")) {
        features.giveDocumentIDs(original);
        originalFields = features.readXMPFields(original);
    }
    writeNewVariant(storage, file, original, originalFields);
    // False keeps the original visible: an added image joins it and does not replace it.
    materializeClone(storage, file, original, false, replaced);
}

void checkModifiedFileForVariant(VariantStorage& storage, Node<FileNodeData> file, const VariantReplaced& replaced)
{
    if (!file.localFlags().temporaryEditVariant())
        return;
    logger.diagnostic("Edit copy {} was modified, materializing...", file.path().view());
    // Cleared before the work starts, so a later modification of the same file returns at the
    // check above and is not materialized twice.
    file.localFlags().temporaryEditVariant(false);
    Library& library = Library::forNode(file.runtimeID());
    const auto root = library.rootNode();
    if (const auto hidden = root.hiddenItems())
        hidden.items().remove(file);

    // The entry links the edit copy to the files it was made from. Without it the sources are
    // unknown, and the file has to go through the search for an original.
    const auto entry = firstEntry(root, library.getNodeID(file.runtimeID()));
    if (!entry) {
        logger.diagnostic("Edit copy has no edited file entry associated - treating as added file");
        checkAddedFileForVariant(storage, file, replaced);
        return;
    }
    const std::vector<Node<FileNodeData>> sources = members<FileNodeData>(entry.sourceFiles());
    // One source makes the file a variant that takes over missing metadata. Several make it a
    // composite that only lists them as ingredients, and with none no sidecar is written here.
    if (sources.size() == 1) {
        const XMPFields sourceFields = storage.features().readXMPFields(sources[0]);
        fixupMetadata(storage, file, sourceFields);
        writeNewVariant(storage, file, sources[0], sourceFields);
    } else if (sources.size() > 1) {
        writeDerivedFrom(storage, file, sources);
    }
    // The entry stays; the clean-up drops it since the flag is gone.
    const bool single = sources.size() == 1;
    // Only a single source is passed on to be related and possibly hidden. For a composite the
    // null node skips the relation, and the false flag keeps its sources visible.
    materializeClone(storage, file, single ? sources[0] : Node<FileNodeData>(), single, replaced);
}

} // namespace quillo
