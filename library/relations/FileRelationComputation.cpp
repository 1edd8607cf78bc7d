/*
 * Turns the files of an event or shoe-box folder into stored relations between them. Each
 * container is copied into a list and handled by one RelationRun, whose steps share that list and
 * the library graph. When purging is asked for, existing relations are noted before the steps that
 * relate files, relate strikes off each one that is made again, and those left over are removed at
 * the end. A failed metadata read costs at most the file it was for, and an exception that escapes
 * the steps ends just that container's run.
 */
#include "library/relations/FileRelationComputation.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/bytes/AllZero.h"
#include "core/hash/KeyedHash.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/text/PathText.h"
#include "filesystem/FileType.h"
#include "library/relations/FileRelations.h"
#include "librarybase/search/DuplicateDetector.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.relations");

using Mode = FileRelationComputationMode;

bool isTrashed(FileNode file) { return file.flags().test(FileFlag::inTrash); }

// The path without the last extension of its last segment.
std::string_view withoutExtension(std::string_view path)
{
    // The folder part stays, so "a/x.jpg" and "b/x.xmp" do not meet when whole paths are compared;
    // callers that want the bare name pass the last segment instead.
    return path.substr(0, path.size() - splitExtension(lastSegment(path)).second.size());
}

// One run on one container: the working data of the steps.
class RelationRun {
public:
    RelationRun(FileRelationSources& sources, Mode mode, std::vector<FileNode> files)
        : m_sources(sources), m_library(sources.library()), m_root(m_library.rootNode()), m_mode(mode),
          m_files(std::move(files))
    {
    }

    // The order matters: pair matching needs the weak image IDs, purge candidates must be noted
    // before relate can strike them off, and findEdits skips pairs that findRawJpegPairs has
    // related. With purgeOutdated alone no relation kind is selected, so nothing is collected or
    // removed.
    void run()
    {
        if (!m_root)
            return;
        fillWeakImageIDs();
        if (hasMode(m_mode, Mode::purgeOutdated))
            collectPurgeCandidates();
        if (hasMode(m_mode, Mode::determineSidecars)) {
            findSidecars();
            findRawJpegPairs();
        }
        if (hasMode(m_mode, Mode::determineEdits))
            findEdits();
        if (hasMode(m_mode, Mode::purgeOutdated))
            purge();
    }

private:
    void relate(FileNode from, FileNode to, FileRelation kind)
    {
        // An equal relation that is already filed comes back as the same node, so its runtime ID
        // is found among the candidates and the relation survives the purge.
        const auto relation = addRelation(m_library, from, to, kind);
        if (hasMode(m_mode, Mode::purgeOutdated))
            m_purgeCandidates.erase(relation.runtimeID());
    }

    void fillWeakImageIDs()
    {
        // Zero stands for an ID not yet known. A load that gives zero or throws leaves the file at
        // zero, so a later run tries it again and this run leaves it out of RAW matching.
        for (const FileNode file : m_files) {
            if (file.weakImageID() != 0 || !isMediaFile(lastSegment(file.path().view())))
                continue;
            try {
                const std::uint32_t value = m_sources.loadWeakImageID(file);
                if (value != 0)
                    file.weakImageID(value);
            } catch (const std::exception& error) {
                logger.warn("Failed to load weak image ID for image {} ({}): {}", file.path().view(),
                            id(file).toString(), error.what());
            }
        }
    }

    // Notes the existing relations of the kinds this run computes again. Relations are filed per
    // family and several files can share one, hence the visited set. A kind whose step is not in
    // the mode is left out, since nothing would strike it off: a sidecar run must not drop
    // derivedFrom relations.
    void collectPurgeCandidates()
    {
        std::unordered_set<RuntimeNodeID> visited;
        for (const FileNode file : m_files) {
            const auto family = file.family();
            if (!family || !visited.insert(family.runtimeID()).second)
                continue;
            for (const FileRelationNode relation : m_root.fileRelations().getItems(id(family))) {
                const FileRelation kind = relation.relation();
                const bool sidecarGroup = kind == FileRelation::materialization || kind == FileRelation::sidecar;
                const bool editGroup = kind == FileRelation::derivedFrom || kind == FileRelation::editSource ||
                                       kind == FileRelation::export_;
                if ((sidecarGroup && hasMode(m_mode, Mode::determineSidecars)) ||
                    (editGroup && hasMode(m_mode, Mode::determineEdits))) {
                    if (m_purgeCandidates.insert(relation.runtimeID()).second)
                        m_purgeOrder.push_back(relation);
                }
            }
        }
    }

