/*
 * Settles changes found in a library's folders that leave a choice open, such as a file moved to
 * the root or an event copied into another event. resolveAmbiguousChanges gives each change a key,
 * sorts by kind and key, and cuts the sorted list into sets that agree in both. resolveChangeSet
 * then handles one set: except for deleted files, it first brings files and catalog into a default
 * state, and then dispatchDecision asks the decider whether to go further. Dismissing therefore
 * keeps the default. A set that fails with a standard exception is logged, and the pass goes on
 * with the next.
 */
#include "librarystorage/changes/AmbiguousChangeResolver.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/process/FatalError.h"
#include "librarybase/store/Library.h"
#include "library/relations/WorkspacePrefill.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/changes/ContainerDuplicates.h"
#include "librarystorage/changes/ContainerFileMarker.h"
#include "librarystorage/changes/ContainerIntegration.h"
#include "librarystorage/changes/DecisionOperations.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/LibraryFeatures.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.ambiguouschangeresolver");

using Handler = std::pair<UserChoice, std::function<void()>>;

// Indexed by the numeric value of the kind, 0 to 24, so the order must follow the enumeration. A
// new kind also needs a range in keyOf, a case in resolveChangeSet and a higher bound in the check
// of resolveAmbiguousChanges.
constexpr std::string_view kindNames[] = {
    "none",
    "libraryMediaFileMovedToRoot",
    "libraryMediaFileCopiedToRoot",
    "libraryMediaFileMovedToWrongShoeBox",
    "libraryMediaFileCopiedToWrongShoeBox",
    "libraryNonMediaFileMovedToRoot",
    "nonMediaFileAddedToRoot",
    "mediaFileAddedToWrongShoeBox",
    "eventCopiedToRoot",
    "eventCopiedToShoeBox",
    "eventCopiedToEvent",
    "returnedEventAddedToRoot",
    "returnedEventAddedToShoeBox",
    "returnedEventAddedToEvent",
    "returnedShoeBoxAddedToRoot",
    "returnedShoeBoxAddedToShoeBox",
    "returnedShoeBoxAddedToEvent",
    "foreignEventAddedToRoot",
    "foreignEventAddedToShoeBox",
    "foreignEventAddedToEvent",
    "foreignShoeBoxAddedToRoot",
    "foreignShoeBoxAddedToShoeBox",
    "foreignShoeBoxAddedToEvent",
    "fileDeletedFromShoeBox",
    "fileDeletedFromEvent",
};

std::uint32_t kindValue(AmbiguousKind kind)
{
    return static_cast<std::uint32_t>(kind);
}

RuntimeNodeID containerID(const FolderOwner& owner)
{
    return std::visit([](auto node) { return node.runtimeID(); }, owner);
}

// The sort key of a change within its kind.
std::vector<NodeID> keyOf(Library& library, const AmbiguousChange& change)
{
    const std::uint32_t kind = kindValue(change.kind);
    // A null id is not looked up but becomes the empty NodeID, so changes without a container
    // compare equal in that part of the key.
    auto idOf = [&](RuntimeNodeID id) { return id ? library.getNodeID(id) : NodeID(); };
    const NodeID container = idOf(containerID(change.containingNode));
    // Kinds about single files are keyed by container alone: ten files of one kind in the same
    // container become one set and one question.
    if ((kind >= 1 && kind <= 7) || kind == 23 || kind == 24)
        return {container};
    // The original event leads the key, so two copies of one event in the same container share a
    // set, while copies of two different events are asked about separately.
    if (kind >= 8 && kind <= 10)
        return {idOf(change.originalEvent.runtimeID()), container};
    if (kind >= 11 && kind <= 22)
        return {change.nodeID, container};
    return {};
}

