/*
 * Gives a download a file to write to next to its target and clears away what is left if the
 * download is dropped. The constructor notes which folders are missing before it creates them,
 * then remembers the owning container's folder and the new file's device and inode. The caller
 * must end with placed or discard, as there is no destructor to clean up. discard tries the
 * original place first and falls back on the remembered container and identity when the file is
 * not there.
 */
#include "librarystorage/registry/DownloadTemporary.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/Storage.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/io/FileCopy.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/ContainerAccess.h"

namespace quillo::registry {
namespace {

constexpr LogChannel logger("bramo.library.locallibraryregistry");

bool isLocal(URLNode url) { return url.url().scheme() == "file"; }

// The folders from "folder" up to, not including, "top" that are not on disk, deepest first.
std::vector<URLNode> missingFolders(URLNode folder, URLNode top)
{
    std::vector<URLNode> chain;
    for (URLNode at = folder; at && top.isAncestorOf(at); at = at.parent())
        chain.push_back(at);
    if (chain.empty() || !isLocal(folder))
        return {};
    // Counting stops at the first folder that exists, since whatever lies above it exists too.
    // With top /lib, folder /lib/a/b/c and only a on disk, the chain is c, b, a, the count is 2
    // and c and b are returned.
    const std::size_t missing = runInWorker([&] {
        std::size_t count = 0;
        struct stat info {};
        while (count < chain.size() && ::lstat(diskPathOf(chain[count].url()).c_str(), &info) != 0)
            ++count;
        return count;
    });
    chain.resize(missing);
    return chain;
}

// The encoded segments from "top" down to "url"; empty when top does not hold it.
std::vector<std::string> segmentsBelow(URLNode top, URLNode url)
{
    std::vector<std::string> segments;
    URLNode at = url;
    for (; at && at != top; at = at.parent())
        segments.emplace_back(at.encodedName());
    if (at != top)
        return {};
    std::reverse(segments.begin(), segments.end());
    return segments;
}

} // namespace

DownloadTemporary::DownloadTemporary(Node<FileNodeData> file, URLNode target, URLNode libraryFolder)
{
    const URLNode folder = target.parent();
    // Must come before createDirectory, after which new folders can't be told from old ones.
    m_madeFolders = missingFolders(folder, libraryFolder);
    if (const RuntimeNodeID owner = ownerOf(file)) {
        m_container = owner;
        m_containerFolder = tryContainerURL(owner);
    }
    try {
        createDirectory(folder.url(), true);
        m_url = createTempFilePath(target);
    } catch (...) {
        // The caller gets no object to discard when the constructor throws, so the folders are
        // removed here.
        removeMadeFolders();
        throw;
    }
    if (isLocal(m_url)) {
        m_identity = runInWorker([path = diskPathOf(m_url.url())]() -> std::optional<Identity> {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0)
                return std::nullopt;
            return Identity{info.st_dev, info.st_ino};
        });
    }
}

// Null means there is no other place to look: no owner, the container has not moved, or the file
// was not below it. If the container went from /lib/A to /lib/B, /lib/A/x/t becomes /lib/B/x/t.
URLNode DownloadTemporary::relocated(URLNode made) const
{
    if (!m_container || !m_containerFolder)
        return {};
    const URLNode now = tryContainerURL(m_container);
    if (!now || now == m_containerFolder)
        return {};
    const std::vector<std::string> below = segmentsBelow(m_containerFolder, made);
    if (below.empty())
        return {};
    URLNode moved = now;
    for (const std::string& segment : below)
        moved = getChild(moved, segment);
    return moved;
}

bool DownloadTemporary::isOurs(URLNode url) const
{
    // Without a recorded identity no file at another place is taken for the temporary, so nothing
    // is removed there.
    if (!m_identity)
        return false;
    return runInWorker([path = diskPathOf(url.url()), identity = *m_identity] {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == identity.device
            && info.st_ino == identity.inode;
    });
}

void DownloadTemporary::removeMadeFolders() noexcept
{
    // Only an empty folder is removed; the first one that stays ends the walk up.
    for (const URLNode folder : m_madeFolders) {
        if (!lookupDirectoryNode(folder.url()).remove())
            break;
    }
}

void DownloadTemporary::discard() noexcept
{
    if (!m_url)
        return;
    // Clearing the URL first makes a second discard do nothing, as it does after placed.
    const URLNode made = std::exchange(m_url, URLNode{});
    try {
        if (!lookupFileNode(made.url()).remove()) {
            // Not where it was made: its folder may have moved with it.
            if (const URLNode moved = relocated(made); moved && isOurs(moved))
                lookupFileNode(moved.url()).remove();
        }
        // Comes after the file's removal, because the deepest folder is not empty while the
        // temporary lies in it.
        removeMadeFolders();
    } catch (const std::exception& error) {
        logger.warn("Failed to remove the temporary file {}: {}", made.toString(), error.what());
    }
}

} // namespace quillo::registry
