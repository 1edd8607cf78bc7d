#pragma once
// Local copies of remote files, keyed by the SHA-256 of the URL text. Every
// stream opened on one URL shares one copy, which fills range by range as
// readers ask for it. At most 32 files are kept when possible: to make room,
// files that no stream holds are dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/handles/CountedRef.h"
#include "base/storage/FileStream.h"
#include "base/url/URL.h"
#include "core/runtime/TaskMutex.h"
#include "core/runtime/ThreadExecutor.h"
#include "filesystem/remote/AutoCloseStream.h"
#include "filesystem/remote/CacheTempFile.h"
#include "filesystem/remote/CachedFile.h"
#include "filesystem/remote/CachedFileStream.h"

namespace quillo {

class FileCache {
public:
    // Opens the remote file as a random-access stream; called only for a
    // URL that is not cached yet. Its failure reaches the caller.
    using Opener = std::function<FileStream()>;

    // On the owner thread, which creates, looks up and reads every cached
    // file. Destroyed there too; files that streams still hold live on.
    FileCache();
    ~FileCache();
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // Any thread. A stream at position 0.
    CachedFileStream openFile(const URL& url, const Opener& opener);
    AutoCloseStream readFile(const URL& url, const Opener& opener);

    // Any thread.
    std::size_t fileCount();

    // Drops every file and removes the folder on disk; streams that still
    // hold a file read on from it. For the owner's end, since the owner may
    // outlive the process's last step (a storage handler stays registered).
    void dispose();

    static CachedFile::Hash hashOf(const URL& url);

private:
    CountedRef<CachedFile> getCachedFile(const URL& url, const Opener& opener);
    // Drops the last file in ring order that no stream holds; false when there is none.
    bool dropOneUnusedFile();

    std::uint64_t m_maxFiles = 32;
    std::vector<CountedRef<CachedFile>> m_files;
    TaskMutex m_mutex; // serialises lookups
    std::shared_ptr<ThreadExecutor> m_threadExecutor;
    std::shared_ptr<CacheFolder> m_folder;
};

} // namespace quillo
