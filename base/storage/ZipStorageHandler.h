#pragma once
// The read-only handler of "zip+file" URLs: a "file" path that runs through
// a ZIP archive and continues inside it (/data/pack.zip/img/a.jpg). An
// archive is read whole into memory once and kept for the life of the
// handler.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/storage/StorageHandler.h"
#include "base/storage/StorageNode.h"
#include "base/storage/ZipArchive.h"
#include "core/runtime/TaskMutex.h"

namespace quillo {

// Archives are held in memory whole; larger ones are not opened.
inline constexpr std::uint64_t defaultMaxZipArchiveSize = std::uint64_t(256) << 20;

struct ZipPackLimits {
    std::uint64_t maxArchiveSize = defaultMaxZipArchiveSize;
    std::uint64_t maxMemberSize = defaultMaxZipMemberSize;
};

class ZipPackStorageHandler final : public StorageHandler {
public:
    explicit ZipPackStorageHandler(ZipPackLimits limits = {}) : m_limits(limits) {}

    std::string urlSchema() const override { return "zip+file"; }
    bool canWrite() const override { return false; }
    StorageNode lookupNode(const URL& url) const override;
    StorageNode createDirectory(const URL& url) const override;
    StorageNode createFile(const URL& url) const override;
    FileStream openFile(const URL& url, FileMode mode, IOPriority priority) const override;
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                              IOPriority priority) const override;
    std::string readBinary(const URL& url, IOPriority priority) const override;
    void writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const override;
    void rename(const URL& from, const URL& to) const override;
    bool remove(const URL& url) const override;
    // Folders first, then files.
    void enumerateChildren(const URL& url, const std::function<bool(const StorageNode&)>& callable) const override;
    DirectoryWatcherRef watchDirectory(const URL& url, bool recursive) const override;

private:
    struct ZipContext {
        std::filesystem::path m_path;
        ZipArchive m_archive;
        // The root (empty path) and every member named "x/" as "x".
        std::set<std::string> m_folders;
    };

    struct Contexts {
        // Keyed by the archive's native path; entries are never removed.
        std::map<std::string, ZipContext, std::less<>> contexts;
    };

    struct Location {
        const ZipContext* context = nullptr;
        std::string innerPath; // relative to the archive; keeps a final "/"
    };

    // The archive a URL runs through, opened and cached on first use.
    // Needs m_mutex.
    std::optional<Location> locate(const URL& url) const;
    const ZipContext* openArchive(const std::string& path) const;
    FileInfo memberInfo(const ZipMember& member, std::string name) const;

    ZipPackLimits m_limits;
    mutable RecursiveTaskMutex m_mutex;
    mutable Contexts m_contexts;
};

} // namespace quillo
