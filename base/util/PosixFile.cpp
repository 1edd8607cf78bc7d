#include "base/util/PosixFile.h"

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
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

void syncFolder(const std::filesystem::path& folder)
{
    const int fd = openRetrying(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        throw failure("Cannot open folder", folder, errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        throw failure("Cannot sync folder", folder, error);
}

// Creates the first free hidden temporary sibling: ".name.tmp", then
// ".name.1.tmp" to ".name.999.tmp".
int createTemporarySibling(const std::filesystem::path& target, std::filesystem::path& created)
{
    const std::string name = target.filename().string();
    for (int n = 0; n < 1000; ++n) {
        const std::string tempName = n == 0 ? fmt::format(".{}.tmp", name) : fmt::format(".{}.{}.tmp", name, n);
        std::filesystem::path candidate = target.parent_path() / tempName;
        const int fd = openRetrying(candidate, O_WRONLY | O_CREAT | O_EXCL);
        if (fd >= 0) {
            created = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST)
            throw failure("Cannot create temporary file", candidate, errno);
    }
    throw std::runtime_error(fmt::format("No free temporary file name for '{}'", target.string()));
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

void replaceFile(const std::filesystem::path& target, std::string_view content)
{
    std::filesystem::path temporary;
    const int fd = createTemporarySibling(target, temporary);
    const auto fail = [&](std::string_view what, const std::filesystem::path& path, int error) {
        ::unlink(temporary.c_str());
        return failure(what, path, error);
    };
    if (!writeAll(fd, content) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        throw fail("Cannot write", temporary, error);
    }
    if (::close(fd) != 0)
        throw fail("Cannot write", temporary, errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        throw fail("Cannot replace", target, errno);
    syncFolder(target.parent_path());
}

} // namespace quillo::posixfile
