/*
 * Creates, reads, writes and deletes temporary files on local disk through POSIX calls.
 * CacheFolder makes its folder lazily under a mutex and hands out CacheTempFile objects, each the
 * sole owner of one descriptor, with -1 meaning closed. Closing and deleting are separate steps: a
 * CacheTempFile's destructor only closes, and the file stays on disk until its remove or the
 * folder's remove runs.
 */
#include "filesystem/remote/CacheTempFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo {
namespace {

std::runtime_error systemError(const std::string& what, const std::filesystem::path& path, int error)
{
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// mkdtemp and mkstemp fill in the X's of a writable template.
std::vector<char> templateOf(const std::filesystem::path& path)
{
    // The copy is needed because mkdtemp and mkostemp write the final name into the buffer, and
    // the added NUL ends it for them.
    const std::string& text = path.native();
    std::vector<char> result(text.begin(), text.end());
    result.push_back('\0');
    return result;
}

} // namespace

CacheTempFile::~CacheTempFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CacheTempFile::CacheTempFile(CacheTempFile&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path))
{
    // Leaves the source closed; otherwise both destructors would close the same descriptor number,
    // which might by then belong to another file.
    other.m_fd = -1;
}

CacheTempFile& CacheTempFile::operator=(CacheTempFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

void CacheTempFile::write(std::uint64_t offset, std::span<const std::byte> bytes)
{
    if (m_fd < 0)
        throw std::runtime_error("Cache file is closed");
    // pwrite may write less than asked, so the loop goes on with the rest: after 60 of 100 bytes,
    // 40 remain at offset + 60. A signal before anything was written just repeats the call.
    while (!bytes.empty()) {
        ssize_t count = ::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw systemError("Failed to write cache file", m_path, errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(count));
        offset += static_cast<std::uint64_t>(count);
    }
}

void CacheTempFile::read(std::uint64_t offset, std::span<std::byte> buffer) const
{
    if (m_fd < 0)
        throw std::runtime_error("Cache file is closed");
    while (!buffer.empty()) {
        ssize_t count = ::pread(m_fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw systemError("Failed to read cache file", m_path, errno);
        }
        // pread returns 0 at the end of the file; without this test the loop would never finish.
        if (count == 0)
            throw std::runtime_error("Cache file " + m_path.string() + " ends before the bytes asked for");
        buffer = buffer.subspan(static_cast<std::size_t>(count));
        offset += static_cast<std::uint64_t>(count);
    }
}

void CacheTempFile::close()
{
    if (m_fd < 0)
        return;
    int fd = m_fd;
    // Forgotten before the call, so a throw cannot lead the destructor to close the number again.
    // EINTR is not an error here, since Linux has released the descriptor by then.
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        throw systemError("Failed to close cache file", m_path, errno);
}

bool CacheTempFile::remove() const
{
    if (m_path.empty())
        return true;
    // A file that is already gone counts as removed, so calling this twice is harmless.
    return ::unlink(m_path.c_str()) == 0 || errno == ENOENT;
}

CacheFolder::~CacheFolder() { remove(); }

void CacheFolder::remove()
{
    std::lock_guard lock(m_mutex);
    if (m_path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    // An empty path is the mark for "no folder", which makes the next createFile start a new one.
    m_path.clear();
}

CacheTempFile CacheFolder::createFile()
{
    std::filesystem::path folder;
    {
        // Held only while the folder is looked up or made, so two first calls cannot create two
        // folders. The file itself needs no lock, as mkostemp finds a unique name.
        std::lock_guard lock(m_mutex);
        if (m_path.empty()) {
            // mkdtemp makes a new folder of mode 0700 that nobody else can use.
            auto name = templateOf(std::filesystem::temp_directory_path() / (m_prefix + "XXXXXX"));
            if (!::mkdtemp(name.data()))
                throw systemError("Failed to create cache folder", name.data(), errno);
            m_path = name.data();
        }
        folder = m_path;
    }
    // mkostemp creates the file exclusively (O_EXCL) with mode 0600.
    auto name = templateOf(folder / "cached-XXXXXX");
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw systemError("Failed to create cache file", name.data(), errno);
    return CacheTempFile(fd, name.data());
}

std::filesystem::path CacheFolder::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

} // namespace quillo
