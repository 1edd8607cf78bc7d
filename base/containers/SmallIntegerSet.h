#pragma once
// A set of unsigned 64-bit integers (node slot indices) made to be created,
// copied and compared in great numbers. The payload sits behind a
// copy-on-write handle, so copying a set is one pointer copy and one count
// increment. Up to 8 values live inline, sorted (the small form); the 9th
// distinct value switches the payload to a sparse bitmap (the full form) for
// good. Iteration is ascending and works on a snapshot.
#include "base/containers/RangeIterator.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>

#include "base/containers/CopyOnWrite.h"
#include "base/containers/SparseBitmap.h"
#include "core/Assert.h"

namespace quillo {

class SmallIntegerSet {
public:
    static constexpr std::size_t smallCapacity = 8;

    // The payload. Copying it is the deep copy made on a write to a shared set.
    struct Context {
        // the full form's values
        SparseBitmap bits;
        // the small form's values, ascending; all zero in the full form
        std::array<std::uint64_t, smallCapacity> smallEntries{};
        // values held, in both forms
        std::uint64_t count = 0;
        bool full = false;

        bool contains(std::uint64_t value) const;
        void insert(std::uint64_t value);
        void remove(std::uint64_t value);
        void removeAll();
        // Same values, whatever the forms (counts are compared first).
        bool sameValues(const Context& other) const;
        std::uint64_t hash() const;

    private:
        void insertSmall(std::uint64_t value);
        void switchToFull();
    };

    // The values in ascending order. The range holds its own share of the
    // payload, so later writes to the set do not show in it.
    class ByValueRange : public IterableRange<ByValueRange, std::uint64_t> {
    public:
        ByValueRange() = default;
        explicit ByValueRange(CopyOnWrite<Context> context);

        bool empty() const
        {
            const Context* c = m_context.get();
            if (!c)
                return true;
            return c->full ? c->bits.atEnd(m_position) : m_index >= c->count;
        }
        std::uint64_t front() const
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            const Context* c = m_context.get();
            return c->full ? c->bits.valueAt(m_position) : c->smallEntries[m_index];
        }
        void popFront()
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            const Context* c = m_context.get();
            if (c->full)
                m_position = c->bits.next(m_position);
            else
                ++m_index;
        }
        ByValueRange save() const { return *this; }


    private:
        std::uint64_t m_index = 0;           // small form: the current slot
        SparseBitmap::Position m_position;   // full form: the current value
        CopyOnWrite<Context> m_context;
    };

    void insert(std::uint64_t value) { m_context.getForWrite()->insert(value); }
    void remove(std::uint64_t value) { m_context.getForWrite()->remove(value); }
    // Empties the set; a write, so a set without payload gets an empty one.
    void removeAll() { m_context.getForWrite()->removeAll(); }

    bool contains(std::uint64_t value) const
    {
        const Context* context = m_context.get();
        return context && context->contains(value);
    }
    std::uint64_t length() const
    {
        const Context* context = m_context.get();
        return context ? context->count : 0;
    }
    bool empty() const { return length() == 0; }

    // A set with a private deep copy of the payload.
    SmallIntegerSet dup() const;
    ByValueRange byValue() const { return ByValueRange(m_context); }

    // Equal when both hold the same values, whatever their forms.
    bool operator==(const SmallIntegerSet& other) const;
    // Up to 8 values: CRC-64/GO-ISO of the values, ascending, 8 little-endian
    // bytes each (0 for an empty set); beyond that a hash of the bitmap words.
    std::uint64_t toHash() const;

    // Read-only view of the payload; null while nothing was ever written.
    const Context* context() const { return m_context.get(); }

private:
    CopyOnWrite<Context> m_context;
};

} // namespace quillo

template <>
struct std::hash<quillo::SmallIntegerSet> {
    std::size_t operator()(const quillo::SmallIntegerSet& set) const { return static_cast<std::size_t>(set.toHash()); }
};
