#pragma once
// Doubly linked list whose links live inside the items. The list never
// allocates, copies or frees an item; it only rewires the links.
//
// An item type T works with the list when it has two fields `m_prev` and
// `m_next` of type T* that the list may write: either derive T from
// VirtualLinkedListItem<T>, or give a plain record those two public fields.
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/Assert.h"

namespace quillo {

template <class T>
class VirtualLinkedList;
template <class T>
class VirtualLinkedListRange;

// Base of items that carry their own links. Only the list writes them.
template <class T>
class VirtualLinkedListItem {
public:
    T* next() const { return m_next; }
    T* prev() const { return m_prev; }

protected:
    VirtualLinkedListItem() = default;
    // A copy of an item is in no list.
    VirtualLinkedListItem(const VirtualLinkedListItem&) noexcept {}
    VirtualLinkedListItem& operator=(const VirtualLinkedListItem&) noexcept { return *this; }
    ~VirtualLinkedListItem() = default;

private:
    template <class>
    friend class VirtualLinkedList;
    template <class>
    friend class VirtualLinkedListRange;

    T* m_prev = nullptr;
    T* m_next = nullptr;
};

namespace detail {
// Calls a list visitor; a visitor that returns nothing never stops the walk.
template <class F, class Item>
int callListVisitor(F& visitor, Item* item)
{
    if constexpr (std::is_void_v<std::invoke_result_t<F&, Item*>>) {
        visitor(item);
        return 0;
    } else {
        return static_cast<int>(visitor(item));
    }
}
} // namespace detail

// A cursor over the items of a list, front to back or back to front. It reads
// the live links, so it must not pass an item removed after it reached it.
template <class T>
class VirtualLinkedListRange {
public:
    VirtualLinkedListRange() = default;
    VirtualLinkedListRange(T* first, T* last, std::uint64_t length) : m_first(first), m_last(last), m_length(length) {}

    T* front() const { return m_first; }
    T* back() const { return m_last; }
    bool empty() const { return m_first == nullptr; }
    std::uint64_t length() const { return m_length; }
    VirtualLinkedListRange save() const { return *this; }

    void popFront()
    {
        if (m_first == m_last) {
            m_first = nullptr;
            m_last = nullptr;
        } else {
            m_first = m_first->m_next;
        }
        --m_length;
    }

    void popBack()
    {
        if (m_first == m_last) {
            m_first = nullptr;
            m_last = nullptr;
        } else {
            m_last = m_last->m_prev;
        }
        --m_length;
    }

private:
    T* m_first = nullptr;
    T* m_last = nullptr;
    std::uint64_t m_length = 0;
};

template <class T>
class VirtualLinkedList {
public:
    VirtualLinkedList() = default;
    // Items know their neighbours, not their list: two lists must never share
    // items, so a list is moved, never copied.
    VirtualLinkedList(const VirtualLinkedList&) = delete;
    VirtualLinkedList& operator=(const VirtualLinkedList&) = delete;
    VirtualLinkedList(VirtualLinkedList&& other) noexcept
        : m_first(std::exchange(other.m_first, nullptr)),
          m_last(std::exchange(other.m_last, nullptr)),
          m_length(std::exchange(other.m_length, 0))
    {
    }
    VirtualLinkedList& operator=(VirtualLinkedList&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_first = std::exchange(other.m_first, nullptr);
            m_last = std::exchange(other.m_last, nullptr);
            m_length = std::exchange(other.m_length, 0);
        }
        return *this;
    }

    void insertBack(T* it)
    {
        QUILLO_ASSERT(it->m_prev == nullptr, "");
        QUILLO_ASSERT(it->m_next == nullptr, "");
        if (m_last) {
            it->m_prev = m_last;
            m_last->m_next = it;
            m_last = it;
        } else {
            m_first = it;
            m_last = it;
        }
        ++m_length;
    }

    void insertFront(T* it)
    {
        QUILLO_ASSERT(it->m_prev == nullptr, "");
        QUILLO_ASSERT(it->m_next == nullptr, "");
        if (m_first) {
            it->m_next = m_first;
            m_first->m_prev = it;
            m_first = it;
        } else {
            m_first = it;
            m_last = it;
        }
        ++m_length;
    }

    // Puts `item` directly behind `refitem`, which must be in this list.
    void insertAfter(T* item, T* refitem)
    {
        QUILLO_ASSERT(item->m_next == nullptr, "");
        QUILLO_ASSERT(item->m_prev == nullptr, "");
        QUILLO_ASSERT(refitem != nullptr, "");
        T* successor = refitem->m_next;
        item->m_prev = refitem;
        item->m_next = successor;
        refitem->m_next = item;
        if (refitem == m_last)
            m_last = item;
        else
            successor->m_prev = item;
        ++m_length;
    }

    // Unlinks an item of this list; membership is not checked.
    void remove(T* it)
    {
        if (it == m_first) {
            m_first = it->m_next;
            if (m_first)
                m_first->m_prev = nullptr;
        } else {
            it->m_prev->m_next = it->m_next;
        }
        if (it == m_last) {
            m_last = it->m_prev;
            if (m_last)
                m_last->m_next = nullptr;
        } else {
            it->m_next->m_prev = it->m_prev;
        }
        it->m_prev = nullptr;
        it->m_next = nullptr;
        --m_length;
    }

    T* removeFront()
    {
        QUILLO_ASSERT(!empty(), "");
        T* it = m_first;
        remove(it);
        return it;
    }

    T* removeBack()
    {
        QUILLO_ASSERT(!empty(), "");
        T* it = m_last;
        remove(it);
        return it;
    }

    T* front() const { return m_first; }
    T* back() const { return m_last; }
    bool empty() const { return m_first == nullptr; }
    std::uint64_t length() const { return m_length; }

    void clear()
    {
        while (m_first)
            remove(m_first);
    }

    VirtualLinkedListRange<T> range() const { return {m_first, m_last, m_length}; }

    // Walks front to back. The successor is read before the visitor runs, so
    // the visitor may unlink the item it is given. A non-zero result stops
    // the walk and is returned.
    template <class F>
    int forEach(F&& visitor)
    {
        return walkForward<T>(visitor);
    }
    template <class F>
    int forEach(F&& visitor) const
    {
        return walkForward<const T>(visitor);
    }

    // Walks back to front, with the same rules as forEach.
    template <class F>
    int forEachReverse(F&& visitor)
    {
        return walkBackward<T>(visitor);
    }
    template <class F>
    int forEachReverse(F&& visitor) const
    {
        return walkBackward<const T>(visitor);
    }

private:
    template <class Item, class F>
    int walkForward(F& visitor) const
    {
        for (T* it = m_first; it;) {
            T* next = it->m_next;
            if (int result = detail::callListVisitor<F, Item>(visitor, it))
                return result;
            it = next;
        }
        return 0;
    }

    template <class Item, class F>
    int walkBackward(F& visitor) const
    {
        for (T* it = m_last; it;) {
            T* prev = it->m_prev;
            if (int result = detail::callListVisitor<F, Item>(visitor, it))
                return result;
            it = prev;
        }
        return 0;
    }

    T* m_first = nullptr;
    T* m_last = nullptr;
    std::uint64_t m_length = 0;
};

} // namespace quillo
