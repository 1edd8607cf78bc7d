#pragma once
// Disk access on behalf of catalog nodes: free names for new and moved
// files and folders, and creating and moving the folders of events and
// shoe-box folders together with their nodes. A name is taken when the
// catalog has a node there or an entry with the same normal form (NFC)
// exists on disk. Run on the event-loop thread under the caller's URL lock.
#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"

namespace quillo {

// Taken when the library has a node at the URL or anything exists there.
bool isPathTaken(Library& library, URLNode url);
// Taken for a container (event, shoe-box folder or root): a node other than
// the owner that is a file, event or shoe-box folder; a file or link on
// disk; a folder holding the catalog file of another event, shoe-box folder
// or library. Folders with media or nothing are free to place files in.
bool isPathTaken(RuntimeNodeID owner, URLNode url);

// A free URL for desiredPath anywhere in the library: the name itself or
// "stem (n).ext" with the first free n. nameIsExtended tells whether a number was added.
URLNode getAvailablePath(URLLock& lock, URLNode desiredPath, Library& library, bool* nameIsExtended = nullptr);
// A free URL for desiredPath inside the container, each segment below it
// made free on its own; throws "Could not find a free name after 1000 tries".
URLNode getAvailablePath(URLLock& lock, URLNode desiredPath, RuntimeNodeID owner, bool* nameIsExtended = nullptr);

// Moves (or copies) a file to target or a free variant of it inside the
// container and returns where it went; a name taken meanwhile is never
// replaced, the next free one is tried.
URLNode moveOrCopyFile(URLLock& lock, URLNode source, URLNode target, RuntimeNodeID owner, bool copy);

// Creates the folder of a new event or shoe-box folder at target or the
// next free "name (n)", and records it as the node's location.
void createNodeFolder(URLLock& lock, Node<EventNodeData> node, URLNode target);
void createNodeFolder(URLLock& lock, Node<ShoeBoxFolderNodeData> node, URLNode target);

// Moves the node's folder to target or the next free "name (n)" beside it
// and relocates the node; a change of case alone ends at the requested name.
void moveNodeFolder(URLLock& lock, Node<EventNodeData> node, URLNode target);
void moveNodeFolder(URLLock& lock, Node<ShoeBoxFolderNodeData> node, URLNode target);

// After a move whose catalog record was lost: when the node's folder is gone
// and a folder at target or a numbered name beside it, claimed by no other
// node, holds the node's own catalog file, records that folder as the
// node's location. True when a folder was adopted.
bool adoptMovedNodeFolder(URLLock& lock, Node<EventNodeData> node, URLNode target);
bool adoptMovedNodeFolder(URLLock& lock, Node<ShoeBoxFolderNodeData> node, URLNode target);
// For a node that has no location here: records as its location the
// folder at target or a numbered name beside it, claimed by no other node,
// that holds the node's own catalog file. True when a folder was adopted.
bool adoptUnplacedNodeFolder(URLLock& lock, Node<EventNodeData> node, URLNode target);
bool adoptUnplacedNodeFolder(URLLock& lock, Node<ShoeBoxFolderNodeData> node, URLNode target);

} // namespace quillo
