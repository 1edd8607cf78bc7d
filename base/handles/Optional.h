#pragma once
// A value that may be absent, held in place.
#include <type_traits>
#include <utility>

#include "core/Assert.h"

namespace quillo {

inline constexpr const char* emptyOptionalMessage = "Accessing value of an empty Optional";

template <class T>
class Optional {
public:
    using value_type = T;

    // Empty; the value sits at T's initial value.
    Optional() = default;
    Optional(const T& value) : m_value(value), m_hasValue(true) {}
    Optional(T&& value) : m_value(std::move(value)), m_hasValue(true) {}

    // Assigning another Optional copies both fields, so an empty one empties
    // the target.
    Optional(const Optional&) = default;
    Optional(Optional&&) = default;
    Optional& operator=(const Optional&) = default;
    Optional& operator=(Optional&&) = default;

    Optional& operator=(const T& value)
    {
        m_value = value;
        m_hasValue = true;
        return *this;
    }

    Optional& operator=(T&& value)
    {
        m_value = std::move(value);
        m_hasValue = true;
        return *this;
    }

    T& get()
    {
        QUILLO_ASSERT(m_hasValue, emptyOptionalMessage);
        return m_value;
    }

    const T& get() const
    {
        QUILLO_ASSERT(m_hasValue, emptyOptionalMessage);
        return m_value;
    }

    explicit operator bool() const noexcept { return m_hasValue; }

    // A sequence of at most one element.
    bool empty() const noexcept { return !m_hasValue; }
    T* begin() noexcept { return &m_value; }
    T* end() noexcept { return &m_value + (m_hasValue ? 1 : 0); }
    const T* begin() const noexcept { return &m_value; }
    const T* end() const noexcept { return &m_value + (m_hasValue ? 1 : 0); }

    // Both fields, compared field by field.
    friend bool operator==(const Optional& a, const Optional& b)
    {
        return a.m_value == b.m_value && a.m_hasValue == b.m_hasValue;
    }

private:
    T m_value{};
    bool m_hasValue = false;
};

template <class T>
Optional<std::decay_t<T>> optional(T&& value)
{
    return Optional<std::decay_t<T>>(std::forward<T>(value));
}

// An empty Optional; the value type is given explicitly: optional<int>().
template <class T>
Optional<T> optional()
{
    return Optional<T>();
}

} // namespace quillo
