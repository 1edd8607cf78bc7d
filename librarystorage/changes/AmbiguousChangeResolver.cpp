#include "librarystorage/changes/AmbiguousChangeResolver.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/process/FatalError.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/DecisionOperations.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.ambiguouschangeresolver");

using Handler = std::pair<UserChoice, std::function<void()>>;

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
    auto idOf = [&](RuntimeNodeID id) { return id ? library.getNodeID(id) : NodeID(); };
    const NodeID container = idOf(containerID(change.containingNode));
    if ((kind >= 1 && kind <= 7) || kind == 23 || kind == 24)
        return {container};
    if (kind >= 8 && kind <= 10)
        return {idOf(change.originalEvent.runtimeID()), container};
    if (kind >= 11 && kind <= 22)
        return {change.nodeID, container};
    return {};
}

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
    if (decision == UserChoice::dismiss)
        return;
    std::string offered;
    for (UserChoice choice : choices)
        offered += (offered.empty() ? "" : ", ") + std::string(nameOf(choice));
    internalError(fmt::format("Ambiguous change decider yielded unexpected choice {} for possible values [{}]",
                              nameOf(decision), offered),
                  __FILE__, __LINE__);
}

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
        const std::vector<FixedBytes<16>> checksums(files.size());
        dispatchDecision(decider, DismissCaption::keep, set,
                         {{UserChoice::removeFromCatalog,
                           [&] { storage.deleteFiles(files, FileDeletionMode::permanent, checksums); }}});
        return;
    }
    case AmbiguousKind::none:
        internalError("Ambiguous change set without a kind", __FILE__, __LINE__);
    default:
        // Files found in the wrong shoe-box folder and copied, returned or
        // foreign container folders come with the folder classification.
        throw std::runtime_error("Changes of this kind are not resolved here yet");
    }
}

} // namespace

std::string_view nameOf(UserChoice choice)
{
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

void resolveAmbiguousChanges(ResolutionStorage& storage, std::vector<AmbiguousChange>& changes,
                             AmbiguousChangeDecisionMaker& decider)
{
    Library& library = storage.library();
    for (const auto& change : changes)
        if (change.kind == AmbiguousKind::none || kindValue(change.kind) > 24)
            internalError("Ambiguous change of no known kind", __FILE__, __LINE__);
    std::vector<std::pair<std::vector<NodeID>, AmbiguousChange>> keyed;
    keyed.reserve(changes.size());
    for (auto& change : changes)
        keyed.emplace_back(keyOf(library, change), std::move(change));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.kind != b.second.kind)
            return kindValue(a.second.kind) < kindValue(b.second.kind);
        return a.first < b.first;
    });
    changes.clear();
    for (auto& [key, change] : keyed)
        changes.push_back(change);

    for (std::size_t begin = 0; begin < keyed.size();) {
        std::size_t end = begin + 1;
        while (end < keyed.size() && keyed[end].second.kind == keyed[begin].second.kind &&
               keyed[end].first == keyed[begin].first)
            ++end;
        AmbiguousChangeSet set;
        set.kind = keyed[begin].second.kind;
        set.targetFolder = keyed[begin].second.containingNode;
        for (std::size_t i = begin; i < end; ++i) {
            const auto& change = keyed[i].second;
            const std::uint32_t kind = kindValue(change.kind);
            if (kind >= 1 && kind <= 5 && change.currentLocation)
                set.files.push_back(change.currentLocation);
            else if ((kind == 23 || kind == 24) && change.file.tryGetURL())
                set.files.push_back(change.file.tryGetURL());
            set.changes.push_back(change);
        }
        try {
            resolveChangeSet(storage, set, decider);
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& e) {
            logger.error("Failed to resolve ambiguous change set ({}): {}", kindNames[kindValue(set.kind)],
                         e.what());
            logger.diagnostic("Full error: {}", e.what());
        }
        begin = end;
    }
}

} // namespace quillo