// Asks once and runs at most one action, before returning; that is why handlers may capture the
// caller's locals by reference. With no handlers, dismiss is the one answer accepted.
void dispatchDecision(AmbiguousChangeDecisionMaker& decider, DismissCaption dismiss, const AmbiguousChangeSet& set,
                      const std::vector<Handler>& handlers)
{
    std::vector<UserChoice> choices;
    for (const auto& [choice, action] : handlers)
        choices.push_back(choice);
    const UserChoice decision = decider.decide(set, dismiss, choices);
    for (const auto& [choice, action] : handlers) {
        if (choice == decision) {
            action();
            return;
        }
    }
    // Dismiss is not among the choices built from the handlers, so it needs its own exit before
    // the answer counts as unexpected.
    if (decision == UserChoice::dismiss)
        return;
    std::string offered;
    for (UserChoice choice : choices)
        offered += (offered.empty() ? "" : ", ") + std::string(nameOf(choice));
    internalError(fmt::format("Ambiguous change decider yielded unexpected choice {} for possible values [{}]",
                              nameOf(decision), offered),
                  __FILE__, __LINE__);
}

// Files found in the wrong shoe-box folder join it in the catalog, to be
// checked for changes; then their folders' sidecars and the workspace.
std::vector<Node<FileNodeData>> adoptWhereFound(ResolutionStorage& storage, const AmbiguousChangeSet& set)
{
    Library& library = storage.library();
    std::vector<Node<FileNodeData>> adopted;
    for (const auto& change : set.changes) {
        // With get_if, a change held by another type of container is passed over instead of
        // throwing; a null folder or a missing location is passed over too.
        const auto* folder = std::get_if<Node<ShoeBoxFolderNodeData>>(&change.containingNode);
        if (!folder || !*folder || !change.currentLocation)
            continue;
        // A location that already has a node gets no second one, so the result can be shorter than
        // the set, or empty, and must not be paired with the changes by index.
        if (library.getNodeByURL(change.currentLocation))
            continue;
        const auto node = library.create(FileNodeData{});
        node.localFlags().checkForChanges(true);
        addToContainer(folder->runtimeID(), node);
        setLocation(node, change.currentLocation);
        adopted.push_back(node);
    }
    // Runs after the loop, when all adopted files are in their folders, so that sidecars are
    // determined with the whole batch present. Without features this step is skipped, but the
    // workspace is still prefilled.
    if (LibraryFeatures* features = storage.features())
        for (const RuntimeNodeID owner : ownersOf(adopted))
            features->computeFileRelations(owner, FileRelationComputationMode::determineSidecars);
    prefillWorkspace(adopted, library.rootNode());
    return adopted;
}

// Names the six event kinds among the returned and foreign ones. An event kind missing here would
// fall to the default, and integrate would take its folder in as a shoe box.
bool asEvent(AmbiguousKind kind)
{
    switch (kind) {
    case AmbiguousKind::returnedEventAddedToRoot:
    case AmbiguousKind::returnedEventAddedToShoeBox:
    case AmbiguousKind::returnedEventAddedToEvent:
    case AmbiguousKind::foreignEventAddedToRoot:
    case AmbiguousKind::foreignEventAddedToShoeBox:
    case AmbiguousKind::foreignEventAddedToEvent:
        return true;
    default:
        return false;
    }
}

void integrate(ResolutionStorage& storage, AmbiguousKind kind, URLNode folder, const FolderOwner& owner)
{
    if (asEvent(kind))
        integrateEventIntoLibrary(storage, folder, owner);
    else
        integrateShoeBoxIntoLibrary(storage, folder, owner);
}

// Containers that come back with this library's catalog file: a free name
// for each first, then each joins the catalog.
void handleReturn(ResolutionStorage& storage, const AmbiguousChangeSet& set, AmbiguousChangeDecisionMaker& decider)
{
    std::vector<URLNode> locations;
    // The returned URL is kept because the container may have a new name afterwards; integration
    // must use it, not the change's currentLocation.
    for (const auto& change : set.changes)
        locations.push_back(makeUnique(storage.library(), change.currentLocation));
    for (const URLNode location : locations)
        integrate(storage, set.kind, location, set.targetFolder);
    // The containers have joined the catalog by now and nothing is offered, so the decider is
    // merely informed.
    dispatchDecision(decider, DismissCaption::ok, set, {});
}

