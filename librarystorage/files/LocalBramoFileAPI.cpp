/*
 * Answers peer requests from the local disk. Each path request is parsed, resolved with its links
 * followed, and compared with the canonical roots before its information, listing or bytes are
 * read. The blocking file system calls of a request run on the worker pool. Identification is left
 * entirely to the pairing store.
 */
#include "librarystorage/files/LocalBramoFileAPI.h"

#include <algorithm>
#include <system_error>

#include "base/net/Http.h"
#include "base/storage/NativeFiles.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarystorage/files/FilePaths.h"
#include "librarystorage/files/FileRangeStream.h"

namespace quillo::files {

namespace {

[[noreturn]] void refuseOutsideShares() { throw HttpStatusError(403, "Not allowed to access this resource."); }
[[noreturn]] void nothingThere() { throw HttpStatusError(404, "Not Found"); }

// Compares component by component rather than as text, so "/a/bc" is not within "/a/b". A root is
// within itself, and a path shorter than the root is not.
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& root)
{
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

} // namespace

LocalBramoFileAPI::LocalBramoFileAPI(const PairingStore& pairingStore,
                                     const std::vector<std::filesystem::path>& roots)
    : m_pairingStore(pairingStore)
{
    // Requests are compared in resolved form, so a root kept with a link in it would match nothing
    // below it.
    for (const std::filesystem::path& root : roots)
        m_roots.push_back(std::filesystem::canonical(root));
}

bool LocalBramoFileAPI::isShared(const std::filesystem::path& resolved) const
{
    return std::any_of(m_roots.begin(), m_roots.end(),
                       [&](const std::filesystem::path& root) { return isWithin(resolved, root); });
}

std::filesystem::path LocalBramoFileAPI::resolveShared(const std::filesystem::path& native, Existing existing) const
{
    if (m_roots.empty())
        refuseOutsideShares();
    // Links are followed as far as the path exists; the rest stays as written.
    std::filesystem::path resolved = WorkerPool::shared().run([&] { return std::filesystem::weakly_canonical(native); });
    if (!isShared(resolved))
        refuseOutsideShares();
    if (existing == Existing::required) {
        // The first pass accepts a missing tail, while this one throws for it. The file system may
        // have changed between the two, so the new result is checked again.
        resolved = WorkerPool::shared().run([&] { return std::filesystem::canonical(resolved); });
        if (!isShared(resolved))
            refuseOutsideShares();
    }
    return resolved;
}

FileInfo LocalBramoFileAPI::getFileInfo(const InternetPath& path)
{
    const FilePath requested = parseFilePath(path);
    const std::filesystem::path native = requested.native();
    // Called for its check alone; the information is read by the path as requested. The check
    // comes first, so a path outside the shares answers 403 rather than 404 even when nothing is
    // there.
    resolveShared(native);
    std::optional<FileInfo> info = WorkerPool::shared().run([&] { return nativeFileInfo(native); });
    if (!info)
        nothingThere();
    if (requested.isRoot()) {
        info->directory.clear();
    } else {
        std::string parent = requested.parentNative().string();
        // The parent of "/a" is "/" and already ends with a slash, while that of "/a/b" is "/a"
        // and needs one.
        if (parent.back() != '/')
            parent += '/';
        info->directory = parent;
    }
    return *info;
}

std::vector<FileInfo> LocalBramoFileAPI::listDirectory(const InternetPath& path)
{
    const FilePath requested = parseFilePath(path);
    const std::filesystem::path folder = resolveShared(requested.native());
    std::filesystem::path asRequested = requested.native();
    // The native form has lost the trailing slash, so it is put back for the peer to see the
    // folder as it asked for it.
    if (requested.trailingSlash && !requested.isRoot())
        asRequested += "/";
    // The whole listing is one job on the pool, as both stepping through the folder and resolving
    // its entries touch the disk.
    std::vector<FileInfo> entries = WorkerPool::shared().run([&] {
        std::vector<FileInfo> found;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
            // An entry may be a link, so lying in a shared folder is not enough: its target has to
            // be shared too.
            if (!isShared(std::filesystem::weakly_canonical(entry.path())))
                continue;
            // An entry without information, such as one deleted since the folder was read, is
            // skipped instead of failing the listing.
            if (std::optional<FileInfo> info = nativeFileInfo(entry.path()))
                found.push_back(std::move(*info));
        }
        return found;
    });
    for (FileInfo& entry : entries)
        entry.directory = asRequested;
    return entries;
}

PeerInputStream LocalBramoFileAPI::readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit)
{
    const FilePath requested = parseFilePath(path);
    // The resolved path is the one opened, so the file read is the one that was checked.
    const std::filesystem::path file = resolveShared(requested.native(), Existing::required);
    return openFileRange(file, offset, size_limit);
}

std::vector<FileChange> LocalBramoFileAPI::waitForChanges(std::uint64_t max_wait_msecs)
{
    sleep(changeWaitOf(max_wait_msecs));
    return {};
}

AuthInfo LocalBramoFileAPI::authenticate(const HttpRequest& request) { return m_pairingStore.authenticate(request); }

AuthInfo LocalBramoFileAPI::authenticate(const ConnectionInfo& rpcPeer)
{
    return m_pairingStore.authenticate(rpcPeer);
}

} // namespace quillo::files
