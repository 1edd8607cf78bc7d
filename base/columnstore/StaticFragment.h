#pragma once
// One fragment file of a column store: the static area (per column a block
// of one entry per row) followed by the dynamic area holding the bytes of
// variable-size values.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/columnstore/CachedFile.h"

namespace quillo::columnstore {

// Where a variable-size value lies, relative to the dynamic area.
struct DynamicEntry {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;

    bool operator==(const DynamicEntry&) const = default;
};
static_assert(sizeof(DynamicEntry) == 8);

// The bytes each fragment may keep in cache blocks before writing them back
// (16 MiB unless set; tests of write-back under crashes set less).
void setFragmentCacheLimit(std::size_t bytes);
std::size_t fragmentCacheLimit();

class StaticFragment {
public:
    struct Column {
        std::uint64_t offset = 0;
        std::uint32_t entrySize = 0; // 0: variable size, 8-byte entries
    };

    // Opens an existing fragment file. Throws "Fragment %s is too small
    // (%s, should be %s)." when it is shorter than its static area.
    static std::unique_ptr<StaticFragment> open(const std::filesystem::path& path, std::uint32_t capacity,
                                                const std::vector<std::uint32_t>& elementSizes);
    // Makes a new zero-filled (sparse) fragment file.
    static std::unique_ptr<StaticFragment> create(const std::filesystem::path& path, std::uint32_t capacity,
                                                  const std::vector<std::uint32_t>& elementSizes, bool allowOverwrite);
    // The static area's size for a layout.
    static std::uint64_t staticSize(std::uint32_t capacity, const std::vector<std::uint32_t>& elementSizes);

    ~StaticFragment();
    StaticFragment(const StaticFragment&) = delete;
    StaticFragment& operator=(const StaticFragment&) = delete;

    const std::filesystem::path& path() const { return m_file.path(); }
    std::uint32_t capacity() const { return m_capacity; }
    std::uint64_t dynamicOffset() const { return m_dynamicOffset; }
    std::uint64_t fileSize() const { return m_file.size(); }
    const std::vector<Column>& columns() const { return m_columns; }
    CachedFile& file() { return m_file; }

    // Fixed-size elements of consecutive slots.
    void readFixed(std::size_t column, std::uint64_t slot, void* destination, std::size_t count = 1);
    void writeFixed(std::size_t column, std::uint64_t slot, const void* source, std::size_t count = 1);

    DynamicEntry readEntry(std::size_t column, std::uint64_t slot);
    void readEntries(std::size_t column, std::uint64_t slot, DynamicEntry* destination, std::size_t count);
    void writeEntry(std::size_t column, std::uint64_t slot, DynamicEntry entry);
    // Throws when the entry points past the end of the file.
    void checkEntry(DynamicEntry entry) const;
    // The entry's bytes, read into the caller's buffer of entry.length bytes.
    void readDynamic(DynamicEntry entry, void* destination);
    // Stores a value: in place when the old value was at least as long,
    // appended otherwise. Returns the new entry.
    DynamicEntry writeValue(std::size_t column, std::uint64_t slot, std::string_view bytes);
    DynamicEntry appendDynamic(std::string_view bytes);
    DynamicEntry writeDynamicAt(std::uint32_t offset, std::string_view bytes);

    void flush() { m_file.writeBack(); }
    void sync() { m_file.sync(); }
    // Writes back; a failure is logged, never thrown.
    void close();
    // Drops cached changes and closes the file.
    void discard() { m_file.discard(); }

private:
    StaticFragment(int fd, const std::filesystem::path& path, std::uint32_t capacity,
                   const std::vector<std::uint32_t>& elementSizes);

    std::uint64_t entryPosition(std::size_t column, std::uint64_t slot, std::uint32_t size) const;

    CachedFile m_file;
    std::uint32_t m_capacity;
    std::vector<Column> m_columns;
    std::uint64_t m_dynamicOffset = 0;
};

} // namespace quillo::columnstore
