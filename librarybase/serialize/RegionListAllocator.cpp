/*
 * Cuts blocks off the front of the current region and starts a new region when the rest is too
 * small.
 */
#include "librarybase/serialize/RegionListAllocator.h"

namespace quillo {

namespace {

std::shared_ptr<std::byte[]> zeroedBlock(std::size_t bytes)
{
    // Value-initialised: zero-filled. Aligned to at least 16 bytes by operator new[].
    return std::shared_ptr<std::byte[]>(new std::byte[bytes]());
}

} // namespace

RegionListAllocator::Block RegionListAllocator::allocate(std::size_t bytes)
{
    if (bytes == 0)
        return {};
    if (bytes > regionSize) {
        auto own = zeroedBlock(bytes);
        return {std::span<std::byte>(own.get(), bytes), own};
    }
    if (m_currentRegion.size() < bytes) {
        m_region = zeroedBlock(regionSize);
        m_currentRegion = std::span<std::byte>(m_region.get(), regionSize);
    }
    // Rounded up to a multiple of 16: 100 bytes take 112. The region size and the steps are all
    // such multiples, so a rest that holds bytes also holds step.
    const std::size_t step = (bytes + alignment - 1) / alignment * alignment;
    std::span<std::byte> block = m_currentRegion.first(bytes);
    m_currentRegion = m_currentRegion.subspan(step);
    return {block, m_region};
}

} // namespace quillo
