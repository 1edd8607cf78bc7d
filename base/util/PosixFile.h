#pragma once
// Plain POSIX file access for the utilities of this folder: an append-only
// file and the safe replacement of a file's content.
#include <filesystem>
#include <string_view>

namespace quillo::posixfile {

// A file opened for writing at its end, created when missing.
class AppendFile {
public:
    // Throws std::runtime_error when the file cannot be opened or created.
    explicit AppendFile(std::filesystem::path path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // Appends every byte or throws.
    void write(std::string_view bytes);
    // Appends the bytes as one unit: when writing fails, the file is cut back
    // to its earlier length before the failure is thrown.
    void writeWhole(std::string_view bytes);
    // Waits until the content is on the disk; throws on failure.
    void sync();

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

// Replaces the file's content: writes a hidden temporary sibling, syncs it,
// renames it over the target and syncs the folder. A failure removes the
// temporary file and leaves the target as it was.
void replaceFile(const std::filesystem::path& target, std::string_view content);

} // namespace quillo::posixfile
