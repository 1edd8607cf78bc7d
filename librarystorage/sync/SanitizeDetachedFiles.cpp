#include "librarystorage/sync/SanitizeDetachedFiles.h"

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "librarystorage/sync/SanitizeFilenames.h"
#include "librarystorage/sync/SanitizeNodes.h"
#include "librarystorage/sync/SanitizeShoeBoxFolders.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

bool isContainer(std::string_view type) { return type == "event" || type == "shoeBoxFolder"; }

bool isFileWithPath(const SerializedNode& node)
{
    const SerializedValue* path = node.findField("path");
    return node.type == "file" && path && path->kind() == SerializedValue::Kind::text;
}

// The merged list a container kept again joins: the root's events or the
// shoe box's folders; none when the merged catalog lacks it.
struct ParentList {
    SerializedNode* node = nullptr;
    const char* field = nullptr;
};

std::optional<ParentList> parentListOf(
    NodeIDMap<SerializedNode>& nodes, const NodeID& rootID, const SerializedNode& container)
{
    const auto hasList = [](const SerializedNode& node, const char* field) {
        const SerializedValue* value = node.findField(field);
        return value && value->kind() == SerializedValue::Kind::nodeList;
    };
    const auto root = nodes.find(rootID);
    if (root == nodes.end())
        return std::nullopt;
    if (container.type == "event")
        return hasList(root->second, "events") ? std::optional(ParentList{&root->second, "events"}) : std::nullopt;
    const SerializedValue* box = root->second.findField("shoeBox");
    if (!box || box->kind() != SerializedValue::Kind::node)
        return std::nullopt;
    const auto found = nodes.find(box->get<NodeID>());
    if (found == nodes.end() || !hasList(found->second, "folders"))
        return std::nullopt;
    return ParentList{&found->second, "folders"};
}

void appendTo(SerializedNode& node, const char* field, const std::vector<NodeID>& ids)
{
    std::vector<NodeID> all = node.getField<SerializedValue::NodeList>(field).toVector();
    all.insert(all.end(), ids.begin(), ids.end());
    node.setField(field, SerializedValue(all));
}

// Where the files a side lists in one container can go, in order of choice:
// the container itself as merged (or its kept twin), the kept twin of a
// shoe-box folder the merge dropped, or the dropped container kept again.
enum class Rank { kept, twin, keptAgain };

struct Destination {
    Rank rank;
    NodeID container;
};

// The destination of each container, found once however many files it
// lists; the merged version of each container to keep again.
class Destinations {
public:
    Destinations(NodeIDMap<SerializedNode>& nodes, MergeSides& sides, ShoeBoxFolderIndex& folders)
        : m_nodes(nodes), m_sides(sides), m_folders(folders)
    {}

    const std::optional<Destination>& of(const NodeID& container)
    {
        const auto known = m_found.find(container);
        if (known != m_found.end())
            return known->second;
        return m_found[container] = find(container);
    }

    // The merged version of a container whose rank is keptAgain.
    SerializedNode takeVersion(const NodeID& container) { return std::move(m_versions.at(container)); }

private:
    std::optional<Destination> find(const NodeID& id)
    {
        const auto found = m_nodes.find(id);
        if (found != m_nodes.end()) {
            if (!isContainer(found->second.type.view()))
                return std::nullopt;
            const SerializedNode* twin
                = found->second.type == "shoeBoxFolder" ? m_folders.findTwin(m_nodes, found->second) : nullptr;
            return Destination{Rank::kept, twin ? twin->id : id};
        }
        SerializedNode version;
        try {
            version = m_sides.merge(id);
        } catch (const std::exception& error) {
            logger.warn("Merged container {} cannot be merged: {}", id.toString(), error.what());
            return std::nullopt;
        }
        if (version.type == "shoeBoxFolder")
            if (const SerializedNode* twin = m_folders.findTwin(m_nodes, version))
                return Destination{Rank::twin, twin->id};
        if (!isContainer(version.type.view()) || !parentListOf(m_nodes, m_sides.rootID(), version))
            return std::nullopt;
        m_versions.emplace(id, std::move(version));
        return Destination{Rank::keptAgain, id};
    }

    NodeIDMap<SerializedNode>& m_nodes;
    MergeSides& m_sides;
    ShoeBoxFolderIndex& m_folders;
    NodeIDMap<std::optional<Destination>> m_found;
    NodeIDMap<SerializedNode> m_versions;
};

// A holder in which a side put the file since the base sorts before one that
// lists it as the base did, so that a move a side made is kept.
using Holder = std::pair<bool /* listed so in the base */, NodeID>;

