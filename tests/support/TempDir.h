#pragma once
// A fresh folder below the system's temporary folder (or the root of the
// test run), removed with its contents.
#include <filesystem>
#include <string>
#include <vector>

namespace quillo::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    // Writes a file below the folder, creating parent folders.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

// Holds the folders of every TempDir made in this process and in the
// processes it starts (such as the re-run of a death test, which dies before
// its TempDir can go), and removes them when it goes. Where a root is set
// already, by a parent process, this one does nothing.
class TempDirRoot {
public:
    TempDirRoot();
    ~TempDirRoot();
    TempDirRoot(const TempDirRoot&) = delete;
    TempDirRoot& operator=(const TempDirRoot&) = delete;

private:
    std::filesystem::path m_path;
};

// The whole content of a file; empty when it cannot be read.
std::string readNative(const std::filesystem::path& path);

// The names of a folder's entries, sorted.
std::vector<std::string> listFiles(const std::filesystem::path& dir);

} // namespace quillo::test