// Another library's containers go to lost-and-found; the user may take
// them in from there.
void handleForeignReturn(ResolutionStorage& storage, const AmbiguousChangeSet& set,
                         AmbiguousChangeDecisionMaker& decider)
{
    std::vector<URLNode> moved;
    // The move comes before the question, so dismissing leaves the containers in lost-and-found.
    // The handler needs the URLs returned here, since the old locations no longer hold them.
    for (const auto& change : set.changes)
        moved.push_back(moveToLostAndFound(storage.basePath(), change.currentLocation));
    dispatchDecision(decider, DismissCaption::ok, set,
                     {{UserChoice::integrateShoeBoxIntoLibrary, [&] {
                           for (const URLNode location : moved)
                               integrate(storage, set.kind, location, set.targetFolder);
                       }}});
}

// An exception leaves the steps already done in place, and one thrown before dispatchDecision
// means the decider is never asked about the set.
void resolveChangeSet(ResolutionStorage& storage, const AmbiguousChangeSet& set,
                      AmbiguousChangeDecisionMaker& decider)
{
    Library& library = storage.library();
    switch (set.kind) {
    case AmbiguousKind::libraryMediaFileMovedToRoot: {
        std::vector<Node<FileNodeData>> originals;
        for (const auto& change : set.changes) {
            moveBackToSource(change.file, change.currentLocation);
            originals.push_back(change.file);
        }
        dispatchDecision(decider, DismissCaption::ok, set,
                         {{UserChoice::moveIntoShoeBox, [&] { storage.moveIntoShoeBox(originals); }}});
        return;
    }
    case AmbiguousKind::libraryMediaFileCopiedToRoot: {
        std::vector<Node<FileNodeData>> duplicates;
        // Entry i is the weak checksum of the original behind duplicates[i]. Both lists go to
        // deleteFiles together, so they must grow in step.
        std::vector<FixedBytes<16>> expected;
        for (const auto& change : set.changes) {
            duplicates.push_back(moveBackToSourceAsDuplicate(storage, change.file, change.currentLocation));
            expected.push_back(change.file.weakChecksum());
        }
        dispatchDecision(decider, DismissCaption::keepAsDuplicate, set,
                         {{UserChoice::moveIntoShoeBox, [&] { storage.moveIntoShoeBox(duplicates); }},
                          {UserChoice::deleteDuplicate,
                           [&] { storage.deleteFiles(duplicates, FileDeletionMode::libraryTrash, expected); }}});
        return;
    }
    case AmbiguousKind::libraryMediaFileMovedToWrongShoeBox: {
        std::vector<Node<FileNodeData>> originals;
        for (const auto& change : set.changes) {
            // std::get throws when the container is not a shoe-box folder; the set then counts as
            // failed, though its earlier changes have been kept in their new folder.
            keepInTarget(library, change.file, change.currentLocation,
                         std::get<Node<ShoeBoxFolderNodeData>>(change.containingNode));
            originals.push_back(change.file);
        }
        dispatchDecision(decider, DismissCaption::keep, set,
                         {{UserChoice::moveToCorrectShoeBox, [&] { storage.moveIntoShoeBox(originals); }}});
        return;
    }
    case AmbiguousKind::libraryMediaFileCopiedToWrongShoeBox: {
        std::vector<Node<FileNodeData>> duplicates;
        std::vector<FixedBytes<16>> expected;
        for (const auto& change : set.changes) {
            const auto copy = keepInTargetAsDuplicate(library, change.file, change.currentLocation,
                                                      std::get<Node<ShoeBoxFolderNodeData>>(change.containingNode));
            // Without a copy there is nothing to move or delete. Skipping both pushes keeps the
            // lists paired: if the second of three changes yields none, both hold entries for the
            // first and third.
            if (!copy)
                continue;
            duplicates.push_back(copy);
            expected.push_back(change.file.weakChecksum());
        }
        dispatchDecision(decider, DismissCaption::keepAsDuplicate, set,
                         {{UserChoice::moveToCorrectShoeBox, [&] { storage.moveIntoShoeBox(duplicates); }},
                          {UserChoice::deleteDuplicate,
                           [&] { storage.deleteFiles(duplicates, FileDeletionMode::libraryTrash, expected); }}});
        return;
    }
    case AmbiguousKind::libraryNonMediaFileMovedToRoot:
        for (const auto& change : set.changes)
            moveBackToSource(change.file, change.currentLocation);
        dispatchDecision(decider, DismissCaption::ok, set, {});
        return;
    case AmbiguousKind::nonMediaFileAddedToRoot:
        for (const auto& change : set.changes)
            moveToLostAndFound(storage.basePath(), change.currentLocation);
        dispatchDecision(decider, DismissCaption::ok, set, {});
        return;
    case AmbiguousKind::fileDeletedFromShoeBox:
    case AmbiguousKind::fileDeletedFromEvent: {
        std::vector<Node<FileNodeData>> files;
        for (const auto& change : set.changes)
            files.push_back(change.file);
        // One default checksum per file keeps this list as long as files. Nothing has been altered
        // yet, so dismissing leaves the catalog entries as they are.
        const std::vector<FixedBytes<16>> checksums(files.size());
        dispatchDecision(decider, DismissCaption::keep, set,
                         {{UserChoice::removeFromCatalog,
                           [&] { storage.deleteFiles(files, FileDeletionMode::permanent, checksums); }}});
        return;
    }
    case AmbiguousKind::mediaFileAddedToWrongShoeBox: {
        const auto adopted = adoptWhereFound(storage, set);
        dispatchDecision(decider, DismissCaption::keep, set,
                         {{UserChoice::moveToCorrectShoeBox, [&] { storage.moveIntoShoeBox(adopted); }}});
        return;
    }
    case AmbiguousKind::eventCopiedToRoot:
    case AmbiguousKind::eventCopiedToShoeBox:
    case AmbiguousKind::eventCopiedToEvent: {
        std::vector<Node<EventNodeData>> duplicates;
        // Each change adds exactly one entry, which the merge below relies on when it pairs
        // duplicates[i] with set.changes[i].
        for (const auto& change : set.changes)
            duplicates.push_back(keepAsDuplicate(storage, change.originalEvent, change.currentLocation));
        dispatchDecision(decider, DismissCaption::keepAsDuplicate, set,
                         {{UserChoice::mergeDuplicatedEventBack, [&] {
                               for (std::size_t i = 0; i < duplicates.size(); ++i)
                                   mergeBack(storage, set.changes[i].originalEvent, duplicates[i]);
                           }}});
        return;
    }
    case AmbiguousKind::returnedEventAddedToRoot:
    case AmbiguousKind::returnedEventAddedToShoeBox:
    case AmbiguousKind::returnedEventAddedToEvent:
    case AmbiguousKind::returnedShoeBoxAddedToRoot:
    case AmbiguousKind::returnedShoeBoxAddedToShoeBox:
    case AmbiguousKind::returnedShoeBoxAddedToEvent:
        handleReturn(storage, set, decider);
        return;
    case AmbiguousKind::foreignEventAddedToRoot:
    case AmbiguousKind::foreignEventAddedToShoeBox:
    case AmbiguousKind::foreignEventAddedToEvent:
    case AmbiguousKind::foreignShoeBoxAddedToRoot:
    case AmbiguousKind::foreignShoeBoxAddedToShoeBox:
    case AmbiguousKind::foreignShoeBoxAddedToEvent:
        handleForeignReturn(storage, set, decider);
        return;
    case AmbiguousKind::none:
        internalError("Ambiguous change set without a kind", __FILE__, __LINE__);
    }
}

} // namespace

