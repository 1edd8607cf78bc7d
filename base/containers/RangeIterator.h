#pragma once
// Lets a range with empty(), front() and popFront() be walked by a range-for:
// derive from IterableRange<Derived, Value>. The walk consumes the range.
#include <cstddef>
#include <iterator>

namespace quillo {

template <class Range, class Value>
class RangeIterator {
public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;

    RangeIterator() = default;
    explicit RangeIterator(Range* range) : m_range(range) {}

    Value operator*() const { return m_range->front(); }
    RangeIterator& operator++()
    {
        m_range->popFront();
        return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(std::default_sentinel_t) const { return m_range->empty(); }

private:
    Range* m_range = nullptr;
};

template <class Derived, class Value>
class IterableRange {
public:
    RangeIterator<Derived, Value> begin() { return RangeIterator<Derived, Value>(static_cast<Derived*>(this)); }
    std::default_sentinel_t end() const { return {}; }
};

} // namespace quillo
