#pragma once
// A whole file mapped read-only into memory. Opening and closing block:
// do both on a worker thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace quillo {

class MappedFile {
public:
    // Throws std::system_error when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace quillo
