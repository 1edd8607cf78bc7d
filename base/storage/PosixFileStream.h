#pragma once
// A file descriptor as a random-access stream. Every call blocks; the "file"
// handler runs them on worker threads.
#include <filesystem>
#include <optional>

#include "base/storage/FileMode.h"
#include "base/storage/FileStream.h"

namespace quillo {

class PosixFileStream final : public RandomAccessStream {
public:
    // Not open when the path cannot be opened in the mode or is a folder.
    PosixFileStream(const std::filesystem::path& path, FileMode mode);
    ~PosixFileStream() override;

    bool isOpen() const override { return m_fd >= 0; }
    bool readable() const override { return m_mode != FileMode::append; }
    bool writable() const override { return m_mode != FileMode::read; }
    std::size_t read(std::span<std::byte> buffer) override;
    void write(std::span<const std::byte> bytes) override;
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::uint64_t tell() const override { return m_position; }
    std::uint64_t size() const override;
    void truncate(std::uint64_t length) override;
    void flush() override {}
    void finalize() override;
    void close() override;
    int nativeDescriptor() const override { return m_fd; }

    // The error of a failed open.
    int openError() const { return m_openError; }

private:
    int m_fd = -1;
    int m_openError = 0;
    FileMode m_mode;
    std::uint64_t m_position = 0;
};

} // namespace quillo