    // A non-media file is a sidecar of each media file of the container
    // whose name without extension, or whose whole name, equals the
    // non-media file's name without its last extension (exact comparison).
    void findSidecars()
    {
        // Media files are filed under two keys, other files under their base alone. For "a/x.jpg"
        // the keys are "a/x" and "a/x.jpg", so "a/x.xmp" (base "a/x") and "a/x.jpg.xmp" (base
        // "a/x.jpg") both match it. Each file looks for earlier ones before it is filed, so either
        // order of image and sidecar works.
        std::unordered_multimap<std::string_view, FileNode, KeyedHash> byKey;
        byKey.reserve(m_files.size() * 2);
        std::vector<NodePath> paths; // keeps the key texts alive
        // The keys are views into these paths. Reserving room for every file keeps the vector from
        // reallocating, which could move the texts the keys point to.
        paths.reserve(m_files.size());
        for (const FileNode file : m_files) {
            if (isTrashed(file))
                continue;
            paths.push_back(file.path());
            const std::string_view full = paths.back().view();
            const std::string_view base = withoutExtension(full);
            if (isMediaFile(lastSegment(full))) {
                for (const std::string_view key : {base, full}) {
                    auto [first, last] = byKey.equal_range(key);
                    std::vector<FileNode> found;
                    for (; first != last; ++first)
                        found.push_back(first->second);
                    // The map mixes media and other files under the same keys, so "a/x.jpg" also
                    // finds "a/x.png" here; the type check keeps two images from being related as
                    // sidecars.
                    for (const FileNode sidecar : found)
                        if (!isMediaFile(lastSegment(sidecar.path().view())))
                            relate(file, sidecar, FileRelation::sidecar);
                }
                byKey.emplace(full, file);
            } else {
                auto [first, last] = byKey.equal_range(base);
                std::vector<FileNode> found;
                for (; first != last; ++first)
                    found.push_back(first->second);
                for (const FileNode media : found)
                    if (isMediaFile(lastSegment(media.path().view())))
                        relate(media, file, FileRelation::sidecar);
            }
            byKey.emplace(base, file);
        }
    }

    void findRawJpegPairs()
    {
        std::vector<FileNode> raws;
        for (const FileNode file : m_files)
            if (!isTrashed(file) && file.weakImageID() != 0 &&
                getImageFileClass(lastSegment(file.path().view())) == ImageFileClass::raw)
                raws.push_back(file);

        // Other tasks may run at each yield, so long lists do not hold up the thread. An exception
        // from the yield is logged and the loop goes on with the next RAW.
        for (const FileNode raw : raws) {
            if (const FileNode partner = findJpegPartner(raw))
                relate(partner, raw, FileRelation::materialization);
            try {
                yield();
            } catch (const std::exception& error) {
                logger.failure(LogLevel::error, "Got interrupted while computing file relations", error);
            }
        }
    }

