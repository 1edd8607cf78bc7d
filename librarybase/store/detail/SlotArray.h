#pragma once
// A growable array of node slots. When full it grows to capacity +
// capacity / 2 + 1 slots (0, 1, 2, 4, 7, 11, 17, 26, ...), moving the slots
// in order into the new block; a reservation past the capacity takes half
// as much room again as it asks for. Slots are never removed or reordered.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "core/Assert.h"
#include "librarybase/store/detail/LargeBlockAllocator.h"

namespace quillo {

template <class Slot>
class SlotArray {
public:
    static constexpr std::uint64_t grownCapacity(std::uint64_t capacity) { return capacity + capacity / 2 + 1; }

    SlotArray() = default;
    SlotArray(const SlotArray&) = delete;
    SlotArray& operator=(const SlotArray&) = delete;
    SlotArray(SlotArray&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_length(std::exchange(other.m_length, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    SlotArray& operator=(SlotArray&& other) noexcept
    {
        SlotArray old(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_length = std::exchange(other.m_length, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        return *this;
    }
    ~SlotArray() { release(); }

    std::uint64_t length() const { return m_length; }
    std::uint64_t capacity() const { return m_capacity; }

    // An index at or past the end is an internal error.
    Slot& operator[](std::uint64_t index)
    {
        QUILLO_ASSERT(index < m_length, "Node slot index out of range.");
        return m_data[index];
    }
    const Slot& operator[](std::uint64_t index) const
    {
        QUILLO_ASSERT(index < m_length, "Node slot index out of range.");
        return m_data[index];
    }

    // Appends the slot and returns its index, the length before the append.
    std::uint64_t append(Slot slot)
    {
        if (m_length == m_capacity)
            grow();
        new (m_data + m_length) Slot(std::move(slot));
        return m_length++;
    }

    // Room for at least that many slots, moved once, so that a known number
    // of appends never grows the block step by step. A block that must move
    // takes room for half as many again, so that the few slots a later read
    // adds to a large store, or reads adding a few at a time, do not move
    // every slot each time. Room never used costs address space only: a
    // large block is mapped, and its pages are touched as slots fill them.
    void reserve(std::uint64_t capacity)
    {
        if (capacity > m_capacity)
            moveTo(grownCapacity(capacity));
    }

    // Destroys every slot and frees the block.
    void release() noexcept
    {
        std::destroy_n(m_data, m_length);
        deallocate(m_data, m_capacity);
        m_data = nullptr;
        m_length = 0;
        m_capacity = 0;
    }

private:
    static Slot* allocate(std::uint64_t count)
    {
        return static_cast<Slot*>(allocateBlock(count * sizeof(Slot), alignof(Slot)));
    }
    static void deallocate(Slot* data, std::uint64_t count) noexcept
    {
        freeBlock(data, count * sizeof(Slot), alignof(Slot));
    }

    void grow() { moveTo(grownCapacity(m_capacity)); }

    void moveTo(std::uint64_t capacity)
    {
        Slot* block = allocate(capacity);
        std::uninitialized_move_n(m_data, m_length, block);
        std::destroy_n(m_data, m_length);
        deallocate(m_data, m_capacity);
        m_data = block;
        m_capacity = capacity;
    }

    Slot* m_data = nullptr;
    std::uint64_t m_length = 0;
    std::uint64_t m_capacity = 0;
};

} // namespace quillo
