/*
 * Works out from the two sides which files changed container, and lets the XMP sidecar of a moved
 * photo follow it in the merged nodes. photoMoves looks only at the sides;
 * keepSidecarsWithMovedPhotos then tests its moves against the merged lists, read through
 * ContainerIndexes. The sidecar moves are all collected before the first list is changed, so no
 * decision depends on a list that an earlier move altered.
 */
#include "librarystorage/sync/SanitizeSidecarPlaces.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/hash/KeyedHash.h"
#include "core/log/Log.h"
#include "core/text/PathText.h"
#include "filesystem/FileType.h"
#include "librarystorage/sync/SanitizeFilenames.h"
#include "librarystorage/sync/SanitizeNodes.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

bool isContainer(std::string_view type) { return type == "event" || type == "shoeBoxFolder"; }

SerializedValue::NodeList filesOf(const SerializedNode& container)
{
    // A container whose "files" is absent or of another kind counts as empty instead of failing
    // the merge.
    const SerializedValue* value = container.findField("files");
    if (!value || value->kind() != SerializedValue::Kind::nodeList)
        return {};
    return value->get<SerializedValue::NodeList>();
}

// A listed file out of the trash: its last path segment; null otherwise.
const std::string* nameOf(const NodeIDMap<SerializedNode>& nodes, const NodeID& id, std::string& name)
{
    const auto found = nodes.find(id);
    if (found == nodes.end() || found->second.type != "file" || hasFlag(found->second, "inTrash"))
        return nullptr;
    const SerializedValue* path = found->second.findField("path");
    if (!path || path->kind() != SerializedValue::Kind::text)
        return nullptr;
    // The result points to the caller's string, so it holds only until the next call that finds a
    // name.
    name = std::string(lastSegment(path->get<Text>().view()));
    return &name;
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    // Works byte by byte; the cast to unsigned char is needed because std::tolower is undefined
    // for negative values other than EOF.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

struct NameParts {
    std::string stem;
    bool sidecar = false;
    bool media = false;
};

// Stems are lowered so that "IMG_1.JPG" and "img_1.xmp" meet under the stem "img_1", whatever case
// a device wrote.
NameParts partsOf(const std::string& name)
{
    const auto [stem, extension] = splitExtension(name);
    return {lowerCase(stem), lowerCase(extension) == ".xmp", isMediaFile(name)};
}

// A photo that a side put in `to` and that left `from`, its base container.
struct PhotoMove {
    NodeID from;
    NodeID to;
};

// One merged container's files, and per lower-case stem what it lists of
// that stem; built once per container the moves meet.
struct ContainerIndex {
    struct Stem {
        std::optional<NodeID> sidecar;
        bool media = false;
    };
    NodeIDSet files;
    std::unordered_map<std::string, Stem, KeyedHash, std::equal_to<>> stems;
};

// Builds a container's index at the first request and keeps it, so many photos moved between the
// same containers cost one pass over each list. An index is not refreshed when the list changes
// later, and the nodes must outlive this object.
class ContainerIndexes {
public:
    explicit ContainerIndexes(const NodeIDMap<SerializedNode>& nodes) : m_nodes(nodes) {}

    const ContainerIndex& of(const SerializedNode& container)
    {
        const auto [it, added] = m_indexes.try_emplace(container.id);
        if (added) {
            std::string name;
            for (const NodeID& id : filesOf(container)) {
                it->second.files.insert(id);
                if (!nameOf(m_nodes, id, name))
                    continue;
                const NameParts parts = partsOf(name);
                ContainerIndex::Stem& stem = it->second.stems[parts.stem];
                stem.media = stem.media || parts.media;
                // Of several sidecars with one stem, the first in list order is the one that can
                // move.
                if (parts.sidecar && !stem.sidecar)
                    stem.sidecar = id;
            }
        }
        return it->second;
    }

private:
    const NodeIDMap<SerializedNode>& m_nodes;
    NodeIDMap<ContainerIndex> m_indexes;
};

// Per media file a side moved: where from and where to, as that side has it.
std::map<NodeID, PhotoMove> photoMoves(const MergeSides& sides)
{
    // The container each file left and the one it joined, by file ID. emplace keeps the first
    // entry, so for a file that the sides put into different containers the one met first counts.
    NodeIDMap<NodeID> left;
    NodeIDMap<NodeID> joined;
    sides.forEachChanged(isContainer, [&](const SerializedNode* base, const SerializedNode* first,
                                          const SerializedNode* second) {
        const SerializedValue::NodeList baseFiles = base ? filesOf(*base) : SerializedValue::NodeList();
        const NodeIDSet inBase(baseFiles.begin(), baseFiles.end());
        for (const SerializedNode* side : {first, second}) {
            if (!side)
                continue;
            const SerializedValue::NodeList sideFiles = filesOf(*side);
            const NodeIDSet inSide(sideFiles.begin(), sideFiles.end());
            // Without a base the container is new, inBase is empty and all its files count as
            // joined.
            for (const NodeID& file : sideFiles)
                if (!inBase.count(file))
                    joined.emplace(file, side->id);
            for (const NodeID& file : baseFiles)
                if (!inSide.count(file))
                    left.emplace(file, base->id);
        }
        // A side without the container lists none of its base files any more, so they all count as
        // having left it.
        if (base && (!first || !second))
            for (const NodeID& file : baseFiles)
                left.emplace(file, base->id);
    });
    // Needs both halves: if 7 is missing from A and new in B, the move is A to B, while a file
    // that only joined or only left is no move. Files of every type are in the result; the caller
    // picks out the photos.
    std::map<NodeID, PhotoMove> moves;
    for (const auto& [file, from] : left)
        if (const auto to = joined.find(file); to != joined.end() && to->second != from)
            moves.emplace(file, PhotoMove{from, to->second});
    return moves;
}

} // namespace