bool inTrash(const NodeIDMap<SerializedNode>& nodes, const NodeID& file)
{
    const auto found = nodes.find(file);
    return found != nodes.end() && hasFlag(found->second, "inTrash");
}

// Per file no merged container lists, no side removed and the merge did not
// send to the trash, in id order, the containers a side lists it in. Only a
// container a side changed can have lost a file.
std::map<NodeID, std::set<Holder>> detachedFiles(
    const NodeIDMap<SerializedNode>& nodes, const MergeSides& sides, const NodeIDMap<NodeID>& listed)
{
    std::map<NodeID, std::set<Holder>> holders;
    sides.forEachChanged(
        isContainer, [&](const SerializedNode* base, const SerializedNode* first, const SerializedNode* second) {
            std::optional<NodeIDSet> inBase;
            for (const SerializedNode* version : {first, second}) {
                if (!version)
                    continue;
                for (const NodeID& file : version->getField<SerializedValue::NodeList>("files")) {
                    if (listed.count(file) || sides.removedByASide(file) || inTrash(nodes, file))
                        continue;
                    if (!inBase) {
                        inBase.emplace();
                        if (base)
                            for (const NodeID& held : base->getField<SerializedValue::NodeList>("files"))
                                inBase->insert(held);
                    }
                    holders[file].insert({inBase->count(file) > 0, version->id});
                }
            }
        });
    return holders;
}

} // namespace

void placeDetachedFiles(
    NodeIDMap<SerializedNode>& nodes, MergeSides& sides, const NodeIDMap<NodeID>& listed, ShoeBoxFolderIndex& folders)
{
    const std::map<NodeID, std::set<Holder>> holders = detachedFiles(nodes, sides, listed);
    if (holders.empty())
        return;
    Destinations destinations(nodes, sides, folders);
    // Per destination container, the files it gains, in id order.
    std::map<NodeID, std::vector<NodeID>> gained;
    std::map<NodeID, std::vector<NodeID>> keptAgain;
    for (const auto& [file, containers] : holders) {
        std::optional<std::tuple<Rank, bool, NodeID>> best;
        for (const auto& [fromBase, container] : containers)
            if (const std::optional<Destination>& destination = destinations.of(container))
                if (const auto choice = std::tuple(destination->rank, fromBase, destination->container);
                    !best || choice < *best)
                    best = choice;
        if (!best) {
            logger.warn(
                "Merged file {} stays in no event or shoe-box folder: none that lists it can be kept", file.toString());
            continue;
        }
        const auto [rank, fromBase, container] = *best;
        logger.diagnostic(
            "Merged file {}, which no kept container listed, joins {}", file.toString(), container.toString());
        (rank == Rank::keptAgain ? keptAgain : gained)[container].push_back(file);
    }
    const auto keepFiles = [&](const std::vector<NodeID>& files) {
        std::vector<NodeID> kept;
        for (const NodeID& file : files) {
            if (!nodes.count(file)) {
                // A side's list may name a node the side does not hold.
                std::optional<SerializedNode> version;
                try {
                    version = sides.merge(file);
                } catch (const std::exception& error) {
                    logger.warn("Merged file {} cannot be merged: {}", file.toString(), error.what());
                    continue;
                }
                if (isFileWithPath(*version))
                    sides.keep(std::move(*version));
            }
            const auto found = nodes.find(file);
            if (found != nodes.end() && isFileWithPath(found->second))
                kept.push_back(file);
            else
                logger.warn("Merged container lists {}, which is no file with a path; it is left out", file.toString());
        }
        return kept;
    };
    for (const auto& [id, files] : keptAgain) {
        SerializedNode container = destinations.takeVersion(id);
        const std::optional<ParentList> parent = parentListOf(nodes, sides.rootID(), container);
        const std::vector<NodeID> kept = parent ? keepFiles(files) : std::vector<NodeID>();
        if (kept.empty()) {
            logger.warn("Merged container {} cannot be kept again for its files", id.toString());
            continue;
        }
        container.setField("files", SerializedValue(kept));
        // Kept as the walk keeps a node: sanitised, so its paths are unique.
        sides.keep(std::move(container));
        appendTo(*parent->node, parent->field, {id});
    }
    for (const auto& [id, files] : gained) {
        const std::vector<NodeID> kept = keepFiles(files);
        if (kept.empty())
            continue;
        SerializedNode& container = nodes.at(id);
        appendTo(container, "files", kept);
        deduplicateFilenames(nodes, container.getField<SerializedValue::NodeList>("files"));
    }
}

} // namespace quillo::sync
