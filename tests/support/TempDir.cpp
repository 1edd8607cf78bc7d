/*
 * Makes uniquely named folders and deletes them with their contents on destruction. A TempDirRoot
 * publishes its folder in an environment variable, which child processes inherit, and a TempDir
 * made while that variable is set lands below it. The root therefore has to outlive the TempDirs
 * that rely on it.
 */
#include "support/TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace quillo::test {

namespace {

constexpr const char* rootVariable = "QUILLO_TEST_TEMP_ROOT";

std::filesystem::path makeFreshFolder(const std::filesystem::path& base)
{
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the same
    // string then holds the real name.
    std::string pattern = (base / "quillo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Failed to create a temporary folder");
    return pattern;
}

std::filesystem::path tempBase()
{
    const char* root = std::getenv(rootVariable);
    return root && *root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
}

} // namespace

TempDirRoot::TempDirRoot()
{
    const char* root = std::getenv(rootVariable);
    if (root && *root)
        return;
    m_path = makeFreshFolder(std::filesystem::temp_directory_path());
    ::setenv(rootVariable, m_path.c_str(), 1);
}

TempDirRoot::~TempDirRoot()
{
    // An empty path marks a root that found the variable already set; folder and variable then
    // belong to whoever set them.
    if (m_path.empty())
        return;
    ::unsetenv(rootVariable);
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

TempDir::TempDir() : m_path(makeFreshFolder(tempBase())) {}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal without throwing, which would end the
    // process in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const
{
    auto file = m_path / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    if (!out)
        throw std::runtime_error("Failed to write " + file.string());
    return file;
}

std::string readNative(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> listFiles(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quillo::test
