#pragma once
// File functions on URLs of any scheme, and on virtual paths.
#include <string>

#include "base/storage/FileMode.h"
#include "base/storage/FileStream.h"
#include "base/storage/IOPriority.h"
#include "base/storage/VirtualPath.h"
#include "base/url/URL.h"

namespace quillo {

// createTrunc makes the node with createFile, other modes look the file up.
// Throws "Could not open URL based file" when there is no node or the stream
// is not open.
FileStream openFile(const URL& url, FileMode mode);
// The whole file; throws "Failed to locate file " + URL when it is missing.
FileStream readFileStream(const URL& url, IOPriority priority = {});
std::string readFile(const URL& url);
std::string readFileUTF8(const URL& url);
// True for directories as well.
bool fileExists(const URL& url);

// A relative virtual path is the text of a URL; an absolute one gives a
// "vfs" URL, restricted to one mount when the id is 0 or more.
URL buildVFSURL(const VirtualPath& path, int mountId = -1);
FileStream openFile(const VirtualPath& path, FileMode mode, int mountId = -1);
// Throws "Failed to locate file " + the path's text when it is missing.
std::string readFileUTF8(const VirtualPath& path, int mountId = -1);

} // namespace quillo
