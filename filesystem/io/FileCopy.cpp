/*
 * Moves and copies files by the cheapest route that fits: a rename inside one local file system, a
 * native copy on a worker between local paths, and otherwise a stream copy through the storage
 * handlers. A move that can't rename runs the copy first and removes the source last. A copy onto
 * an existing target goes through createTempFilePath, which reserves an empty sibling, then fills
 * that sibling, then calls placeTemporary. The checksum copy hashes the chunks as it writes them,
 * and the folder move falls back to moving children one by one.
 */
#include "filesystem/io/FileCopy.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "base/storage/StreamCopy.h"
#include "base/url/URLEncoding.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/StrongChecksumStream.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.filesystem.filecopy");

bool isLocal(URLNode node) { return node.schema() == "file"; }

std::filesystem::path diskPath(URLNode node) { return diskPathOf(node.url()); }

bool removeItem(URLNode node) { return lookupStorageNode(node.url()).remove(); }

// Runs a second job beside the calling task; joined before leaving.
class SideTask {
public:
    // Outside a task the job runs to its end right here, so finish() then just reports its
    // failure. The started task captures this, which is why the object can't be copied.
    template <class F>
    explicit SideTask(F&& job)
    {
        if (!inTask()) {
            run(job);
            return;
        }
        m_task = runTask([this, job = std::forward<F>(job)]() mutable { run(job); });
    }
    // When the code beside the job throws, unwinding waits here, because the job may still be
    // reading buffers and locals of the enclosing scope.
    ~SideTask() { m_task.joinUninterruptible(); }
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // Waits for the job and raises its failure.
    void finish()
    {
        m_task.joinUninterruptible();
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
    }

private:
    template <class F>
    void run(F& job)
    {
        try {
            job();
        } catch (...) {
            m_failure = std::current_exception();
        }
    }

    Task m_task;
    std::exception_ptr m_failure;
};

// Copies through the storage handlers into a file that is created or truncated.
void streamCopyInto(URLNode source, URLNode target, bool removeTargetOnFailure)
{
    StorageNode sourceNode = lookupFileNode(source.url());
    FileStream input = sourceNode.open(FileMode::read, IOPriority{0});
    if (!input.isOpen())
        throw std::runtime_error("Failed to open source file");
    FileStream output = createFile(target.url()).open(FileMode::createTrunc, IOPriority{0});
    if (!output.isOpen())
        throw std::runtime_error("Failed to create destination file");
    try {
        copyStreamConcurrent(input, [&output](std::span<const std::byte> chunk) { output.write(chunk); });
        // Finalizing and closing sit inside the try, so a failure in finishing the output also
        // removes the partial file when asked to.
        output.finalize();
        output.close();
    } catch (...) {
        // A second failure while closing is swallowed so that the first one reaches the caller.
        try {
            output.close();
        } catch (...) {
        }
        if (removeTargetOnFailure)
            removeItem(target);
        throw;
    }
    input.close();
    // Comes after closing, since later writes would give the file a new modification time.
    reapplyFileAttributes(source, target);
}

// Puts a finished temporary sibling in place of the target in one rename by
// their handler. A handler that cannot rename fails the copy: writing over the
// target instead would empty it before the new content is whole.
void placeTemporary(URLNode temporary, URLNode target)
{
    QUILLO_ASSERT(temporary.schema() == target.schema(), "A temporary file lies beside its target");
    try {
        const StorageHandler* handler = storageHandlerFor(target.schema());
        if (!handler)
            throw std::runtime_error("Unsupported URL schema: " + std::string(target.schema()));
        handler->rename(temporary.url(), target.url());
    } catch (...) {
        // Looked up first: a rename that threw after taking the temporary away leaves nothing to
        // remove or warn about.
        if (lookupStorageNode(temporary.url()) && !removeItem(temporary))
            logger.warn("Failed to remove temporary file {}", temporary.toString());
        throw;
    }
}

void copyFileImpl(URLNode source, URLNode target, bool useTemporaryFile)
{
    // An existing target is never written in place: a failure must leave it whole.
    bool viaTemporary = useTemporaryFile || static_cast<bool>(lookupStorageNode(target.url()));
    URLNode written = viaTemporary ? createTempFilePath(target) : target;
    if (isLocal(source) && isLocal(written)) {
        try {
            runInWorker([&] { copyFileContent(diskPath(source), diskPath(written), viaTemporary); });
        } catch (...) {
            removeItem(written); // ours: a temporary file or a target that did not exist
            throw;
        }
    } else {
        streamCopyInto(source, written, true);
    }
    if (viaTemporary)
        placeTemporary(written, target);
}

