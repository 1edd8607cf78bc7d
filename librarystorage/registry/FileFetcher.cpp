/*
 * Fetches the contents of files marked missing, working through a queue of checksums shared by
 * explicit requests, which go to the front, and a scan of the loaded libraries, which appends. A
 * delayed action runs the queue in an activity, and each pass looks the checksum up again among
 * the loaded libraries, so entries that have become stale find no file and drop out. A download
 * goes to a temporary without holding a lock; the file is then checked again and moved into place
 * under one. Libraries that received files are noted and signalled once the batch has ended.
 */
#include "librarystorage/registry/FileFetcher.h"

#include "core/bytes/AllZero.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "cache/imagecache/ImageCache.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/io/FileCopy.h"
#include "filesystem/url/URLLock.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/Library.h"
#include "librarystorage/jit/QuilloJITStorageHandler.h"
#include "librarystorage/registry/DownloadTemporary.h"
#include "librarystorage/registry/RegistryNodes.h"
#include "librarystorage/registry/ActivityTexts.h"
#include "librarystorage/storage/FileContentFlags.h"
#include "librarystorage/sync/SetAside.h"
#include "librarystorage/sync/SetAsideVersions.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.locallibraryregistry");
// The size of the first block copyAll reads and the smallest it asks for later.
constexpr std::size_t copyBufferSize = 524'288;

// Both times of a local file set to the given modification time.
void setFileTimes(URLNode file, FileTime time)
{
    const timespec stamp = toTimespec(time);
    const timespec times[2] = {stamp, stamp};
    // The exception makes downloadFile discard the temporary, so no file is placed with the wrong
    // times.
    if (::utimensat(AT_FDCWD, file.toNativePath().c_str(), times, 0) != 0)
        throw std::runtime_error("Failed to set the times of " + file.toString());
}

bool isLocalFile(const URL& url) { return url.scheme() == "file"; }

// Copies the whole source: the next block is read while the last one is
// written, and the blocks grow from the initial size to 8 MiB.
void copyAll(FileStream& source, FileStream& target)
{
    constexpr std::size_t largestBlock = std::size_t{8} << 20;
    std::vector<std::byte> reading(copyBufferSize);
    std::vector<std::byte> writing;
    std::size_t got = source.read(reading);
    while (got > 0) {
        reading.resize(got);
        // The block just read goes to the writer and the other buffer is free for the next read.
        // Neither vector may be used by the other side until the join below.
        std::swap(reading, writing);
        std::exception_ptr writeFailure;
        Task writer = runTask([&] {
            try {
                target.write(writing);
            } catch (...) {
                // Kept in a variable so that it can be rethrown by the caller's side after the
                // join.
                writeFailure = std::current_exception();
            }
        });
        // The request doubles with the last block's actual size. When reads fill their buffer, a 3
        // MiB source arrives as 512 KiB, 1 MiB and the remaining 1.5 MiB, and the next read
        // returns 0 and ends the loop. A short read of 100 KiB brings the request back to 512 KiB.
        reading.resize(std::min(largestBlock, std::max(copyBufferSize, writing.size() * 2)));
        std::exception_ptr readFailure;
        try {
            got = source.read(reading);
        } catch (...) {
            readFailure = std::current_exception();
        }
        // Needed even when the read failed: the writer refers to local variables here, which must
        // outlive it. A write failure is reported ahead of a read failure.
        writer.joinUninterruptible();
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        if (readFailure)
            std::rethrow_exception(readFailure);
    }
}

// The cache's record of a file whose bytes were just placed, read from them
// when the cache holds none, one of a failed read, or one of the content
// the file had before it awaited new bytes.
void readPlacedRecord(ImageCache& cache, Node<FileNodeData> file, bool awaitedNewContent)
{
    const URLNode url = getReadURLNode(file);
    if (!url)
        return;
    const ULID id = Library::forNode(file.runtimeID()).getNodeID(file.runtimeID()).id;
    try {
        const auto known = [&] { return cache.loadMetadata(id, [url] { return url; }); };
        // A file that awaited new content is reread without asking the cache, whose record would
        // describe the earlier content.
        if (awaitedNewContent || hasFlag(known().flags, MetadataFlags::inaccessible))
            cache.reloadMetadata(id, url);
    } catch (const std::exception& e) {
        // Only logged, because the file itself is already in place and a failed metadata read must
        // not end the queue run.
        logger.failure(LogLevel::warn, "Failed to read the metadata of the fetched file " + url.toString(), e);
    }
}

