/*
 * Wraps a file descriptor opened for reading and turns system errors into exceptions that name the
 * file.
 */
#include "core/bytes/ReadOnlyFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillo {

ReadOnlyFile::ReadOnlyFile(const std::filesystem::path& file, int openFlags) : m_file(file)
{
    // A signal can interrupt open before it completes, which is no failure of the file, so it is
    // tried again.
    do {
        m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | openFlags);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0)
        throw failure(errno);
}

ReadOnlyFile::~ReadOnlyFile() { ::close(m_fd); }

// Returns 0 at the end of the file and may deliver fewer bytes than asked for, so callers must
// loop to fill a buffer.
std::size_t ReadOnlyFile::read(char* into, std::size_t count)
{
    for (;;) {
        const ssize_t got = ::read(m_fd, into, count);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            throw failure(errno);
    }
}

std::runtime_error ReadOnlyFile::failure(int error) const { return readFailure(m_file, error); }

std::runtime_error readFailure(const std::filesystem::path& file, int error)
{
    return std::runtime_error(fmt::format("Cannot read '{}': {}", file.string(), std::strerror(error)));
}

} // namespace quillo