void keepSidecarsWithMovedPhotos(NodeIDMap<SerializedNode>& nodes, const MergeSides& sides)
{
    // Per sidecar in id order, the container it goes to: the same result
    // whichever order the maps hold.
    std::map<NodeID, PhotoMove> sidecarMoves;
    ContainerIndexes indexes(nodes);
    std::string name;
    // Photos come in ID order, and the emplace below keeps the first move of a sidecar. If photo 4
    // goes to B and photo 6, of the same stem, to C, their one sidecar goes to B.
    for (const auto& [photo, move] : photoMoves(sides)) {
        const auto from = nodes.find(move.from);
        const auto to = nodes.find(move.to);
        // The merge may have dropped a container or the photo that a side still had, or put the
        // photo in the trash; such a move is passed over.
        if (from == nodes.end() || to == nodes.end() || !isContainer(from->second.type.view()) ||
            !isContainer(to->second.type.view()) || !nameOf(nodes, photo, name))
            continue;
        const NameParts parts = partsOf(name);
        // A sidecar that was itself moved must not pull another one along.
        if (!parts.media || parts.sidecar)
            continue;
        const ContainerIndex& left = indexes.of(from->second);
        const ContainerIndex& joined = indexes.of(to->second);
        // A side's move need not have survived the merge; it counts only when the merged lists
        // show the photo in the new container and no longer in the old one.
        if (!joined.files.count(photo) || left.files.count(photo))
            continue;
        const auto there = joined.stems.find(parts.stem);
        if (there != joined.stems.end() && there->second.sidecar)
            continue;
        const auto here = left.stems.find(parts.stem);
        // Another media file of the stem that stayed behind still needs the sidecar, so it stays
        // too.
        if (here != left.stems.end() && here->second.sidecar && !here->second.media)
            sidecarMoves.emplace(*here->second.sidecar, move);
    }
    // Grouped by container, so that each list is rewritten once however many sidecars it loses or
    // gains.
    std::map<NodeID, NodeIDSet> lost;
    std::map<NodeID, std::vector<NodeID>> gained;
    for (const auto& [sidecar, move] : sidecarMoves) {
        lost[move.from].insert(sidecar);
        gained[move.to].push_back(sidecar);
        logger.diagnostic("Merged sidecar {} follows its photo to {}", sidecar.toString(), move.to.toString());
    }
    for (const auto& [id, sidecars] : lost) {
        // The ID was found among the nodes when the move was accepted, and no node is removed in
        // between.
        SerializedNode& container = nodes.at(id);
        std::vector<NodeID> kept;
        for (const NodeID& file : filesOf(container))
            if (!sidecars.count(file))
                kept.push_back(file);
        container.setField("files", SerializedValue(kept));
    }
    // Comes after the losses and reads the lists anew, so a container that both loses and gains
    // sidecars keeps both changes.
    for (const auto& [id, sidecars] : gained) {
        SerializedNode& container = nodes.at(id);
        std::vector<NodeID> files = filesOf(container).toVector();
        // Appended last, so files already listed keep their paths. A trashed "img.xmp" does not
        // show up in the index's stems but still holds its path, so the arriving sidecar can
        // become "img%20(1).xmp".
        files.insert(files.end(), sidecars.begin(), sidecars.end());
        container.setField("files", SerializedValue(files));
        deduplicateFilenames(nodes, filesOf(container));
    }
}

} // namespace quillo::sync