// No device offers the bytes: a version this device set aside earlier may be
// them, when a merge went back to it. They are copied; the set-aside stays.
StorageNode setAsideCopyOf(Node<FileNodeData> file, const StrongChecksum& checksum)
{
    const URLNode target = file.tryGetURL();
    if (target.isNull())
        return {};
    const URLNode libraryFolder = Library::forNode(file.runtimeID()).rootNode().loadURL();
    // The search goes by the target's decoded name together with the checksum, so a set-aside
    // version with other content is not used. An empty result leaves downloadFile without a
    // source.
    const URLNode aside = sync::findSetAsideVersion(libraryFolder, decodePercent(target.encodedName()), checksum);
    if (aside.isNull())
        return {};
    logger.info("{} is listed again with a version set aside here; it is copied back from {}", sync::plainPath(target),
                sync::plainPath(aside));
    return lookupFileNode(aside.url());
}

} // namespace

FileFetcher::FileFetcher(LoadedLibraries libraries) : m_libraries(std::move(libraries))
{
    m_action = delayedAction(std::chrono::seconds(1), [this] { processQueue(); });
    m_action->maxDelay(std::chrono::seconds(30));
}

FileFetcher::~FileFetcher()
{
    if (!m_shutdown)
        shutdown();
}

void FileFetcher::shutdown()
{
    // Set first, so that a queue run in progress stops before its next pass and processQueue
    // starts no new one.
    m_shutdown = true;
    if (m_activity) {
        // A reference of its own, since processQueue resets m_activity once the activity has
        // ended, which can happen during this join.
        std::shared_ptr<Activity> activity = m_activity;
        activity->cancel();
        activity->joinUninterruptible();
    }
    m_action->shutdown();
}

void FileFetcher::suspend()
{
    // Cancels without waiting. runQueue notices at its next checkpoint, and the checksums it has
    // not taken yet stay queued for after resume.
    if (m_activity)
        m_activity->cancel();
    m_action->suspend();
}

void FileFetcher::resume() { m_action->resume(); }

void FileFetcher::makeRoom()
{
    if (m_missingFiles.size() >= m_capacity)
        m_capacity *= 2;
}

void FileFetcher::pushFront(const StrongChecksum& checksum)
{
    makeRoom();
    m_missingFiles.push_front(checksum);
}

void FileFetcher::pushBack(const StrongChecksum& checksum)
{
    makeRoom();
    m_missingFiles.push_back(checksum);
}

// Puts the file's checksum at the front without checking whether it is needed; runQueue does that.
// An all-zero checksum identifies no content and is ignored. Only the front is compared, so
// requesting A with B, A queued gives A, B, A; the later A finds nothing to do if no copy needs it
// by then.
void FileFetcher::requestFile(Node<FileNodeData> file)
{
    StrongChecksum checksum = file.checksum();
    if (isAllZero(checksum) || (!m_missingFiles.empty() && m_missingFiles.front() == checksum))
        return;
    pushFront(checksum);
    m_action->nudge();
}

// True for a file with a place in the library whose content is missing and whose owner is wanted
// here: one set to be stored locally, or one that is itself not missing. Owners of a type without
// these flags never count. Asked when scanning, when a checksum is taken from the queue, and again
// after the bytes have arrived, since the answer can change in between.
bool FileFetcher::needsDownload(Node<FileNodeData> file)
{
    if (file.tryGetURL().isNull() || !file.localFlags().missing())
        return false;
    bool ownerWanted = Library::forNode(file.runtimeID()).getOwner(file).visit([](auto owner) {
        if constexpr (requires { owner.runtimeFlags().storeLocally(); owner.localFlags().missing(); })
            return owner && (owner.runtimeFlags().storeLocally() || !owner.localFlags().missing());
        else
            return false;
    });
    return ownerWanted && !file.localFlags().jitCache() && !file.flags().inTrash();
}

// Tells only that some other instance is online, not that it holds a given file; downloadFile
// finds that out when it looks up the source.
bool FileFetcher::isAnySourceAvailable(Library& library)
{
    auto own = library.rootNode().instance();
    for (Node<InstanceNodeData> instance : instancesOf(library)) {
        if (instance != own && instance.runtimeFlags().online())
            return true;
    }
    return false;
}

