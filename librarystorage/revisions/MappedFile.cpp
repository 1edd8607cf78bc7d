/*
 * Opens a regular file, maps its bytes privately for reading and unmaps them on destruction; spans
 * taken from it must not outlive the object.
 */
#include "librarystorage/revisions/MappedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "base/storage/NativeFiles.h"

namespace quillo {

MappedFile::MappedFile(const std::filesystem::path& path)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throwSystemError("Failed to open " + path.string(), errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        throwSystemError("Failed to read file information of " + path.string(), errno);
    // A directory can be opened read-only without error, so the type is checked here.
    if (!S_ISREG(info.st_mode))
        throwSystemError("Cannot map " + path.string(), EINVAL);
    m_size = static_cast<std::size_t>(info.st_size);
    // mmap fails with EINVAL for length zero; m_data stays null, which also tells the destructor
    // to skip munmap.
    if (m_size == 0)
        return; // nothing to map; an empty span
    void* data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (data == MAP_FAILED)
        throwSystemError("Failed to map " + path.string(), errno);
    m_data = static_cast<const std::uint8_t*>(data);
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<std::uint8_t*>(m_data), m_size);
}

} // namespace quillo
