#pragma once
// One run of a list edit script: insert, remove or keep (match) list items.
// A run carries its items, or (remove and match only) just a count. The
// items are shared between copies; dropping items from the front of a run
// narrows its view and never copies them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "librarybase/node/NodeID.h"
#include "librarybase/node/Text.h"
#include "librarybase/serialize/SerializedValue.h"

namespace quillo {

enum class ChangeKind : std::int32_t { insert = 0, remove = 1, match = 2 };

std::string_view changeKindName(ChangeKind kind);

template <class T>
class Change {
public:
    using Item = T;

    Change() = default;

    static Change insert(std::vector<T> items) { return Change(ChangeKind::insert, std::move(items)); }
    static Change remove(std::vector<T> items) { return Change(ChangeKind::remove, std::move(items)); }
    static Change match(std::vector<T> items) { return Change(ChangeKind::match, std::move(items)); }
    static Change insert(std::span<const T> items) { return insert(std::vector<T>(items.begin(), items.end())); }
    static Change remove(std::span<const T> items) { return remove(std::vector<T>(items.begin(), items.end())); }
    static Change match(std::span<const T> items) { return match(std::vector<T>(items.begin(), items.end())); }
    static Change remove(std::int64_t count) { return Change(ChangeKind::remove, count); }
    static Change match(std::int64_t count) { return Change(ChangeKind::match, count); }
    // Any kind with items; readers of outside data use it.
    static Change withItems(ChangeKind kind, std::vector<T> items) { return Change(kind, std::move(items)); }
    // Any kind by count, insert included (outside data may hold one).
    static Change withLength(ChangeKind kind, std::int64_t count) { return Change(kind, count); }

    ChangeKind kind() const noexcept { return m_kind; }
    // The run's items ("string" in its serialised forms).
    std::span<const T> items() const noexcept
    {
        return m_items ? std::span<const T>(m_items->data() + m_begin, m_end - m_begin) : std::span<const T>();
    }
    bool hasItems() const noexcept { return m_end > m_begin; }
    // The count of a run without items; 0 for a run with items.
    std::int64_t length() const noexcept { return m_length; }
    // Items covered: the larger of the item count and the length.
    std::int64_t effectiveLength() const noexcept
    {
        return std::max(static_cast<std::int64_t>(m_end - m_begin), m_length);
    }

    // A run of the same kind over the first n items (n at most effectiveLength).
    Change takeFirstN(std::int64_t n) const
    {
        Change result = *this;
        if (m_length > 0 && !hasItems()) {
            result.m_length = n;
        } else {
            result.m_end = m_begin + static_cast<std::size_t>(n);
            result.m_length = 0;
        }
        return result;
    }
    // Drops the first n items (n at most effectiveLength).
    void dropFirstN(std::int64_t n)
    {
        if (hasItems())
            m_begin += static_cast<std::size_t>(n);
        else
            m_length -= n;
    }

    // "match 12", or "insert [a b]" with node ids as text and strings quoted.
    std::string toString() const;
    std::size_t toHash() const noexcept;

    friend bool operator==(const Change& a, const Change& b)
    {
        if (a.m_kind != b.m_kind || a.m_length != b.m_length)
            return false;
        const auto x = a.items();
        const auto y = b.items();
        return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }

private:
    Change(ChangeKind kind, std::vector<T> items)
        : m_kind(kind), m_items(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))),
          m_end(m_items ? m_items->size() : 0)
    {
    }
    Change(ChangeKind kind, std::int64_t count) : m_kind(kind), m_length(count) {}

    ChangeKind m_kind = ChangeKind::insert;
    std::shared_ptr<const std::vector<T>> m_items;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::int64_t m_length = 0;
};

template <class T>
using ChangeList = std::vector<Change<T>>;

// The three list element types and their empty value, the wildcard.
template <class T>
bool isWildcard(const T& item) noexcept;
template <>
inline bool isWildcard(const NodeID& item) noexcept { return item.empty(); }
template <>
inline bool isWildcard(const NodeIDPair& item) noexcept { return item.first.empty() && item.second.empty(); }
template <>
inline bool isWildcard(const Text& item) noexcept { return item.empty(); }

// Text of one item for diagnostics.
std::string itemText(const NodeID& item);
std::string itemText(const NodeIDPair& item);
std::string itemText(const Text& item);

// "[run, run]" for diagnostics.
template <class T>
std::string changeListText(const ChangeList<T>& changes);

extern template class Change<NodeID>;
extern template class Change<NodeIDPair>;
extern template class Change<Text>;

} // namespace quillo
