#include "librarystorage/changes/VariantCheck.h"

#include "core/log/Log.h"
#include "filesystem/FileType.h"
#include "library/relations/FileRelations.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/LibraryFeatures.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.variantdetector");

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
            const Node<ExportCollectionNodeData> collection(id);
            if (collection.items().get().contains(source))
                collection.items().add(variant);
        }
    }
}

} // namespace

void addSourceReferences(Node<FileNodeData> variant, bool hideSource,
                         const std::function<void(Node<FileNodeData>, Node<FileNodeData>)>& replaced)
{
    const auto root = Library::forNode(variant.runtimeID()).rootNode();
    const auto hidden = root.hiddenItems();
    Node<FileNodeData> source;
    iterateRelatedFiles(
        variant, FileRelation::derivedFrom,
        [&](Node<FileNodeData> file) {
            if (!source || !hidden || !hidden.items().get().contains(file))
                source = file;
        },
        false);
    logger.diagnostic("Adding edit working copy {} to journal, source present={}, hide source={}",
                      variant.path().view(), static_cast<bool>(source), hideSource);
    if (hidden)
        hidden.items().remove(variant);
    if (!source)
        return;
    if (hideSource) {
        if (hidden)
            hidden.items().add(source);
        if (replaced)
            replaced(source, variant);
    }
    root.groupItems().get().forEach([&](auto item) { addToCollections(item.runtimeID(), source, variant); });
    if (const auto liked = root.likedItems())
        addToCollections(liked.runtimeID(), source, variant);
}

void checkAddedFileForVariant(LibraryFeatures& features, Node<FileNodeData> file, const ModifiedTimeOf& modifiedTime,
                              const std::function<void(Node<FileNodeData>, Node<FileNodeData>)>& replaced)
{
    const URLNode url = file.tryGetURL();
    if (!url || getFileType(url.encodedName()) != FileType::image)
        return;
    if (hasText(features.readXMPFields(file), "xmpMM:OriginalDocumentID")) {
        logger.debug("Newly added image {} already has an originalDocumentID", url.toString());
        return;
    }
    Library& library = Library::forNode(file.runtimeID());
    const auto original = chooseOriginal(library, file, modifiedTime);
    if (!original) {
        logger.debug("Newly added image {} has no candidates for originals", url.toString());
        return;
    }
    logger.diagnostic("Matching added image {} with original {}", url.toString(), original.url().toString());
    XMPFields originalFields = features.readXMPFields(original);
    if (!hasText(originalFields, "xmpMM:OriginalDocumentID")) {
        features.giveDocumentIDs(original);
        originalFields = features.readXMPFields(original);
    }
    const SourceResourceInfo source{originalFields, sourcePathRelativeTo(url, original.url()), original.checksum()};
    XMPFields variantFields;
    makeNewVariantOf(variantFields, source);
    features.mergeIntoXMPSidecar(file, variantFields);
    features.addFileRelation(file, original, FileRelation::derivedFrom);
    addSourceReferences(file, false, replaced);
}

} // namespace quillo
