/*
 * Carries out a set of 64-bit integers on a payload that starts as a short sorted array and moves
 * to a bitmap when the array overflows. Both forms share one count, which comparison and hashing
 * consult first. The move is one-way, so a bitmap payload may hold few values or none, and
 * equality and hash must give the same answer for either form.
 */
#include "base/containers/SmallIntegerSet.h"

#include <algorithm>

#include "base/containers/Crc64.h"
#include "core/Assert.h"

namespace quillo {

bool SmallIntegerSet::Context::contains(std::uint64_t value) const
{
    if (full)
        return bits.contains(value);
    for (std::uint64_t i = 0; i < count; ++i)
        if (smallEntries[i] == value)
            return true;
    return false;
}

void SmallIntegerSet::Context::insert(std::uint64_t value)
{
    if (!full) {
        if (contains(value))
            return;
        if (count < smallCapacity) {
            insertSmall(value);
            return;
        }
        // Reached only by a new value with all 8 slots taken: the eight move to the bitmap, then
        // the ninth is added below and count becomes 9.
        switchToFull();
    }
    if (bits.insert(value))
        ++count;
}

void SmallIntegerSet::Context::insertSmall(std::uint64_t value)
{
    auto* first = smallEntries.data();
    auto* last = first + count;
    auto* place = std::upper_bound(first, last, value);
    // Needs a free slot. Inserting 7 into 2, 5, 9 shifts 9 up one slot and puts 7 at index 2.
    std::move_backward(place, last, last + 1);
    *place = value;
    ++count;
}

void SmallIntegerSet::Context::switchToFull()
{
    QUILLO_ASSERT(!full, "Small integer set is already in the full form.");
    QUILLO_ASSERT(count > 0, "Small integer set has no values to switch.");
    const std::uint64_t remembered = count;
    // Counted afresh from the bitmap's answers, so the assertion below catches a duplicate among
    // the slots.
    count = 0;
    full = true;
    for (std::uint64_t i = 0; i < remembered; ++i)
        if (bits.insert(smallEntries[i]))
            ++count;
    QUILLO_ASSERT(count == remembered, "Small integer set lost values while switching to the full form.");
    smallEntries.fill(0);
}

void SmallIntegerSet::Context::remove(std::uint64_t value)
{
    if (full) {
        if (bits.remove(value))
            --count;
        return;
    }
    auto* first = smallEntries.data();
    auto* last = first + count;
    auto* place = std::find(first, last, value);
    if (place == last)
        return;
    std::move(place + 1, last, place);
    *(last - 1) = 0;
    --count;
}

void SmallIntegerSet::Context::removeAll()
{
    // The form is kept: a full payload stays full with count 0.
    bits.clear();
    smallEntries.fill(0);
    count = 0;
}

bool SmallIntegerSet::Context::sameValues(const Context& other) const
{
    if (count != other.count)
        return false;
    if (count == 0)
        return true;
    if (!full && !other.full)
        return std::equal(smallEntries.begin(), smallEntries.begin() + count, other.smallEntries.begin());
    if (full && other.full)
        return bits == other.bits;
    // Counts are equal and values distinct, so finding each small value in the bitmap proves
    // equality.
    const Context& small = full ? other : *this;
    const Context& large = full ? *this : other;
    for (std::uint64_t i = 0; i < small.count; ++i)
        if (!large.bits.contains(small.smallEntries[i]))
            return false;
    return true;
}

std::uint64_t SmallIntegerSet::Context::hash() const
{
    // Chosen by count, not form: a bitmap shrunk from 9 values to 3 must hash like an array of the
    // same 3.
    if (count > smallCapacity)
        return bits.hash();
    Crc64Iso crc;
    if (full) {
        for (auto p = bits.first(); !bits.atEnd(p); p = bits.next(p))
            crc.updateLittleEndian(bits.valueAt(p));
    } else {
        for (std::uint64_t i = 0; i < count; ++i)
            crc.updateLittleEndian(smallEntries[i]);
    }
    return crc.finish();
}

SmallIntegerSet::ByValueRange::ByValueRange(CopyOnWrite<Context> context) : m_context(std::move(context))
{
    if (const Context* c = m_context.get(); c && c->full)
        m_position = c->bits.first();
}

SmallIntegerSet SmallIntegerSet::dup() const
{
    SmallIntegerSet copy;
    if (const Context* context = m_context.get())
        *copy.m_context.getForWrite() = *context;
    return copy;
}

bool SmallIntegerSet::operator==(const SmallIntegerSet& other) const
{
    const Context* a = m_context.get();
    const Context* b = other.m_context.get();
    if (a == b)
        return true;
    const std::uint64_t countA = a ? a->count : 0;
    const std::uint64_t countB = b ? b->count : 0;
    if (countA != countB)
        return false;
    if (countA == 0)
        return true;
    // Equal non-zero counts mean neither pointer is null here.
    return a->sameValues(*b);
}

std::uint64_t SmallIntegerSet::toHash() const
{
    const Context* context = m_context.get();
    return context ? context->hash() : 0;
}

} // namespace quillo
