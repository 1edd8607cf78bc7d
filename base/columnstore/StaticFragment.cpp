/*
 * Stores the rows of one fragment in a file with a fixed layout. Column blocks come first, each
 * with room for the full capacity, and variable-size bytes follow from m_dynamicOffset to the end
 * of the file. A variable-size column holds 8-byte entries that point into that dynamic area, so
 * reading such a value takes two steps: readEntry(), then readDynamic(). Reads and writes go
 * through m_file, which is given the cache limit at construction. Capacity and element sizes are
 * not stored here, so open() must get the same ones as create().
 */
#include "base/columnstore/StaticFragment.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include <fmt/format.h>

#include "base/columnstore/Blocking.h"
#include "base/columnstore/ColumnStoreLog.h"
#include "core/Assert.h"

namespace quillo::columnstore {
namespace {

// Compared with the size before an append, so the last value may carry the file past this limit
// while its offset still fits 32 bits.
constexpr std::uint64_t maxFileSize = std::uint64_t(1) << 32;

// Page-sized blocks: single rows are read at random; whole ranges bypass
// the blocks.
constexpr std::size_t blockSize = 4096;

// Every write-back waits for the journal to reach the disk, so writes wait
// in memory up to this many bytes; as many are cached for reading.
std::atomic<std::size_t> cacheLimit{16 * 1024 * 1024};

} // namespace

// Affects fragments constructed afterwards; the constructor reads the limit once.
void setFragmentCacheLimit(std::size_t bytes)
{
    cacheLimit = bytes;
}

std::size_t fragmentCacheLimit()
{
    return cacheLimit;
}

// Must add up the columns exactly as the constructor does, since create() sizes the file by this
// and the constructor checks it. The cast makes the product 64 bits wide.
std::uint64_t StaticFragment::staticSize(std::uint32_t capacity, const std::vector<std::uint32_t>& elementSizes)
{
    std::uint64_t size = 0;
    for (auto element : elementSizes)
        size += std::uint64_t(capacity) * (element == 0 ? 8 : element);
    return size;
}

// Lays the columns out one after another. With capacity 100 and element sizes 16, 0 and 4 they
// start at 0, 1600 and 2400, and the dynamic area starts at 2800. A longer file is accepted, as
// the rest is dynamic data.
StaticFragment::StaticFragment(int fd, const std::filesystem::path& path, std::uint32_t capacity,
                               const std::vector<std::uint32_t>& elementSizes)
    : m_file(fd, path, blockSize, cacheLimit)
    , m_capacity(capacity)
{
    std::uint64_t offset = 0;
    for (auto element : elementSizes) {
        m_columns.push_back({offset, element});
        offset += std::uint64_t(capacity) * (element == 0 ? 8 : element);
    }
    m_dynamicOffset = offset;
    if (m_file.size() < m_dynamicOffset)
        throw std::runtime_error(fmt::format("Fragment {} is too small ({}, should be {}).", path.string(), m_file.size(), m_dynamicOffset));
}

// After an explicit close the file is no longer open and nothing is left to do here. close()
// catches standard exceptions, which must not leave a destructor.
StaticFragment::~StaticFragment()
{
    if (m_file.isOpen())
        close();
}

std::unique_ptr<StaticFragment> StaticFragment::open(const std::filesystem::path& path, std::uint32_t capacity,
                                                     const std::vector<std::uint32_t>& elementSizes)
{
    Descriptor fd(blocking([&] {
        // Without O_CREAT a missing file is an error here; making one is left to create().
        int opened = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (opened < 0)
            throwSystemError("Failed to open " + path.string(), errno);
        return opened;
    }));
    // The constructor is private, so std::make_unique cannot be used.
    return std::unique_ptr<StaticFragment>(new StaticFragment(fd.release(), path, capacity, elementSizes));
}

std::unique_ptr<StaticFragment> StaticFragment::create(const std::filesystem::path& path, std::uint32_t capacity,
                                                       const std::vector<std::uint32_t>& elementSizes, bool allowOverwrite)
{
    if (nativeEntryExists(path)) {
        if (!allowOverwrite)
            throw std::runtime_error(fmt::format("Fragment {} already exists. Please remove manually.", path.native()));
        columnStoreLog.warn("Fragment {} already exists. Attempting to delete and recreate.", path.string());
        // Removing the name first makes the open below create a new file instead of truncating the
        // old one in place.
        if (::unlink(path.c_str()) != 0)
            throwSystemError("Failed to delete " + path.string(), errno);
    }
    const std::uint64_t size = staticSize(capacity, elementSizes);
    Descriptor fd(blocking([&] {
        int opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (opened < 0)
            throwSystemError("Failed to create " + path.string(), errno);
        return opened;
    }));
    // Sized without writing: the zeros of the static area stay sparse.
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
        throwSystemError("Failed to size " + path.string(), errno);
    struct stat st {};
    QUILLO_ASSERT(::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size, "Resizing the file didn't work!");
    return std::unique_ptr<StaticFragment>(new StaticFragment(fd.release(), path, capacity, elementSizes));
}

// size is what the caller takes the column to hold, 0 for variable-size entries; a mismatch trips
// the assertion. In the layout above, slot 5 of column 1 lies at 1600 + 5 * 8 = 1640. Only the
// first slot of a range is checked here.
std::uint64_t StaticFragment::entryPosition(std::size_t column, std::uint64_t slot, std::uint32_t size) const
{
    QUILLO_ASSERT(column < m_columns.size(), "Column index out of range");
    QUILLO_ASSERT(m_columns[column].entrySize == size, "Column element size mismatch");
    if (slot >= m_capacity)
        throw std::out_of_range("Fragment slot out of range");
    return m_columns[column].offset + slot * (size == 0 ? 8 : size);
}

void StaticFragment::readFixed(std::size_t column, std::uint64_t slot, void* destination, std::size_t count)
{
    QUILLO_ASSERT(column < m_columns.size() && m_columns[column].entrySize != 0, "Not a fixed-size column");
    auto size = m_columns[column].entrySize;
    // Written as a subtraction so that slot + count cannot overflow. A slot beyond the capacity
    // wraps to a huge number and passes, but entryPosition() then rejects it.
    if (count > m_capacity - slot)
        throw std::out_of_range("Fragment slot out of range");
    m_file.read(entryPosition(column, slot, size), destination, count * size);
}

void StaticFragment::writeFixed(std::size_t column, std::uint64_t slot, const void* source, std::size_t count)
{
    QUILLO_ASSERT(column < m_columns.size() && m_columns[column].entrySize != 0, "Not a fixed-size column");
    auto size = m_columns[column].entrySize;
    if (count > m_capacity - slot)
        throw std::out_of_range("Fragment slot out of range");
    m_file.write(entryPosition(column, slot, size), source, count * size);
}

DynamicEntry StaticFragment::readEntry(std::size_t column, std::uint64_t slot)
{
    DynamicEntry entry;
    readEntries(column, slot, &entry, 1);
    return entry;
}

void StaticFragment::readEntries(std::size_t column, std::uint64_t slot, DynamicEntry* destination, std::size_t count)
{
    // Returns before entryPosition(), which would throw for an empty range starting at the
    // capacity.
    if (count == 0)
        return;
    if (count > m_capacity - slot)
        throw std::out_of_range("Fragment slot out of range");
    m_file.read(entryPosition(column, slot, 0), destination, count * sizeof(DynamicEntry));
}

void StaticFragment::writeEntry(std::size_t column, std::uint64_t slot, DynamicEntry entry)
{
    m_file.write(entryPosition(column, slot, 0), &entry, sizeof entry);
}

void StaticFragment::checkEntry(DynamicEntry entry) const
{
    // An empty value owns no bytes, so its offset is not looked at. The sum starts with a 64-bit
    // operand and cannot wrap at 32 bits.
    if (entry.length != 0 && m_dynamicOffset + entry.offset + entry.length > m_file.size())
        throw std::runtime_error(fmt::format("Dynamic entry ({}, {}) points past the end of fragment {}.", entry.offset,
                                             entry.length, path().string()));
}

void StaticFragment::readDynamic(DynamicEntry entry, void* destination)
{
    if (entry.length == 0)
        return;
    checkEntry(entry);
    m_file.read(m_dynamicOffset + entry.offset, destination, entry.length);
}

// Adds the bytes at the end of the file and returns where they lie. No column refers to them until
// the caller stores the entry with writeEntry().
DynamicEntry StaticFragment::appendDynamic(std::string_view bytes)
{
    if (bytes.size() > 0xFFFF'FFFFu)
        throw std::overflow_error("Variable-size value is too large for a fragment.");
    std::uint64_t size = m_file.size();
    if (size >= maxFileSize || size - m_dynamicOffset > 0xFFFF'FFFFu)
        throw std::runtime_error("Fragment is too large!");
    DynamicEntry entry{static_cast<std::uint32_t>(size - m_dynamicOffset), static_cast<std::uint32_t>(bytes.size())};
    m_file.write(size, bytes.data(), bytes.size());
    return entry;
}

// The caller chooses the offset and stores the returned entry itself.
DynamicEntry StaticFragment::writeDynamicAt(std::uint32_t offset, std::string_view bytes)
{
    QUILLO_ASSERT(bytes.size() <= 0xFFFF'FFFFu, "Variable-size value is too large");
    m_file.write(m_dynamicOffset + offset, bytes.data(), bytes.size());
    return {offset, static_cast<std::uint32_t>(bytes.size())};
}

// Replaces the value of one slot, entry included. The entry keeps the new length, not the room
// there once was: a value of 10 bytes replaced by 4 stays in place, and a following one of 8 is
// appended because 8 exceeds 4. Bytes left behind are not reclaimed here.
DynamicEntry StaticFragment::writeValue(std::size_t column, std::uint64_t slot, std::string_view bytes)
{
    DynamicEntry old = readEntry(column, slot);
    if (bytes.size() > 0xFFFF'FFFFu)
        throw std::overflow_error("Variable-size value is too large for a fragment.");
    DynamicEntry entry;
    auto n = static_cast<std::uint32_t>(bytes.size());
    if (old.length >= n) {
        entry = {old.offset, n};
        // The old entry comes from the file, so the range to be overwritten is checked against the
        // file's size first.
        if (n > 0)
            checkEntry(entry);
    } else {
        std::uint64_t size = m_file.size();
        if (size >= maxFileSize || size - m_dynamicOffset > 0xFFFF'FFFFu)
            throw std::runtime_error("Fragment is too large!");
        entry = {static_cast<std::uint32_t>(size - m_dynamicOffset), n};
    }
    writeEntry(column, slot, entry);
    if (n > 0)
        m_file.write(m_dynamicOffset + entry.offset, bytes.data(), n);
    return entry;
}

void StaticFragment::close()
{
    try {
        m_file.close();
    } catch (const std::exception& error) {
        columnStoreLog.failure(LogLevel::error, "Failed to close column store fragment", error);
    }
}

} // namespace quillo::columnstore
