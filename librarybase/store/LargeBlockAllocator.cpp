/*
 * Serves blocks below largeBlockThreshold through aligned operator new and the rest as anonymous
 * mappings on 2 MiB boundaries, keeping no record of either, so freeBlock must get the same bytes
 * and alignment as allocateBlock.
 */
#include "librarybase/store/detail/LargeBlockAllocator.h"

#include <sys/mman.h>

#include <cstdint>

namespace quillo {

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

constexpr std::size_t roundUp(std::size_t bytes) { return (bytes + hugePage - 1) / hugePage * hugePage; }

} // namespace

void* allocateBlock(std::size_t bytes, std::size_t alignment)
{
    if (bytes < largeBlockThreshold)
        return ::operator new(bytes, std::align_val_t{alignment});
    const std::size_t size = roundUp(bytes);
    // Map one huge page more than needed and trim the ends to 2 MiB alignment.
    void* mapped = mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // With a size of 4 MiB and a mapping at 5 MiB, aligned is 6 MiB: 5 to 6 and 10 to 11 MiB are
    // unmapped, 6 to 10 MiB remain.
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    if (aligned > start)
        munmap(mapped, aligned - start);
    const std::uintptr_t end = start + size + hugePage;
    if (end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Only advice: the result is ignored, since the block works with ordinary pages too.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void freeBlock(void* block, std::size_t bytes, std::size_t alignment) noexcept
{
    if (!block)
        return;
    if (bytes < largeBlockThreshold)
        ::operator delete(block, std::align_val_t{alignment});
    else
        munmap(block, roundUp(bytes));
}

} // namespace quillo
