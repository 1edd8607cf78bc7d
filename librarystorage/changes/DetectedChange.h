#pragma once
// What a scan found different between the disk and the catalog: one entry
// per file or folder, kept until the regulator takes it.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "filesystem/url/URLNode.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

// The catalog node that owns the media at a place on disk.
using FolderOwner = std::variant<Node<EventNodeData>, Node<ShoeBoxFolderNodeData>, Node<RootNodeData>>;

bool isSet(const FolderOwner& owner);

using ChangeChecksum = FixedBytes<28>;
using ChangeWeakChecksum = FixedBytes<16>;

struct CopyMoveFileAction {
    URLNode file;
    FolderOwner targetContainer;
    Node<FileNodeData> originalFileNode;
    ChangeChecksum checksum{};
    ChangeWeakChecksum weakChecksum{};
    std::vector<Node<FileNodeData>> additionalOriginals;
    bool operator==(const CopyMoveFileAction&) const = default;
};

struct AddFileAction {
    URLNode file;
    FolderOwner targetContainer;
    ChangeChecksum checksum{};
    ChangeWeakChecksum weakChecksum{};
    std::uint64_t fileSize = 0;
    bool operator==(const AddFileAction&) const = default;
};

struct FileNodeAction {
    Node<FileNodeData> fileNode;
    bool operator==(const FileNodeAction&) const = default;
};

struct EventNodeAction {
    Node<EventNodeData> event;
    bool operator==(const EventNodeAction&) const = default;
};

struct ShoeBoxNodeAction {
    Node<ShoeBoxFolderNodeData> shoeBox;
    bool operator==(const ShoeBoxNodeAction&) const = default;
};

struct CopyMoveEventAction {
    URLNode folder;
    FolderOwner targetContainer;
    Node<EventNodeData> originalEvent;
    bool operator==(const CopyMoveEventAction&) const = default;
};

struct CopyMoveShoeBoxAction {
    URLNode folder;
    FolderOwner targetContainer;
    Node<ShoeBoxFolderNodeData> originalShoeBox;
    bool operator==(const CopyMoveShoeBoxAction&) const = default;
};

// A container folder with a catalog file whose node the catalog does not
// hold where it lies: one of this library's, or another library's.
struct AddLooseContainerAction {
    URLNode folder;
    NodeID id;
    std::string caption;
    FolderOwner targetContainer;
    bool operator==(const AddLooseContainerAction&) const = default;
};

struct AddMediaFolderAction {
    URLNode folder;
    Node<RootNodeData> targetContainer;
    bool operator==(const AddMediaFolderAction&) const = default;
};

// The kinds, each its own type so the variant's index is the kind.
struct MoveFile : CopyMoveFileAction {};
struct CopyFile : CopyMoveFileAction {};
struct AddFile : AddFileAction {};
struct ChangeFile : FileNodeAction {};
struct RemoveFile : FileNodeAction {};
struct RecoverFile : FileNodeAction {};
struct RemoveEvent : EventNodeAction {};
struct RecoverEvent : EventNodeAction {};
struct RemoveShoeBox : ShoeBoxNodeAction {};
struct RecoverShoeBox : ShoeBoxNodeAction {};
struct CopyEvent : CopyMoveEventAction {};
struct MoveEvent : CopyMoveEventAction {};
struct AddForeignEvent : AddLooseContainerAction {};
struct ReturnEvent : AddLooseContainerAction {};
struct CopyShoeBox : CopyMoveShoeBoxAction {};
struct MoveShoeBox : CopyMoveShoeBoxAction {};
struct AddForeignShoeBox : AddLooseContainerAction {};
struct ReturnShoeBox : AddLooseContainerAction {};
struct AddMediaFolder : AddMediaFolderAction {};

using DetectedChange =
    std::variant<MoveFile, CopyFile, AddFile, ChangeFile, RemoveFile, RecoverFile, RemoveEvent, RecoverEvent,
                 RemoveShoeBox, RecoverShoeBox, CopyEvent, MoveEvent, AddForeignEvent, ReturnEvent, CopyShoeBox,
                 MoveShoeBox, AddForeignShoeBox, ReturnShoeBox, AddMediaFolder>;

// The file or folder found, or the node's current URL (null when it has none).
URLNode locationOf(const DetectedChange& change);
// A short text for logs: the kind and what it names.
std::string describe(const DetectedChange& change);

} // namespace quillo
