#pragma once
// An immutable array shared between copies: copying shares the elements,
// and a change (mutableData) copies them first unless no other array holds
// them. The empty array holds no block.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace quillo {

template <class T>
class SharedArray {
public:
    SharedArray() noexcept = default;
    SharedArray(std::initializer_list<T> items) : SharedArray(std::span<const T>(items.begin(), items.size())) {}
    explicit SharedArray(std::span<const T> items)
    {
        if (items.empty())
            return;
        auto block = std::make_shared<T[]>(items.size());
        std::copy(items.begin(), items.end(), block.get());
        m_data = std::move(block);
        m_size = items.size();
    }
    explicit SharedArray(const std::vector<T>& items) : SharedArray(std::span<const T>(items)) {}
    explicit SharedArray(std::vector<T>&& items)
    {
        if (items.empty())
            return;
        auto block = std::make_shared<T[]>(items.size());
        std::move(items.begin(), items.end(), block.get());
        m_data = std::move(block);
        m_size = items.size();
    }
    // Takes a block built elsewhere (for example in an allocator's region).
    SharedArray(std::shared_ptr<const T[]> block, std::size_t size) noexcept
        : m_data(size ? std::move(block) : nullptr), m_size(m_data ? size : 0)
    {
    }

    std::span<const T> span() const noexcept { return {m_data.get(), m_size}; }
    operator std::span<const T>() const noexcept { return span(); }
    const T* begin() const noexcept { return m_data.get(); }
    const T* end() const noexcept { return m_data.get() + m_size; }
    const T& operator[](std::size_t index) const noexcept { return m_data[index]; }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

    // The elements for change: the array's own block, copied first when
    // another array shares it, so that no other array sees the change.
    T* mutableData()
    {
        if (m_data.use_count() > 1) {
            auto block = std::make_shared<T[]>(m_size);
            std::copy(begin(), end(), block.get());
            m_data = std::move(block);
        }
        // Every block is made of non-const elements (make_shared<T[]>).
        return const_cast<T*>(m_data.get());
    }

    // Both arrays share one block of elements.
    bool sharesWith(const SharedArray& other) const noexcept { return m_data == other.m_data; }

    friend bool operator==(const SharedArray& a, const SharedArray& b)
    {
        // Element by element even for a shared block: a NaN is unequal to itself.
        return a.m_size == b.m_size && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::shared_ptr<const T[]> m_data;
    std::size_t m_size = 0;
};

} // namespace quillo
