#pragma once
// A file written only at its end (logs, history files).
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

} // namespace quillo::posixfile
