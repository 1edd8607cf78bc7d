#pragma once
// A file opened for reading, closed when it goes; its failures name the file.
#include <cstddef>
#include <filesystem>
#include <stdexcept>

namespace quillo {

class ReadOnlyFile {
public:
    // Throws std::runtime_error ("Cannot read '…': …") when it cannot be
    // opened. `openFlags` are added to O_RDONLY | O_CLOEXEC.
    explicit ReadOnlyFile(const std::filesystem::path& file, int openFlags = 0);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    int descriptor() const { return m_fd; }
    // Up to count bytes into "into"; 0 at the end. Throws as the constructor does.
    std::size_t read(char* into, std::size_t count);
    std::runtime_error failure(int error) const;

private:
    std::filesystem::path m_file;
    int m_fd = -1;
};

// The failure "Cannot read '…': " and the system's text of the error.
std::runtime_error readFailure(const std::filesystem::path& file, int error);

} // namespace quillo
