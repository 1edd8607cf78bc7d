/*
 * Brings one file from a peer into place. The stream is written to a temporary file, whose size
 * and checksum are compared with the expected ones. Only then is the lock taken, a file already at
 * the target set aside if asked for, and the temporary moved there. A failure before the move
 * removes the temporary and is passed on to the caller.
 */
#include "librarystorage/sync/TransferFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "base/storage/FileMode.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "base/text/Hex.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/io/FileCopy.h"
#include "filesystem/url/URLLock.h"
#include "librarystorage/sync/SetAside.h"
#include "librarystorage/sync/TransferCopy.h"

namespace quillo::sync {
namespace {

constexpr LogChannel transferLog("bramo.library.sync");

// Both times of a local file; other schemes keep what their handler gives.
void setTransferredFileTimes(URLNode file, FileTime time)
{
    if (file.schema() != "file")
        return;
    const std::string path = file.toNativePath().string();
    const int error = runInWorker([&] {
        const timespec stamp = toTimespec(time);
        const timespec times[2] = {stamp, stamp};
        // errno belongs to the thread that made the call, so it is read in the worker and returned
        // as a value.
        return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
    });
    if (error != 0)
        throw std::runtime_error("Failed to set the times of " + file.toString());
}

void checkTransferredContent(const CopiedContent& copied, URLNode temporary, const TransferTarget& target)
{
    // The size on disk is compared first, so a short write is reported as such and not as wrong
    // data: 1,000 bytes received but 900 stored fails here. The expected size is optional, the
    // checksum is not.
    const std::uint64_t stored = lookupFileNode(temporary.url()).size();
    if (stored != copied.size)
        throw std::runtime_error("Wrote " + std::to_string(stored) + " bytes for " + target.url.toString() +
                                 " but received " + std::to_string(copied.size));
    if (target.size && *target.size != copied.size)
        throw std::runtime_error("Received " + std::to_string(copied.size) + " bytes for " + target.url.toString() +
                                 ", expected " + std::to_string(*target.size));
    if (copied.checksum != target.checksum)
        throw std::runtime_error("The data received for " + target.url.toString() + " has the checksum " +
                                 toHex(copied.checksum) + ", expected " + toHex(target.checksum));
}

void removeTransferTemporary(URLNode temporary)
{
    // Runs while another failure is being handled, so its own errors are logged and not thrown;
    // otherwise they would replace the one the caller needs to see.
    try {
        const StorageNode node = lookupFileNode(temporary.url());
        if (node && !node.remove())
            transferLog.warn("Failed to remove temporary file {}", temporary.toString());
    } catch (const std::exception& e) {
        transferLog.failure(LogLevel::warn, "Failed to remove temporary file " + temporary.toString(), e);
    }
}

} // namespace

void transferFile(const PeerInputStream& input, const TransferTarget& target, const TransferPlacing& placing)
{
    createDirectory(target.url.parent().url(), true);
    const URLNode temporary = createTempFilePath(target.url);
    // Tells the handler below whether the temporary still exists under its own name. If the placed
    // callback throws after the move, the file stays at the target and no cleanup is tried.
    bool moved = false;
    try {
        FileStream output = lookupFileNode(temporary.url()).open(FileMode::createTrunc);
        if (!output.isOpen())
            throw std::runtime_error("Failed to open temporary file " + temporary.toString());
        CopiedContent copied;
        try {
            copied = copyAndHash(input, output);
            output.finalize();
        } catch (...) {
            // Closes the file before the outer handler removes it.
            output.close();
            throw;
        }
        // Closed before the check, which looks up the stored size anew by its URL.
        output.close();
        checkTransferredContent(copied, temporary, target);
        // Taken after the download and the checksum comparison, so a slow peer does not keep
        // others waiting for the lock. It is held until the placed callback has returned.
        URLLock lock = placing.asideTarget ? lockForSetAside(target.url, placing.asideTarget)
                                           : writeLockURLNodes({target.url.parent()});
        setTransferredFileTimes(temporary, target.timeModified);
        // Called under the lock and before the target is touched: if it throws, the file there
        // stays as it was and the temporary is removed.
        if (placing.check)
            placing.check();
        if (placing.asideTarget) {
            // The incoming checksum is in the list either way; the optional one adds a second
            // content that may be replaced.
            if (placing.replaceable)
                setAsideUnlessReplaceable(lock, target.url, {target.checksum, *placing.replaceable},
                                          placing.asideTarget);
            else
                setAsideUnlessReplaceable(lock, target.url, {target.checksum}, placing.asideTarget);
        }
        moveFileLocked(lock, temporary, target.url, true);
        moved = true;
        if (placing.placed)
            placing.placed();
    } catch (...) {
        if (!moved)
            removeTransferTemporary(temporary);
        throw;
    }
}

} // namespace quillo::sync
