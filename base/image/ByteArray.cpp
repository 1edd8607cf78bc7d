#include "base/image/ByteArray.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace quillo {

void ByteArray::Free::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

ByteArray::ByteArray(std::uint64_t byteCount)
{
    const auto fail = [byteCount] {
        return std::runtime_error(fmt::format("Failed to allocate image buffer ({} + {} bytes).", byteCount, alignment));
    };
    if (byteCount > std::numeric_limits<std::size_t>::max() - alignment)
        throw fail();
    const std::size_t total = static_cast<std::size_t>(byteCount) + alignment;
    auto* frame = static_cast<std::uint8_t*>(std::malloc(total));
    if (frame == nullptr)
        throw fail();
    m_allocation.reset(frame);
    const std::size_t offset = alignment - reinterpret_cast<std::uintptr_t>(frame) % alignment;
    m_dataFrame = {frame, total};
    m_data = {frame + offset, static_cast<std::size_t>(byteCount)};
}

} // namespace quillo
