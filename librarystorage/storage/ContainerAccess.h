#pragma once
// Small helpers the storage operations share: container folders, locks over
// two folders, entry tests that do not follow links, plain file names.
#include <string>

#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"

namespace quillo {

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

// The name without the " (n)" deduplication added, for a file flagged so.
std::string plainFilename(Node<FileNodeData> file, const std::string& name);

} // namespace quillo
