#pragma once
// The handler of one URL scheme. One object per scheme serves every thread.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "base/storage/FileInfo.h"
#include "base/storage/FileMode.h"
#include "base/storage/FileStream.h"
#include "base/storage/IDirectoryWatcher.h"
#include "base/storage/IOPriority.h"
#include "base/url/URL.h"

namespace quillo {

class StorageNode;

// Length argument of readFileStream: to the end of the file.
inline constexpr std::uint64_t toEndOfFile = std::numeric_limits<std::uint64_t>::max();

class StorageHandler {
public:
    virtual ~StorageHandler() = default;

    virtual std::string urlSchema() const = 0;
    virtual bool canWrite() const = 0;
    // The null node when the item does not exist or cannot be looked up. Never throws.
    virtual StorageNode lookupNode(const URL& url) const = 0;
    virtual StorageNode createDirectory(const URL& url) const = 0;
    virtual StorageNode createFile(const URL& url) const = 0;
    // Never throws: on any failure the stream is not open.
    virtual FileStream openFile(const URL& url, FileMode mode, IOPriority priority) const = 0;
    virtual FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                                      IOPriority priority) const = 0;
    virtual std::string readBinary(const URL& url, IOPriority priority) const = 0;
    // Replaces the content.
    virtual void writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const = 0;
    // Puts the file "from" in place of "to" in one step, replacing an existing
    // "to", and makes the change durable. Both URLs are of this handler's
    // scheme. On failure "to" is either as it was or already replaced whole,
    // never partly written. Handlers that cannot do this throw
    // std::runtime_error naming their scheme.
    virtual void rename(const URL& from, const URL& to) const = 0;
    // Never throws.
    virtual bool remove(const URL& url) const = 0;
    // Never throws; the callable's false ends the listing.
    virtual void enumerateChildren(const URL& url, const std::function<bool(const StorageNode&)>& callable) const = 0;
    // Never throws; an empty handle on failure.
    virtual DirectoryWatcherRef watchDirectory(const URL& url, bool recursive) const = 0;
};

} // namespace quillo
