#pragma once
// A fresh folder under the temporary directory for a benchmark's files,
// removed with everything in it when the program ends.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillo::bench {

class ScratchFolder {
public:
    // name: a word for the folder's name ("quillo-bench-<name>-XXXXXX").
    explicit ScratchFolder(const std::string& name)
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("quillo-bench-" + name + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("Failed to create a temporary folder");
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace quillo::bench
