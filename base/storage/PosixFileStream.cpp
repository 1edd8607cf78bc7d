/*
 * Wraps a POSIX descriptor whose read and write place is kept in m_position, not in the kernel,
 * except when appending. The constructor reports failure through openError() instead of throwing;
 * later system errors throw, apart from EINTR, which is retried or ignored. One object keeps one
 * unguarded position, so calls on it must not overlap.
 */
#include "base/storage/PosixFileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/storage/NativeFiles.h"

namespace quillo {

PosixFileStream::PosixFileStream(const std::filesystem::path& path, FileMode mode) : m_mode(mode)
{
    int fd = ::open(path.c_str(), openFlagsOf(mode) | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_openError = errno;
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        m_openError = EISDIR;
        ::close(fd);
        return;
    }
    // Stored only after the checks have passed, so isOpen() stays false on each early return and
    // the destructor has nothing to close.
    m_fd = fd;
    // Appending starts at the present end, so tell() counts from there: 100 for a file of 100
    // bytes.
    if (mode == FileMode::append)
        m_position = static_cast<std::uint64_t>(st.st_size);
}

PosixFileStream::~PosixFileStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::size_t PosixFileStream::read(std::span<std::byte> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread leaves the descriptor's own offset alone, which is why seek() only has to set
        // m_position.
        ssize_t count = ::pread(m_fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(m_position));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("Failed to read file", errno);
        }
        // End of file. The caller gets what was read so far, so a result shorter than the buffer
        // means the end was met.
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
        m_position += static_cast<std::uint64_t>(count);
    }
    return done;
}

void PosixFileStream::write(std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        // Appending uses plain write and ignores m_position, so a seek() changes what tell()
        // reports but not where the bytes land.
        ssize_t count = m_mode == FileMode::append
                            ? ::write(m_fd, bytes.data(), bytes.size())
                            : ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(m_position));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("Failed to write file", errno);
        }
        // The system may take only part of the data: if 4 of 10 bytes were written, the loop goes
        // on with the other 6, 4 bytes further on.
        bytes = bytes.subspan(static_cast<std::size_t>(count));
        m_position += static_cast<std::uint64_t>(count);
    }
}

std::uint64_t PosixFileStream::size() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        throwSystemError("Failed to read file size", errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void PosixFileStream::truncate(std::uint64_t length)
{
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        throwSystemError("Failed to set file length", errno);
}

void PosixFileStream::finalize() { syncDescriptor(m_fd); }

void PosixFileStream::close()
{
    if (m_fd < 0)
        return;
    // The member is cleared before closing, so neither a second call nor the destructor closes the
    // number again after the system has given it to another file.
    int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throwSystemError("Failed to close file", errno);
}

} // namespace quillo