std::string_view nameOf(UserChoice choice)
{
    // The order must match the numeric values of UserChoice. The views refer to string literals,
    // so a returned name outlives this call; a value past the last entry, such as 9, gives
    // "unknown".
    constexpr std::string_view names[] = {"dismiss",
                                          "moveIntoShoeBox",
                                          "deleteDuplicate",
                                          "moveToCorrectShoeBox",
                                          "moveBackAndKeepAsDuplicate",
                                          "mergeDuplicatedEventBack",
                                          "integrateEventIntoLibrary",
                                          "integrateShoeBoxIntoLibrary",
                                          "removeFromCatalog"};
    const auto index = static_cast<std::size_t>(choice);
    return index < std::size(names) ? names[index] : std::string_view("unknown");
}

// The list is also an output: after the sort it holds the same changes in processing order,
// whether or not their sets are later resolved.
void resolveAmbiguousChanges(ResolutionStorage& storage, std::vector<AmbiguousChange>& changes,
                             AmbiguousChangeDecisionMaker& decider)
{
    Library& library = storage.library();
    // A named local, so that it lives through the whole pass, including an exit by exception.
    const ContainerFileMarker marker(library);
    // Checks the whole list before any file is moved; the bound of 24 is also the last index of
    // kindNames.
    for (const auto& change : changes)
        if (change.kind == AmbiguousKind::none || kindValue(change.kind) > 24)
            internalError("Ambiguous change of no known kind", __FILE__, __LINE__);
    std::vector<std::pair<std::vector<NodeID>, AmbiguousChange>> keyed;
    keyed.reserve(changes.size());
    // std::move is only a cast here: the pair is built inside emplace_back, after keyOf has read
    // the intact change.
    for (auto& change : changes)
        keyed.emplace_back(keyOf(library, change), std::move(change));
    // Equal kind and key must end up adjacent for the grouping below. The sort is not stable, so
    // the order within a set is unspecified.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.kind != b.second.kind)
            return kindValue(a.second.kind) < kindValue(b.second.kind);
        return a.first < b.first;
    });
    changes.clear();
    // Copied rather than moved, because the loop below still reads the changes in keyed.
    for (auto& [key, change] : keyed)
        changes.push_back(change);

    // Each round takes the run [begin, end) of equal kind and key. Sorted entries (1,A), (1,A),
    // (1,B), (3,A) give the runs [0,2), [2,3) and [3,4).
    for (std::size_t begin = 0; begin < keyed.size();) {
        std::size_t end = begin + 1;
        while (end < keyed.size() && keyed[end].second.kind == keyed[begin].second.kind &&
               keyed[end].first == keyed[begin].first)
            ++end;
        AmbiguousChangeSet set;
        set.kind = keyed[begin].second.kind;
        // The first change can speak for the set, since the container is part of the key for all
        // kinds from 1 to 24.
        set.targetFolder = keyed[begin].second.containingNode;
        for (std::size_t i = begin; i < end; ++i) {
            const auto& change = keyed[i].second;
            const std::uint32_t kind = kindValue(change.kind);
            // URLs are collected before resolving, which may move the files. Kinds 1 to 5 list
            // where the file was found, 23 and 24 the URL of its node; for other kinds the list
            // stays empty.
            if (kind >= 1 && kind <= 5 && change.currentLocation)
                set.files.push_back(change.currentLocation);
            else if ((kind == 23 || kind == 24) && change.file.tryGetURL())
                set.files.push_back(change.file.tryGetURL());
            set.changes.push_back(change);
        }
        try {
            resolveChangeSet(storage, set, decider);
        } catch (const InterruptedException&) {
            // This handler stands first so that an interruption ends the pass instead of being
            // logged as a failed set.
            throw;
        } catch (const std::exception& e) {
            logger.error("Failed to resolve ambiguous change set ({}): {}", kindNames[kindValue(set.kind)],
                         e.what());
            logger.diagnostic("Full error: {}", e.what());
        }
        // Reached after a logged failure too, so a failed set is passed over and not tried again.
        begin = end;
    }
}

} // namespace quillo
