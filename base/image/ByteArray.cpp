/*
 * Owns one block of bytes, either a private file mapping or memory from the shared BlockRecycler.
 * The deleter remembers which of the two it is and the full size, so that the block goes back the
 * way it came.
 */
#include "base/image/ByteArray.h"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <sys/mman.h>

#include "base/image/BlockRecycler.h"

namespace quillo {

void ByteArray::Free::operator()(std::uint8_t* p) const noexcept
{
    if (mapped)
        ::munmap(p, capacity);
    else
        BlockRecycler::shared().give(p, capacity);
}

ByteArray::ByteArray(MapFile, int fd, std::uint64_t byteCount)
{
    if (byteCount == 0 || byteCount > std::numeric_limits<std::size_t>::max())
        throw std::runtime_error(fmt::format("Cannot map {} bytes of a file.", byteCount));
    const auto length = static_cast<std::size_t>(byteCount);
    // Mappings start on a page boundary, so the data needs no offset to be aligned.
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED)
        throw std::runtime_error(fmt::format("Failed to map {} bytes of a file.", byteCount));
    auto* bytes = static_cast<std::uint8_t*>(mapping);
    m_allocation = std::unique_ptr<std::uint8_t, Free>(bytes, Free{length, true});
    m_dataFrame = {bytes, length};
    m_data = {bytes, length};
}

ByteArray::ByteArray(std::uint64_t byteCount)
{
    const auto fail = [byteCount] {
        return std::runtime_error(fmt::format("Failed to allocate image buffer ({} + {} bytes).", byteCount, alignment));
    };
    // Compared this way round because byteCount + alignment could itself overflow.
    if (byteCount > std::numeric_limits<std::size_t>::max() - alignment)
        throw fail();
    const std::size_t total = static_cast<std::size_t>(byteCount) + alignment;
    std::size_t capacity = 0;
    std::uint8_t* frame = BlockRecycler::shared().take(total, capacity);
    if (frame == nullptr)
        throw fail();
    m_allocation = std::unique_ptr<std::uint8_t, Free>(frame, Free{capacity, false});
    // Between 1 and 64: a remainder of 16 gives 48, and an aligned frame gives 64, not 0. The
    // extra 64 bytes in the total cover the largest offset.
    const std::size_t offset = alignment - reinterpret_cast<std::uintptr_t>(frame) % alignment;
    m_dataFrame = {frame, total};
    m_data = {frame + offset, static_cast<std::size_t>(byteCount)};
}

} // namespace quillo