    FileNode findJpegPartner(FileNode raw)
    {
        // Files with the same weak image ID can lie elsewhere in the library; comparing owners
        // keeps a pair within one container.
        const RuntimeNodeID owner = ownerID(raw);
        std::vector<FileNode> listed;
        for (const FileNode candidate : m_sources.duplicateDetector().getFilesByWeakImageID(raw.weakImageID()))
            listed.push_back(candidate);

        std::vector<FileNode> candidates;
        for (const FileNode candidate : listed) {
            if (candidate == raw || ownerID(candidate) != owner || candidate.flags().test(FileFlag::hidden) || isTrashed(candidate) ||
                getImageFileClass(lastSegment(candidate.path().view())) != ImageFileClass::jpeg)
                continue;
            try {
                const CachedDocumentIDs ids = m_sources.loadDocumentIDs(candidate);
                // A document ID that differs from the original one marks a JPEG made from another
                // document, which is no partner for the RAW. Two all-zero IDs are equal too, so a
                // JPEG without either ID stays a candidate.
                if (ids.documentID == ids.originalDocumentID)
                    candidates.push_back(candidate);
            } catch (const std::exception& error) {
                logger.failure(LogLevel::warn, "Failed to determing document ID of RAW/JPEG candidate", error);
            }
        }

        const std::string_view rawName = withoutExtension(lastSegment(raw.path().view()));
        for (const FileNode candidate : candidates) {
            const NodePath path = candidate.path();
            if (withoutExtension(lastSegment(path.view())) == rawName)
                return candidate;
        }
        // Without a match by name, a single candidate is still taken. Two or more are ambiguous
        // and give a null file, as does an empty list, and the caller then relates nothing.
        return candidates.size() == 1 ? candidates.front() : FileNode();
    }

    // What rank and the choice of relation kind need, loaded once per file so that comparing a
    // group reads no metadata again.
    struct ImgInfo {
        FileNode file;
        bool raw = false;
        EditIdentity identity;
        Metadata metadata;
    };

    // Negative when a ranks before b as a group's original, positive when
    // after, zero on a tie.
    static int rank(const ImgInfo& a, const ImgInfo& b, const MetadataBytes16& oid)
    {
        // The tests run from strongest to weakest and the first difference decides: a RAW comes
        // first, then a file whose document and instance IDs both still equal the group's ID, then
        // one not derived from anything, then the one with the earlier modification time.
        if (a.raw != b.raw)
            return a.raw ? -1 : 1;
        const bool aOwn = a.identity.documentID == oid && a.identity.instanceID == oid;
        const bool bOwn = b.identity.documentID == oid && b.identity.instanceID == oid;
        if (aOwn != bOwn)
            return aOwn ? -1 : 1;
        const bool aDerived = !isAllZero(a.identity.derivedFrom);
        const bool bDerived = !isAllZero(b.identity.derivedFrom);
        if (aDerived != bDerived)
            return aDerived ? 1 : -1;
        if (a.metadata.modifiedStdTime != b.metadata.modifiedStdTime)
            return a.metadata.modifiedStdTime < b.metadata.modifiedStdTime ? -1 : 1;
        return 0;
    }

    // Groups files by original document ID, picks one original per group and relates the others to
    // it. In a group of an edited JPEG, an untouched JPEG and a RAW, the best index moves from 0
    // to 1 to 2, and both JPEGs are then related to the RAW.
    void findEdits()
    {
        // The map has no defined order, so this list keeps the IDs as first seen and relations are
        // made in file order.
        std::vector<MetadataBytes16> originals;
        std::unordered_map<MetadataBytes16, std::vector<FileNode>, KeyedHash> groups;
        groups.reserve(m_files.size());
        for (const FileNode file : m_files) {
            if (isTrashed(file) || !isMediaFile(lastSegment(file.path().view())))
                continue;
            MetadataBytes16 oid{};
            try {
                oid = m_sources.loadOriginalDocumentIDWithSidecar(file);
            } catch (const std::exception&) {
                continue;
            }
            // Files without an original document ID must be left out, or they would all fall into
            // one group and be related as edits of each other.
            if (isAllZero(oid))
                continue;
            auto [entry, added] = groups.try_emplace(oid);
            if (added)
                originals.push_back(oid);
            entry->second.push_back(file);
        }

        for (const MetadataBytes16& oid : originals) {
            std::vector<ImgInfo> group;
            for (const FileNode file : groups[oid]) {
                // A file whose metadata cannot be read is dropped from its group, and the original
                // is chosen among the rest.
                try {
                    ImgInfo info;
                    info.file = file;
                    info.raw = getImageFileClass(lastSegment(file.path().view())) == ImageFileClass::raw;
                    info.identity = m_sources.loadEditIdentityWithSidecar(file);
                    info.metadata = m_sources.loadMetadataWithSidecar(file);
                    group.push_back(std::move(info));
                } catch (const std::exception&) {
                }
            }
            if (group.empty())
                continue;
            std::size_t best = 0;
            // The strict comparison keeps the earlier file on a tie. A group of one leaves best at
            // 0 and makes no relation.
            for (std::size_t i = 1; i < group.size(); ++i)
                if (rank(group[i], group[best], oid) < 0)
                    best = i;
            const FileNode original = group[best].file;
            for (std::size_t i = 0; i < group.size(); ++i) {
                if (i == best)
                    continue;
                const ImgInfo& edit = group[i];
                // The JPEG of a RAW+JPEG pair can share the original's ID without being an edit of
                // it, so an existing materialization relation in either direction rules it out.
                if (hasRelation(original, edit.file, FileRelation::materialization))
                    continue;
                // The edit is the "from" side and the original the "to" side; a rendition class
                // marks the edit as an export.
                relate(edit.file, original,
                       edit.identity.renditionClass.empty() ? FileRelation::derivedFrom : FileRelation::export_);
            }
        }
    }

