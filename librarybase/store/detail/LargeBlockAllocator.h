#pragma once
// Memory for the big arrays of a node store (slot arrays, NodeID and URL
// maps). Blocks of 4 MiB or more are mapped on their own, aligned to 2 MiB
// and marked for transparent huge pages, which spares most page faults when
// a library of a million nodes is built; smaller blocks come from the heap.
#include <cstddef>
#include <new>

namespace quillo {

inline constexpr std::size_t largeBlockThreshold = std::size_t{4} << 20;

// Throws std::bad_alloc when no memory is left.
void* allocateBlock(std::size_t bytes, std::size_t alignment);
void freeBlock(void* block, std::size_t bytes, std::size_t alignment) noexcept;

template <class T>
struct LargeBlockAllocator {
    using value_type = T;

    LargeBlockAllocator() = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count) { return static_cast<T*>(allocateBlock(count * sizeof(T), alignof(T))); }
    void deallocate(T* block, std::size_t count) noexcept { freeBlock(block, count * sizeof(T), alignof(T)); }

    template <class U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace quillo