// Recursive: creates the target folder, moves the children into it and removes the emptied source
// folder. After a failing child the error is rethrown; children moved earlier stay at the target,
// and the source folder is kept with the rest.
void moveFolderContent(const StorageNode& directory, URLNode target)
{
    createDirectory(target.url(), false);
    std::exception_ptr failure;
    directory.enumerateChildren([&](const StorageNode& child) {
        try {
            URLNode childNode = urlNode(child.url());
            URLNode childTarget = getChild(target, childNode.encodedName());
            if (child.isDirectory())
                moveFolderContent(child, childTarget);
            else
                moveFile(childNode, childTarget, true);
            return true;
        } catch (...) {
            // Failures are carried out of the callback in a variable and raised once
            // enumerateChildren has returned.
            failure = std::current_exception();
            return false;
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    // The content is at the target by now, so a leftover folder gives a warning, not a failed
    // move.
    if (!directory.remove())
        logger.warn("Failed to remove folder {} after moving its content", directory.url().toString());
}

} // namespace

void moveFile(URLNode source, URLNode target, bool useTemporaryFile)
{
    if (isLocal(source) && isLocal(target)) {
        // errno belongs to the thread that made the call, so the worker returns it as the job's
        // result.
        int error = runInWorker([&] {
            std::filesystem::path from = diskPath(source);
            std::filesystem::path to = diskPath(target);
            if (::rename(from.c_str(), to.c_str()) != 0)
                return errno;
            syncDirectory(to.parent_path());
            return 0;
        });
        if (error == 0)
            return;
        // EXDEV alone leads to a copy; other errors, such as a missing source or refused access,
        // are raised as they are.
        if (error != EXDEV)
            throwSystemError("Failed to move " + source.toString() + " to " + target.toString(), error);
        // Another file system: copy, then remove the source.
        copyFileImpl(source, target, true);
        if (!removeItem(source))
            throw std::runtime_error("Failed to remove source file after copy");
        return;
    }
    copyFileImpl(source, target, useTemporaryFile);
    if (!removeItem(source))
        throw std::runtime_error("Failed to remove source file after copy");
}

void copyFile(URLNode source, URLNode target, bool useTemporaryFile)
{
    copyFileImpl(source, target, useTemporaryFile);
}

void moveFileLocked(URLLock& lock, URLNode source, URLNode target, bool useTemporaryFile)
{
    lock.ensureWriteLocked(source);
    // The target's folder is checked rather than the target, since the temporary sibling and the
    // rename change entries of that folder.
    lock.ensureWriteLocked(target.parent());
    moveFile(source, target, useTemporaryFile);
}

void copyFileLocked(URLLock& lock, URLNode source, URLNode target, bool useTemporaryFile)
{
    lock.ensureReadLocked(source);
    lock.ensureWriteLocked(target.parent());
    copyFile(source, target, useTemporaryFile);
}

void moveFolderLocked(URLLock& lock, URLNode source, URLNode target)
{
    // Returns before the lock checks, so a move onto itself needs no lock.
    if (source == target)
        return;
    // Both directions are barred: the fallback would recurse into the folder it is filling, or
    // merge a folder into its own parent.
    QUILLO_ASSERT(!source.isAncestorOf(target) && !target.isAncestorOf(source),
                  "Attempt to move a folder into itself or its own parent");
    lock.ensureWriteLocked(source);
    lock.ensureWriteLocked(target.parent());
    try {
        moveFile(source, target, false);
        return;
    } catch (const InterruptedException&) {
        // An interruption must end the move, not start the longer fallback.
        throw;
    } catch (const std::exception& e) {
        logger.debug("Renaming folder {} failed, moving its content: {}", source.toString(), e.what());
    }
    StorageNode directory = lookupDirectoryNode(source.url());
    if (!directory)
        throw std::runtime_error("Failed to find folder " + source.toString());
    moveFolderContent(directory, target);
}

void moveFileWithChecksum(URLNode source, URLNode target, StrongChecksum& checksum, bool useTemporaryFile)
{
    // Cleared first, so a caller that catches an error doesn't see an old checksum.
    checksum.fill(0);
    bool moved = false;
    try {
        moveFile(source, target, true);
        // Set between the two steps so the handler can tell a failed move, where a copy is worth
        // trying, from a failed checksum.
        moved = true;
        checksum = calculateChecksum(target.url(), IOPriority{0});
        return;
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& e) {
        if (moved) {
            // The source is gone: a copy could only fail. Report the move as done.
            throw ChecksumAfterMoveError("Moved " + source.toString() + " to " + target.toString() +
                                         ", but failed to compute its checksum: " + e.what());
        }
        logger.diagnostic("Couldn't move file {} to {}: {}", source.toString(), target.toString(), e.what());
        logger.diagnostic("Attempting copy+delete instead...");
    }
    copyFileWithChecksum(source, target, checksum, useTemporaryFile);
    removeItem(source);
}

void copyFileWithChecksum(URLNode source, URLNode target, StrongChecksum& checksum, bool useTemporaryFile)
{
    checksum.fill(0);
    bool viaTemporary = useTemporaryFile || static_cast<bool>(lookupStorageNode(target.url()));
    URLNode written = viaTemporary ? createTempFilePath(target) : target;
    StrongChecksumStream hasher = createStrongChecksumStream();

    FileStream input = lookupFileNode(source.url()).open(FileMode::read, IOPriority{0});
    if (!input.isOpen()) {
        // createTempFilePath has already created the file, so even a failed open must clean it up.
        // Without a temporary, nothing has been written yet.
        if (viaTemporary)
            removeItem(written);
        throw std::runtime_error("Failed to open " + source.toString() + " for reading");
    }
    FileStream output = createFile(written.url()).open(FileMode::createTrunc, IOPriority{0});
    if (!output.isOpen()) {
        if (viaTemporary)
            removeItem(written);
        throw std::runtime_error("Failed to create temporary file " + written.toString() + " for writing");
    }

    std::uint64_t copied = 0;
    try {
        std::uint64_t size = input.size();
        // Sets the expected length up front. If the source reported 10000 bytes and 9000 were
        // copied, the truncate after the loop cuts the surplus 1000.
        output.truncate(size);
        copied = copyStreamConcurrent(input, [&](std::span<const std::byte> chunk) {
            // Hashing and writing share the same chunk at the same time. finish() ends the hash
            // job before the callback returns, so the chunks enter the digest in order and no job
            // outlives its chunk.
            SideTask hashing([&] { hasher.write(chunk); });
            output.write(chunk);
            hashing.finish();
        });
        if (copied != size)
            output.truncate(copied); // the source changed while it was read
        output.flush();
        if (viaTemporary)
            output.finalize();
        output.close();
    } catch (...) {
        try {
            output.close();
        } catch (...) {
        }
        if (!removeItem(written))
            logger.warn("Failed to remove temporary file after copy failure: {}", written.toString());
        throw;
    }
    input.close();
    // Reached only when the output has been written and closed; a failed copy leaves the caller's
    // checksum at zero.
    hasher.finalize();
    checksum = hasher.checksum();
    QUILLO_ASSERT((copied == 0) == (checksum == emptyStrongChecksum()),
                  "Invalid checksum computed in copyFileWithChecksumLocked");
    // Done before the rename, so readers of the target name don't meet the time of the copy first.
    reapplyFileAttributes(source, written);
    if (viaTemporary)
        placeTemporary(written, target);
}

URLNode createTempFilePath(URLNode target, const std::function<bool(URLNode)>& taken)
{
    URLNode parent = target.parent();
    std::string name = target.path().lastName();
    bool local = isLocal(target);
    std::filesystem::path directory;
    if (local)
        directory = runInWorker([&] { return diskPath(parent); });
    for (int n = 0; n < maxTemporarySiblings; ++n) {
        std::string candidateName = temporarySiblingName(name, n);
        URLNode candidate = getChild(parent, encodePathSegment(candidateName));
        if (taken && taken(candidate))
            continue;
        if (local) {
            // Exclusive creation: the name is ours only if nothing was there.
            if (runInWorker([&] { return createFileExclusive(directory / candidateName); }))
                return candidate;
            continue;
        }
        if (lookupFileNode(candidate.url()))
            continue;
        FileStream stream = createFile(candidate.url()).open(FileMode::createTrunc, IOPriority{0});
        if (!stream.isOpen())
            throw std::runtime_error("Failed to create temporary file " + candidate.toString());
        // Closed at once: the empty file just holds the name until the copy reopens it.
        stream.close();
        return candidate;
    }
    throw std::runtime_error("Failed to find a suitable temporary file name for " + target.toString());
}

void reapplyFileAttributes(URLNode source, URLNode target)
{
    if (!isLocal(target))
        return;
    // Only text crosses to the worker: URL nodes belong to this thread.
    std::string sourceText = source.toString();
    std::string targetText = target.toString();
    runInWorker([sourceText, targetText] {
        // Starts as the URL text so that the log has a name to show even when resolving the disk
        // path fails.
        std::string shownTarget = targetText;
        std::filesystem::path targetPath;
        FileTime modified;
        try {
            StorageNode node = lookupStorageNode(URL::parse(sourceText));
            if (!node)
                throw std::runtime_error("Failed to locate file " + sourceText);
            modified = node.info().timeModified;
            targetPath = diskPathOf(URL::parse(targetText));
            shownTarget = targetPath.string();
        } catch (const std::exception& e) {
            logger.error("Failed to restore file attributes to '{}' after copy: {}", shownTarget, e.what());
            throw std::runtime_error("Failed to reapply file attributes");
        }
        // The result is dropped: a time that can't be set doesn't fail the copy, whereas a source
        // that can't be found does.
        setModificationTime(targetPath, modified);
    });
}

bool setModificationTime(const std::filesystem::path& target, FileTime modified)
{
    const struct timespec time = toTimespec(modified);
    // utimensat takes the access time first, then the modification time; both get the same value.
    const struct timespec times[2] = {time, time};
    constexpr int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (::utimensat(AT_FDCWD, target.c_str(), times, 0) == 0)
            return true;
        logger.diagnostic("Retrying failed operation '{}': {}", "setTimes", std::system_category().message(errno));
        // No pause follows the last attempt, so three failures cost two waits, 500 ms, of the
        // blocked thread.
        if (attempt < attempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

} // namespace quillo
