#pragma once
// Small helpers the storage operations share: container folders, locks over
// two folders, entry tests that do not follow links, plain file names.
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/node/NodeSnapshot.h"
#include "librarybase/store/Library.h"

namespace quillo {

// The files of an event or shoe-box folder; by ID, one that is not an event
// is taken for a shoe-box folder.
std::vector<Node<FileNodeData>> filesOf(RuntimeNodeID container);

// The event or shoe-box folder holding the file; null when none does.
RuntimeNodeID ownerOf(Node<FileNodeData> file);
// The distinct non-null owners of the files, in runtime-ID order.
std::vector<RuntimeNodeID> ownersOf(const std::vector<Node<FileNodeData>>& files);

// The folder of an event, shoe-box folder or root; containerURL throws for
// one without a folder or of another type, tryContainerURL gives null.
URLNode containerURL(RuntimeNodeID container);
URLNode tryContainerURL(RuntimeNodeID container);

// A file's event or shoe-box folder.
void addToContainer(RuntimeNodeID container, Node<FileNodeData> file);
void removeFromContainer(RuntimeNodeID container, Node<FileNodeData> file);

// One write lock over both nodes: the outer one alone when one holds the other.
URLLock writeLockBoth(URLNode a, URLNode b);

// Whether anything, a dangling link too, is at the URL. Waits on a worker.
bool entryExists(URLNode url);
// Whether a regular file, not a link to one, is at the URL. Waits on a worker.
bool isRegularFile(URLNode url);

// A path as the library's own layout records it: not empty, relative and
// not starting with "..".
bool isLayoutPath(std::string_view path);

// The name without the " (n)" deduplication added, for a file flagged so.
std::string plainFilename(Node<FileNodeData> file, const std::string& name);

} // namespace quillo
