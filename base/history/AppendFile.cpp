/*
 * Owns a POSIX descriptor from construction to destruction, with each write landing at the file's
 * current end. Opening and writing resume after a signal interrupts them, while other failures
 * become exceptions carrying the path and the system's error text. Written bytes may still sit in
 * system caches until sync returns.
 */
#include "base/history/AppendFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillo::posixfile {
namespace {

// Takes the error number by value, so calls made while the message is built cannot change it.
std::runtime_error failure(std::string_view what, const std::filesystem::path& path, int error)
{
    return std::runtime_error(fmt::format("{} '{}': {}", what, path.string(), std::strerror(error)));
}

int openRetrying(const std::filesystem::path& path, int flags, mode_t mode = 0644)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes every byte; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may accept only part: if 4 of 10 bytes go out, the next round sends the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace

AppendFile::AppendFile(std::filesystem::path path) : m_path(std::move(path))
{
    m_fd = openRetrying(m_path, O_WRONLY | O_CREAT | O_APPEND);
    if (m_fd < 0)
        throw failure("Cannot open", m_path, errno);
}

AppendFile::~AppendFile() { closeQuietly(m_fd); }

void AppendFile::write(std::string_view bytes)
{
    if (!writeAll(m_fd, bytes))
        throw failure("Cannot write", m_path, errno);
}

void AppendFile::writeWhole(std::string_view bytes)
{
    struct stat before {};
    if (::fstat(m_fd, &before) != 0)
        throw failure("Cannot write", m_path, errno);
    if (!writeAll(m_fd, bytes)) {
        // Saved before ftruncate, which may overwrite errno, so the exception reports the write's
        // own error.
        const int error = errno;
        [[maybe_unused]] const int ignored = ::ftruncate(m_fd, before.st_size);
        throw failure("Cannot write", m_path, error);
    }
}

void AppendFile::sync()
{
    if (::fsync(m_fd) != 0)
        throw failure("Cannot sync", m_path, errno);
}

} // namespace quillo::posixfile