void FileFetcher::updateMissingFiles(Activity::Context& context)
{
    // Taken before the scan, so that checksums left from an earlier scan or request are not
    // appended again.
    std::set<StrongChecksum> queued(m_missingFiles.begin(), m_missingFiles.end());
    bool appended = false;
    for (const PayloadRef& payload : m_libraries()) {
        Library& library = payload->library();
        if (!isAnySourceAvailable(library))
            continue;
        bool canceled = false;
        for (Node<FileNodeData> file : filesOf(library)) {
            StrongChecksum checksum = file.checksum();
            if (isAllZero(checksum) || queued.contains(checksum) || !needsDownload(file))
                continue;
            pushBack(checksum);
            appended = true;
            // Checked after the append, so a cancelled scan keeps what it has found and still
            // nudges the action below.
            if (context.checkpoint().canceled) {
                canceled = true;
                break;
            }
        }
        if (canceled)
            break;
    }
    if (appended)
        m_action->nudge();
}

void FileFetcher::processQueue()
{
    if (m_missingFiles.empty() || m_shutdown)
        return;
    m_activity = runActivity([this](Activity::Context& context) { runQueue(context); });
    // This copy keeps the activity alive through the join, whatever happens to the member
    // meanwhile.
    std::shared_ptr<Activity> activity = m_activity;
    activity->joinUninterruptible();
    m_activity.reset();
    // Runs after the activity has ended, also when it was cancelled, so files placed before the
    // cancel are still announced.
    refreshKeywordsOfPlaced();
}

void FileFetcher::notePlaced(const PayloadRef& payload, Node<FileNodeData> file, bool awaitedNewContent)
{
    if (ImageCache* cache = payload->imageCache())
        readPlacedRecord(*cache, file, awaitedNewContent);
    // Each library is listed once however many of its files were placed, which gives one signal
    // per batch.
    if (std::find(m_placedInto.begin(), m_placedInto.end(), payload) == m_placedInto.end())
        m_placedInto.push_back(payload);
}

// The list is emptied before the first signal goes out, so anything noted while the signals are
// handled belongs to the next batch. Libraries that are no longer open are skipped.
void FileFetcher::refreshKeywordsOfPlaced()
{
    // One refresh per library and batch: a sidecar or photo that arrived
    // may name keywords that could not be read while it was elsewhere.
    for (const PayloadRef& payload : std::exchange(m_placedInto, {}))
        if (payload->state() == PayloadState::open)
            payload->signals().triggerKeywordsUpdate.emit();
}

void FileFetcher::runQueue(Activity::Context& context)
{
    context.title = registryText<"Downloading Missing Files\u2026">();
    context.message = registryText<"Synchronizing missing local files from remote instances">();
    context.amountDone = 0;
    context.totalAmount = 0;
    if (context.checkpoint().canceled)
        return;
    // Fixed at the start, so checksums pushed back during the run can't prolong it. With A, B
    // queued and two copies of A, the run handles A and B, and the second A is left for the run
    // nudged at the end.
    std::size_t passes = m_missingFiles.size();
    for (std::size_t pass = 1; pass <= passes; ++pass) {
        if (m_missingFiles.empty() || m_shutdown)
            return;
        StrongChecksum checksum = m_missingFiles.front();
        m_missingFiles.pop_front();
        std::vector<std::pair<PayloadRef, Node<FileNodeData>>> candidates;
        for (const PayloadRef& payload : m_libraries()) {
            if (!isAnySourceAvailable(payload->library()))
                continue;
            for (Node<FileNodeData> file : filesWithChecksum(*payload, checksum)) {
                if (needsDownload(file))
                    candidates.emplace_back(payload, file);
            }
        }
        if (!candidates.empty()) {
            if (candidates.size() > 1)
                pushBack(checksum);  // the next copy in a later pass
            const auto& [payload, file] = candidates.front();
            // Read before the download, because placing the content can change the file's local
            // flags.
            const bool awaitedNewContent = file.localFlags().notDownloaded();
            const bool attempted = downloadFile(file);
            // The flag decides here, not the return value, which is also true for a download that
            // failed or was discarded.
            if (!file.localFlags().missing())
                notePlaced(payload, file, awaitedNewContent);
            // Progress stays at 0 until a download is first attempted, so passes that find no file
            // or no source don't count as work.
            if (attempted && context.totalAmount == 0)
                context.totalAmount = static_cast<std::int64_t>(m_missingFiles.size());
        }
        context.amountDone = context.totalAmount > 0 ? static_cast<std::int64_t>(pass) : 0;
        if (context.checkpoint().canceled)
            break;
    }
    if (!m_missingFiles.empty() && !m_shutdown)
        m_action->nudge();
}

