#pragma once
// A bump allocator over 1 MiB regions for the field arrays of serialised
// nodes: one allocation per region instead of one per node. Blocks are never
// freed one by one; a region lives while the allocator or any block handed
// out from it is referenced. Memory handed out is zero-filled.
#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace quillo {

class RegionListAllocator {
public:
    static constexpr std::size_t regionSize = 1'048'576;
    static constexpr std::size_t alignment = 16;

    // A writable block and what keeps its memory alive.
    struct Block {
        std::span<std::byte> bytes;
        std::shared_ptr<void> owner;
    };

    // Exactly `bytes` bytes; 0 gives an empty block; more than a region gives
    // a block of its own and leaves the current region as it was.
    Block allocate(std::size_t bytes);

    // The free rest of the current region.
    std::size_t remaining() const noexcept { return m_currentRegion.size(); }

    // Builds an array of `count` elements in a block of this allocator; the
    // block (and so its region) lives as long as the returned pointer.
    template <class T>
    std::shared_ptr<T[]> makeArray(std::size_t count)
    {
        return std::allocate_shared<T[]>(Adapter<T>(this), count);
    }

private:
    // Each block made through the adapter carries, in 16 bytes before it, the
    // handle of its region, released when the block is deallocated.
    template <class T>
    struct Adapter {
        using value_type = T;
        RegionListAllocator* allocator;

        explicit Adapter(RegionListAllocator* a) noexcept : allocator(a) {}
        template <class U>
        Adapter(const Adapter<U>& other) noexcept : allocator(other.allocator)
        {
        }

        T* allocate(std::size_t n)
        {
            static_assert(alignof(T) <= alignment, "region blocks are 16-byte aligned");
            static_assert(sizeof(std::shared_ptr<void>) <= alignment);
            Block block = allocator->allocate(alignment + n * sizeof(T));
            ::new (block.bytes.data()) std::shared_ptr<void>(std::move(block.owner));
            return reinterpret_cast<T*>(block.bytes.data() + alignment);
        }
        void deallocate(T* pointer, std::size_t) noexcept
        {
            auto* owner = std::launder(reinterpret_cast<std::shared_ptr<void>*>(
                reinterpret_cast<std::byte*>(pointer) - alignment));
            owner->~shared_ptr();
        }

        template <class U>
        bool operator==(const Adapter<U>& other) const noexcept
        {
            return allocator == other.allocator;
        }
    };

    std::span<std::byte> m_currentRegion;
    std::shared_ptr<std::byte[]> m_region;
};

} // namespace quillo
