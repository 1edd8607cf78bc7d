#pragma once
// The process-wide table of storage handlers by URL scheme, and lookups
// through it.
#include <memory>
#include <string_view>

#include "base/storage/StorageHandler.h"
#include "base/storage/StorageNode.h"
#include "base/url/URL.h"

namespace quillo {

// Enters the handler under its scheme. False for a null handler and when the
// scheme has a handler already (the first one stays). Handlers are never removed.
bool addStorageHandler(std::shared_ptr<StorageHandler> handler);
// The handler of a scheme, or null.
const StorageHandler* storageHandlerFor(std::string_view scheme);

// Never throw; the null node when no handler serves the scheme.
StorageNode lookupStorageNode(const URL& url);
StorageNode lookupDirectoryNode(const URL& url);
StorageNode lookupFileNode(const URL& url);

// Throw "Unsupported URL schema: " + scheme when no handler serves it.
// With "recursive", missing ancestors are created first, from the top down.
StorageNode createDirectory(const URL& url, bool recursive);
// Parent folders are not created.
StorageNode createFile(const URL& url);

} // namespace quillo