// Returns false only when no source was found. True means an attempt was made, whether the file
// was placed, was discarded because something changed, or failed; errors are logged here and do
// not reach the queue.
bool FileFetcher::downloadFile(Node<FileNodeData> file)
{
    const StrongChecksum expected = file.checksum();
    const URL sourceURL = getQuilloFileURL(file);
    StorageNode source = lookupFileNode(sourceURL);
    if (!source)
        source = setAsideCopyOf(file, expected);
    if (!source) {
        logger.diagnostic("Failed to look up {} for fetching. Skipping download.", sourceURL.toString());
        return false;
    }
    // Declared outside the try block so that the handler can discard it.
    std::optional<DownloadTemporary> temporary;
    try {
        const URLNode target = file.tryGetURL();
        const URLNode libraryFolder = Library::forNode(file.runtimeID()).rootNode().loadURL();
        if (target.isNull() || libraryFolder.isNull() || !libraryFolder.isAncestorOf(target))
            throw std::runtime_error("The file lies outside its library folder");
        if (isLocalFile(source.url()) && isLocalFile(target.url())) {
            temporary.emplace(file, target, libraryFolder);
            // A source on this machine is copied by the kernel and synced before the rename.
            runInWorker([&] { copyFileContent(diskPathOf(source.url()), diskPathOf(temporary->url().url()), true); });
        } else {
            // Opened before the temporary is made, so a source that can't be read leaves no
            // folders or file to clean up.
            FileStream input = source.readStream(0, std::numeric_limits<std::uint64_t>::max(), IOPriority{});
            temporary.emplace(file, target, libraryFolder);
            FileStream output = lookupFileNode(temporary->url().url()).open(FileMode::createTrunc, IOPriority{});
            if (!output.isOpen())
                throw std::runtime_error("Failed to open temporary file");
            try {
                copyAll(input, output);
                // Inside the try block, so a failure to finalize also closes the output before the
                // temporary is discarded.
                output.finalize();
            } catch (...) {
                output.close();
                throw;
            }
            output.close();
        }
        // Done before the move, so the file already has its source's modification time when it
        // appears at the target.
        setFileTimes(temporary->url(), source.info().timeModified);
        // No lock was held while the bytes arrived, so the file may have been trashed or filled by
        // other means since it was queued.
        if (!needsDownload(file)) {
            logger.diagnostic("File {} is not needed anymore after being already downloaded.", target.toString());
            temporary->discard();
            return true;
        }
        // Worked out before locking, because the lock has to cover both the target and the place
        // its present content may be moved to.
        const URLNode aside = sync::setAsideTarget(libraryFolder, target, URLNode());
        URLLock lock = sync::lockForSetAside(target, aside);
        // The place and the checksum are compared again under the lock, since a move or an edit
        // may have happened before it was granted. Without this, the bytes could land at a place
        // the file has left or stand for content it no longer has.
        if (file.tryGetURL() != target) {
            logger.diagnostic("File URL {} has changed after lock was taken. Discarding downloaded data.",
                              target.toString());
            temporary->discard();
            return true;
        }
        if (file.checksum() != expected) {
            logger.diagnostic("File {} has changed while being downloaded. Discarding downloaded data.",
                              target.toString());
            temporary->discard();
            return true;
        }
        logger.diagnostic("Downloaded file {}", target.toString());
        // What lies at the place of a file awaiting its new content is an
        // earlier version of it; anything else was made here.
        if (!file.localFlags().notDownloaded())
            sync::setAsideUnlessReplaceable(lock, target, {expected}, aside);
        moveFileLocked(lock, temporary->url(), target, true);
        // Follows the move directly: if a later step throws, the discard in the handler then finds
        // nothing to do.
        temporary->placed();
        markContentInPlace(file);
        // Left until the full file is in place, so the cached copy is kept when the download fails
        // or is discarded.
        jit::dropCachedCopy(expected);
    } catch (const std::exception& e) {
        if (temporary)
            temporary->discard();
        logger.failure(LogLevel::warn, "Failed to synchronize file " + std::string(file.path().view()), e);
    }
    return true;
}

} // namespace quillo::registry
