#include "librarystorage/import/FileTransfer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/storage/FileStream.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "filesystem/checksum/StrongChecksumStream.h"

namespace quillo {
namespace {

constexpr std::size_t chunkSize = 1 << 20;

// Gives `from` the name `to` unless `to` exists. EEXIST when it does;
// other errors as errno.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link fails on an existing name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

} // namespace

StagedCopy stageCopy(const URL& source, const std::filesystem::path& target, bool durable)
{
    const StorageNode node = lookupFileNode(source);
    if (!node)
        throw std::runtime_error("File not found: " + source.toString());
    FileStream input = node.readStream();
    if (!input.isOpen())
        throw std::runtime_error("Failed to open " + source.toString());
    TemporaryFile temporary = createTemporarySibling(target);
    Descriptor output(temporary.fd);
    StagedCopy staged{temporary.path, {}};
    try {
        StrongChecksumStream hash = createStrongChecksumStream();
        std::vector<std::byte> buffer(chunkSize);
        for (;;) {
            const std::size_t count = input.read(buffer);
            if (count == 0)
                break;
            hash.write(std::span(buffer.data(), count));
            writeAll(output.get(), std::string_view(reinterpret_cast<const char*>(buffer.data()), count));
        }
        hash.finalize();
        staged.checksum = hash.checksum();
        if (durable)
            syncDescriptor(output.get());
        output.close();
    } catch (...) {
        removeQuietly(temporary.path);
        throw;
    }
    return staged;
}

PlaceResult placeStagedCopy(const StagedCopy& copy, const std::filesystem::path& target, bool durable)
{
    const int error = renameNoReplace(copy.temporary, target);
    if (error == 0) {
        if (durable)
            syncDirectory(target.parent_path());
        return PlaceResult::placed;
    }
    if (error != EEXIST)
        throwSystemError("Failed to place " + target.string(), error);
    if (fileChecksum(target) != copy.checksum)
        return PlaceResult::occupied;
    if (durable)
        syncPath(target);
    removeQuietly(copy.temporary);
    return PlaceResult::sameContent;
}

MoveResult renameWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target, bool durable)
{
    const int error = renameNoReplace(source, target);
    if (error == EXDEV)
        return MoveResult::otherFileSystem;
    if (error == EEXIST)
        return MoveResult::occupied;
    if (error != 0)
        throwSystemError("Failed to move " + source.string() + " to " + target.string(), error);
    if (!durable)
        return MoveResult::moved;
    syncDirectory(target.parent_path());
    if (source.parent_path() != target.parent_path())
        syncDirectory(source.parent_path());
    return MoveResult::moved;
}

void removeAndSync(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throwSystemError("Failed to remove " + path.string(), errno);
    syncDirectory(path.parent_path());
}

void syncFileSystems(const std::vector<std::filesystem::path>& paths)
{
    std::vector<dev_t> done;
    for (const auto& path : paths) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            continue;
        if (std::find(done.begin(), done.end(), info.st_dev) != done.end())
            continue;
        done.push_back(info.st_dev);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throwSystemError("Failed to open " + path.string(), errno);
        const int result = ::syncfs(fd);
        const int error = errno;
        ::close(fd);
        if (result != 0)
            throwSystemError("Failed to sync " + path.string(), error);
    }
}

void removeQuietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

StrongChecksum fileChecksum(const std::filesystem::path& path)
{
    return calculateChecksumNoThread(URL::fromNativePath(path));
}

} // namespace quillo
