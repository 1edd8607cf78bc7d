#pragma once
// What the regulator publishes: the changes it applied on its own, and the
// changes whose meaning depends on what the user wanted.
#include <cstdint>
#include <string>

#include "librarystorage/changes/DetectedChange.h"

namespace quillo {

struct AutoAppliedChange {
    enum class Action : std::uint32_t {
        keepFileInEventFolder = 0,
        addFileToEventFolder = 1,
        moveBackEventFolder = 2,
        moveBackShoeBoxFolder = 3,
        addFileToShoeBoxFolder = 4,
        keepFileInShoeBoxFolder = 5,
        moveFileToShoeBoxFolder = 6,
        createEvent = 7,
        keepReferencedEvent = 8,
        integrateIntoReferencedShoeBox = 9,
        variantReplacedInWorkspace = 10,
    };
    Action action = Action::keepFileInEventFolder;
    DetectedChange change;
    RuntimeNodeID node;
    RuntimeNodeID replacedNode;
    bool operator==(const AutoAppliedChange&) const = default;
};

enum class AmbiguousKind : std::uint32_t {
    none = 0,
    libraryMediaFileMovedToRoot = 1,
    libraryMediaFileCopiedToRoot = 2,
    libraryMediaFileMovedToWrongShoeBox = 3,
    libraryMediaFileCopiedToWrongShoeBox = 4,
    libraryNonMediaFileMovedToRoot = 5,
    nonMediaFileAddedToRoot = 6,
    mediaFileAddedToWrongShoeBox = 7,
    eventCopiedToRoot = 8,
    eventCopiedToShoeBox = 9,
    eventCopiedToEvent = 10,
    returnedEventAddedToRoot = 11,
    returnedEventAddedToShoeBox = 12,
    returnedEventAddedToEvent = 13,
    returnedShoeBoxAddedToRoot = 14,
    returnedShoeBoxAddedToShoeBox = 15,
    returnedShoeBoxAddedToEvent = 16,
    foreignEventAddedToRoot = 17,
    foreignEventAddedToShoeBox = 18,
    foreignEventAddedToEvent = 19,
    foreignShoeBoxAddedToRoot = 20,
    foreignShoeBoxAddedToShoeBox = 21,
    foreignShoeBoxAddedToEvent = 22,
    fileDeletedFromShoeBox = 23,
    fileDeletedFromEvent = 24,
};

// One ambiguous change: its kind and the fields its kind uses. File kinds
// carry the place found (`currentLocation`) and the catalogued file
// (`originalFile`, or `file` for a deletion); all carry the container the
// item lies in.
struct AmbiguousChange {
    AmbiguousKind kind = AmbiguousKind::none;
    URLNode currentLocation;
    Node<FileNodeData> file;
    Node<EventNodeData> originalEvent;
    NodeID nodeID;
    std::string caption;
    FolderOwner containingNode;
    bool operator==(const AmbiguousChange&) const = default;
};

std::string describe(const AmbiguousChange& change);

} // namespace quillo
