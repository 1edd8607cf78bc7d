/*
 * Repairs the node map that a revision merge produces, where both sides' changes can leave
 * repeated list entries, twin folders or files in several containers. Nodes are handled one at a
 * time by type, and a final step then places detached files and sidecars using what was gathered
 * on the way. That step needs the folder index and the file-to-container map built earlier, so one
 * sanitizer object carries both through a single merge. The free functions do the per-node work
 * without such shared state.
 */
#include "librarystorage/sync/MergeSanitizing.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "librarystorage/sync/SanitizeDetachedFiles.h"
#include "librarystorage/sync/SanitizeSidecarPlaces.h"
#include "librarystorage/sync/SanitizeFileOwners.h"
#include "librarystorage/sync/SanitizeFilenames.h"
#include "librarystorage/sync/SanitizeNodes.h"
#include "librarystorage/sync/SanitizeShoeBoxFolders.h"

namespace quillo::sync {

namespace {

// Guards the functions that can be called directly with a node; the dispatch by type has already
// made this check for its own calls.
void requireSanitizedType(const SerializedNode& node, std::string_view type)
{
    if (node.type != type)
        throw std::runtime_error("Expected a " + std::string(type) + " node, got " + node.type.str() + ".");
}

// makeUnique on the node's "files", written back when it dropped repeats,
// then unique paths over the list.
void sanitizeFileList(NodeIDMap<SerializedNode>& nodes, SerializedNode& container)
{
    SerializedValue::NodeList files = container.getField<SerializedValue::NodeList>("files");
    if (auto unique = makeUnique(files)) {
        container.setField("files", SerializedValue(*unique));
        // Read again because the variable still holds the list with its repeats; the path check
        // must see what the node now stores.
        files = container.getField<SerializedValue::NodeList>("files");
    }
    deduplicateFilenames(nodes, files);
}

// The list without the marked IDs; nothing when none is marked.
std::optional<std::vector<NodeID>> withoutMarked(const SerializedValue::NodeList& ids, const NodeIDSet& marked)
{
    // The empty result tells the caller to leave the node unwritten.
    if (marked.empty())
        return std::nullopt;
    std::vector<NodeID> kept;
    kept.reserve(ids.size());
    for (const NodeID& id : ids)
        if (!marked.count(id))
            kept.push_back(id);
    return kept;
}

// A list of containers that both sides extended at different places names
// one of them twice; the first stays.
void listEachOnce(SerializedNode& node, std::string_view field)
{
    const SerializedValue* value = node.findField(field);
    // A missing field or one of another kind is left alone, so the node need not have the list.
    if (!value || value->kind() != SerializedValue::Kind::nodeList)
        return;
    if (auto unique = makeUnique(value->get<SerializedValue::NodeList>()))
        node.setField(field, SerializedValue(*unique));
}

// The join comes first so that the file list is cleaned in the state the join leaves it.
void sanitizeShoeBox(NodeIDMap<SerializedNode>& nodes, SerializedNode& shoebox, SerializedNode* twin)
{
    if (twin)
        joinTwinShoeBoxFolders(nodes, *twin, shoebox);
    sanitizeFileList(nodes, shoebox);
}

// Shoe box folders and roots are passed to the caller's handlers, since those two steps differ
// between sanitizing a single node and a whole merge. Types not named here stay unchanged.
template <class ShoeBoxHandler, class RootHandler>
void sanitizeByType(NodeIDMap<SerializedNode>& nodes, SerializedNode& node, const ShoeBoxHandler& shoeBoxFolder,
                    const RootHandler& root)
{
    const std::string_view type = node.type.view();
    if (type == "event")
        sanitizeMergedEventNode(nodes, node);
    else if (type == "shoeBoxFolder")
        shoeBoxFolder();
    else if (type == "shoeBox")
        listEachOnce(node, "folders");
    else if (type == "root") {
        listEachOnce(node, "events");
        root();
    } else if (type == "taxonomyCollection")
        sanitizeTaxonomyNode(nodes, node);
    else if (type == "trashCan")
        sanitizeTrashCanNode(nodes, node);
}

} // namespace

// Stands alone: the twin is searched for in the map on each call, and files are assigned to
// containers again for each root.
void sanitizeMergedNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& node)
{
    sanitizeByType(nodes, node, [&] { sanitizeMergedShoeBoxNode(nodes, node); },
                   [&] { keepEachFileInOneContainer(nodes); });
}

// What one merge gathers while its nodes are visited. Nothing resets it, so a new merge needs a
// new sanitizer.
struct MergedNodeSanitizer::State {
    ShoeBoxFolderIndex folders;
    bool filesPlaced = false;
    // Per listed file its container, once the files are placed.
    NodeIDMap<NodeID> listed;

    // Once per merge, so that nodes falsely typed as roots cannot make the
    // work grow with the square of the catalog.
    void keepEachFileInOneContainerOnce(NodeIDMap<SerializedNode>& nodes)
    {
        // The flag is set by the same expression that tests it, so later calls do nothing and
        // `listed` keeps the first result.
        if (!std::exchange(filesPlaced, true))
            listed = keepEachFileInOneContainer(nodes);
    }
};

