#pragma once
// An item behind a URL as a handler sees it. The null node (no handler)
// means "not found" and tests false.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/storage/FileInfo.h"
#include "base/storage/FileMode.h"
#include "base/storage/FileStream.h"
#include "base/storage/IDirectoryWatcher.h"
#include "base/storage/IOPriority.h"
#include "base/url/URL.h"

namespace quillo {

class StorageHandler;

class StorageNode {
public:
    StorageNode() = default;
    // The handler must outlive the node; registered handlers live for the process.
    StorageNode(const StorageHandler* handler, FileInfo info, URL url)
        : m_handler(handler), m_info(std::move(info)), m_url(std::move(url))
    {
    }

    explicit operator bool() const { return m_handler != nullptr; }

    const StorageHandler* handler() const { return m_handler; }
    const FileInfo& info() const { return m_info; }
    const URL& url() const { return m_url; }
    bool isDirectory() const { return m_info.isDirectory; }
    bool hidden() const { return m_info.hidden; }
    std::uint64_t size() const { return m_info.size; }

    // The decoded last path segment of the URL. Throws for the null node and
    // for a URL without a named last segment.
    std::string name() const;
    bool writable() const;

    FileStream open(FileMode mode, IOPriority priority = {}) const;
    FileStream readStream(std::uint64_t offset, std::uint64_t length, IOPriority priority = {}) const;
    FileStream readStream(IOPriority priority = {}) const;
    std::string readBinary(IOPriority priority = {}) const;
    // Invalid UTF-8 replaced by U+FFFD, one leading byte-order mark removed.
    std::string readUTF8(IOPriority priority = {}) const;
    void writeBinary(std::string_view bytes, IOPriority priority = {}) const;
    void writeUTF8(std::string_view text, IOPriority priority = {}) const { writeBinary(text, priority); }
    bool remove() const;
    void enumerateChildren(const std::function<bool(const StorageNode&)>& callable) const;
    // The child of that decoded name; the null node when the name cannot be one segment.
    StorageNode getChild(std::string_view name) const;
    DirectoryWatcherRef watch(bool recursive) const;

    bool operator==(const StorageNode& other) const = default;

private:
    void requireNode() const;

    const StorageHandler* m_handler = nullptr;
    FileInfo m_info;
    URL m_url;
};

} // namespace quillo
