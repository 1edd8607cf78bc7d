#pragma once
// Temporary files of the remote-file cache. They hold other devices' files,
// so they live in a private folder (mode 0700) and are created exclusively
// with mode 0600. All calls block (on a local file).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>

namespace quillo {

// One open temporary file, read and written at explicit offsets.
class CacheTempFile {
public:
    CacheTempFile() = default;
    CacheTempFile(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    ~CacheTempFile();
    CacheTempFile(CacheTempFile&& other) noexcept;
    CacheTempFile& operator=(CacheTempFile&& other) noexcept;
    CacheTempFile(const CacheTempFile&) = delete;
    CacheTempFile& operator=(const CacheTempFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    const std::filesystem::path& path() const { return m_path; }

    // Writes every byte; throws on failure.
    void write(std::uint64_t offset, std::span<const std::byte> bytes);
    // Fills the whole buffer; throws on failure and at the end of the file.
    void read(std::uint64_t offset, std::span<std::byte> buffer) const;
    // The file is closed afterwards even when this throws.
    void close();
    // Removes the file if it still exists; false when that failed.
    bool remove() const;

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};

// A private folder below the system's temporary folder, made on first use
// and removed with its contents when this goes. Thread-safe.
class CacheFolder {
public:
    explicit CacheFolder(std::string prefix) : m_prefix(std::move(prefix)) {}
    ~CacheFolder();
    CacheFolder(const CacheFolder&) = delete;
    CacheFolder& operator=(const CacheFolder&) = delete;

    // A new empty file with a unique name; throws when it cannot be made.
    CacheTempFile createFile();
    // Empty until the first file was made.
    std::filesystem::path path() const;
    // Removes the folder with its files; open files read and write on. A
    // later file makes a new folder.
    void remove();

private:
    std::string m_prefix;
    mutable std::mutex m_mutex;
    std::filesystem::path m_path;
};

} // namespace quillo
