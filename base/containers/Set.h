#pragma once
// A hash set of values. Copies taken after the first insertion share one
// table, so a change through one copy shows in the others; a copy taken while
// nothing was inserted is independent. `clear` detaches only its own set.
#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ranges>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "core/Assert.h"

namespace quillo {

template <class T, class Hash = std::hash<T>, class KeyEqual = std::equal_to<T>>
class Set {
public:
    using Table = std::unordered_set<T, Hash, KeyEqual>;

    // The values in the table's own order, which no insertion or removal may
    // disturb while the range is in use.
    class Range {
    public:
        Range() = default;
        explicit Range(std::shared_ptr<const Table> table)
            : m_table(std::move(table)),
              m_current(m_table ? m_table->begin() : typename Table::const_iterator()),
              m_end(m_table ? m_table->end() : typename Table::const_iterator())
        {
        }

        bool empty() const { return m_current == m_end; }
        const T& front() const
        {
            QUILLO_ASSERT(!empty(), "");
            return *m_current;
        }
        void popFront()
        {
            QUILLO_ASSERT(!empty(), "");
            ++m_current;
        }
        Range save() const { return *this; }

        typename Table::const_iterator begin() const { return m_current; }
        typename Table::const_iterator end() const { return m_end; }

    private:
        std::shared_ptr<const Table> m_table;
        typename Table::const_iterator m_current{};
        typename Table::const_iterator m_end{};
    };

    Set() = default;
    Set(std::initializer_list<T> values)
    {
        for (const T& value : values)
            insert(value);
    }
    // Inserts each element of the sequence in turn; duplicates collapse.
    template <std::ranges::input_range R>
        requires(!std::same_as<std::remove_cvref_t<R>, Set> &&
                 std::convertible_to<std::ranges::range_reference_t<R>, T>)
    explicit Set(R&& values)
    {
        for (auto&& value : values)
            insert(std::forward<decltype(value)>(value));
    }

    void insert(const T& value) { table().insert(value); }
    void insert(T&& value) { table().insert(std::move(value)); }

    void remove(const T& value)
    {
        if (m_set)
            m_set->erase(value);
    }

    bool containsKey(const T& value) const { return m_set && m_set->contains(value); }

    // Empties this set only; copies that shared the table keep it.
    void clear() { m_set.reset(); }

    bool empty() const { return !m_set || m_set->empty(); }
    std::size_t length() const { return m_set ? m_set->size() : 0; }

    Range byValue() const { return Range(m_set); }
    typename Table::const_iterator begin() const { return m_set ? m_set->cbegin() : typename Table::const_iterator(); }
    typename Table::const_iterator end() const { return m_set ? m_set->cend() : typename Table::const_iterator(); }

private:
    Table& table()
    {
        if (!m_set)
            m_set = std::make_shared<Table>();
        return *m_set;
    }

    std::shared_ptr<Table> m_set;
};

} // namespace quillo