// Held by shared pointer so that copies of the sanitizer work on the same state, and so that the
// const call operator can change it.
MergedNodeSanitizer::MergedNodeSanitizer() : m_state(std::make_shared<State>()) {}

void MergedNodeSanitizer::operator()(NodeIDMap<SerializedNode>& nodes, SerializedNode& node) const
{
    sanitizeByType(
        nodes, node,
        [&] {
            // Looked up before the folder is added, so that it cannot be found as its own twin; a
            // later matching folder can then find this one.
            sanitizeShoeBox(nodes, node, m_state->folders.findTwin(nodes, node));
            m_state->folders.add(node);
        },
        [&] {
            // The root is merged last, after every container.
            m_state->keepEachFileInOneContainerOnce(nodes);
        });
}

void MergedNodeSanitizer::complete(NodeIDMap<SerializedNode>& nodes, MergeSides& sides) const
{
    // Covers a merge in which no root was sanitized; otherwise it does nothing.
    m_state->keepEachFileInOneContainerOnce(nodes);
    // Moves the map out of the state, so this step is meant to run once per merge.
    const NodeIDMap<NodeID> listed = std::move(m_state->listed);
    placeDetachedFiles(nodes, sides, listed, m_state->folders);
    // Runs after the detached files have been given their places, so that sidecars are matched
    // against the final positions.
    keepSidecarsWithMovedPhotos(nodes, sides);
}

// The per-node calls and the completion callback must use the same sanitizer state, because the
// completion relies on the folders and containers recorded during the node visits.
LibraryRevision mergeSanitized(const LibraryRevision& base, const RevisionDiff& baseDiff,
                               const RevisionDiff& targetDiff, bool preferTarget)
{
    const MergedNodeSanitizer sanitizer;
    return mergeRevisions(base, baseDiff, targetDiff, preferTarget, sanitizer,
                          [&sanitizer](NodeIDMap<SerializedNode>& nodes, MergeSides& sides) {
                              sanitizer.complete(nodes, sides);
                          });
}

void sanitizeMergedEventNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& event)
{
    requireSanitizedType(event, "event");
    sanitizeFileList(nodes, event);
}

void sanitizeMergedShoeBoxNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& shoebox)
{
    requireSanitizedType(shoebox, "shoeBoxFolder");
    sanitizeShoeBox(nodes, shoebox, findTwinShoeBoxFolder(nodes, shoebox));
}

// Makes the parent list every item of its sub-collections and leaves an item shared between
// sub-collections with the first. With items [a] and sub-collections X [a, b] and Y [b, c], b and
// c are missing from the parent, which becomes [a, b, c]; Y loses b and becomes [c].
void sanitizeTaxonomyNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& taxon)
{
    requireSanitizedType(taxon, "taxonomyCollection");
    const SerializedValue::NodeList items = taxon.getField<SerializedValue::NodeList>("items");
    const SerializedValue::NodeList subCollections = taxon.getField<SerializedValue::NodeList>("subCollections");
    // `known` grows with the parent's list and decides what to append; `seen` covers the
    // sub-collections alone and decides what to remove. Merged into one set, X would lose a merely
    // because the parent lists it.
    NodeIDSet known(items.begin(), items.end());
    NodeIDSet seen;
    std::vector<NodeID> missing;
    // A sub-collection listed twice would otherwise lose all its items.
    NodeIDSet visited;
    for (const NodeID& subID : subCollections) {
        if (!visited.insert(subID).second)
            continue;
        SerializedNode& sub = listedNode(nodes, subID);
        const SerializedValue::NodeList subItems = sub.getField<SerializedValue::NodeList>("items");
        NodeIDSet remove;
        for (const NodeID& item : subItems) {
            if (known.insert(item).second)
                missing.push_back(item);
            if (!seen.insert(item).second)
                remove.insert(item);
        }
        if (auto kept = withoutMarked(subItems, remove))
            sub.setField("items", SerializedValue(*kept));
    }
    if (!missing.empty()) {
        // Appended at the end, in the order found, so the parent's existing order is kept.
        std::vector<NodeID> all = items.toVector();
        all.insert(all.end(), missing.begin(), missing.end());
        taxon.setField("items", SerializedValue(all));
    }
}

void sanitizeTrashCanNode(NodeIDMap<SerializedNode>& nodes, SerializedNode& node)
{
    requireSanitizedType(node, "trashCan");
    const SerializedValue::NodeList files = node.getField<SerializedValue::NodeList>("files");
    NodeIDSet remove;
    for (const NodeID& id : files) {
        const auto found = nodes.find(id);
        // An ID goes when its node exists without the flag; one with no node in the map stays.
        // From [a, b, c] with a flagged, b unflagged and c absent, [a, c] remains.
        if (found != nodes.end() && !hasFlag(found->second, "inTrash"))
            remove.insert(id);
    }
    if (auto kept = withoutMarked(files, remove))
        node.setField("files", SerializedValue(*kept));
}

} // namespace quillo::sync