    void purge()
    {
        for (const FileRelationNode relation : m_purgeOrder) {
            if (!m_purgeCandidates.contains(relation.runtimeID()))
                continue;
            const FileNode from = relation.from();
            // Either end may be null, so the other one is used to reach the family; a relation
            // with neither file or without a family stays where it is.
            const FileNode holder = from ? from : relation.to();
            if (!holder)
                continue;
            // Read now and not at collection time: relating files may have merged families since,
            // which files the relation under another family ID.
            const auto family = holder.family();
            if (!family)
                continue;
            m_root.fileRelations().remove(id(family), relation);
        }
    }

    FileRelationSources& m_sources;
    // Must stay declared before m_root, whose initializer calls it.
    Library& m_library;
    Node<RootNodeData> m_root;
    Mode m_mode;
    std::vector<FileNode> m_files;
    // Runtime IDs of noted relations that have not been made again so far; m_purgeOrder keeps
    // every noted relation in the order found, so purge checks each against this set.
    std::unordered_set<RuntimeNodeID> m_purgeCandidates;
    std::vector<FileRelationNode> m_purgeOrder;
};

template <class Container>
void computeForContainer(FileRelationSources& sources, Container container, Mode mode)
{
    try {
        std::vector<FileNode> files;
        // The run works on a copy because it yields, and the container's set could change in the
        // meantime.
        container.files().get().forEach([&](FileNode file) { files.push_back(file); });
        RelationRun(sources, mode, std::move(files)).run();
    } catch (const std::exception& error) {
        // Ending the exception here lets a run over the whole library go on with the next
        // container.
        logger.failure(LogLevel::error, "Failed to compute file relations", error);
    }
}

} // namespace

void computeFileRelations(FileRelationSources& sources, Node<EventNodeData> container, FileRelationComputationMode mode)
{
    computeForContainer(sources, container, mode);
}

void computeFileRelations(FileRelationSources& sources, Node<ShoeBoxFolderNodeData> container,
                          FileRelationComputationMode mode)
{
    computeForContainer(sources, container, mode);
}

void computeFileRelations(FileRelationSources& sources, RuntimeNodeID container, FileRelationComputationMode mode)
{
    // The casts give null for a node of another type, so such an ID falls through both branches.
    if (const auto event = as<EventNodeData>(container))
        computeFileRelations(sources, event, mode);
    else if (const auto folder = as<ShoeBoxFolderNodeData>(container))
        computeFileRelations(sources, folder, mode);
}

void computeFileRelations(FileRelationSources& sources, FileRelationComputationMode mode)
{
    const auto root = sources.library().rootNode();
    if (!root)
        return;
    // Events, and folders below, are copied before any is computed, since a computation can yield
    // while the live set would still be being walked.
    std::vector<Node<EventNodeData>> events;
    root.events().get().forEach([&](Node<EventNodeData> event) { events.push_back(event); });
    for (const auto event : events)
        computeFileRelations(sources, event, mode);
    if (const auto shoeBox = root.shoeBox()) {
        std::vector<Node<ShoeBoxFolderNodeData>> folders;
        shoeBox.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) { folders.push_back(folder); });
        for (const auto folder : folders)
            computeFileRelations(sources, folder, mode);
    }
}

} // namespace quillo
