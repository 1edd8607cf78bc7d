#pragma once
// A handle to a shared payload that is copied only when a shared handle is
// written. Copying a handle is one pointer copy and one count increment. The
// counts are plain integers: a handle and all its copies stay on one thread.
#include <cstdint>
#include <utility>

#include "core/Assert.h"

namespace quillo {

template <class T>
class CopyOnWrite {
public:
    CopyOnWrite() = default;
    CopyOnWrite(const CopyOnWrite& other) noexcept : m_context(other.m_context)
    {
        if (m_context)
            ++m_context->refCount;
    }
    CopyOnWrite(CopyOnWrite&& other) noexcept : m_context(std::exchange(other.m_context, nullptr)) {}
    CopyOnWrite& operator=(const CopyOnWrite& other) noexcept
    {
        Context* previous = m_context;
        m_context = other.m_context;
        if (m_context)
            ++m_context->refCount;
        release(previous);
        return *this;
    }
    CopyOnWrite& operator=(CopyOnWrite&& other) noexcept
    {
        if (this != &other)
            release(std::exchange(m_context, std::exchange(other.m_context, nullptr)));
        return *this;
    }
    ~CopyOnWrite() { release(m_context); }

    explicit operator bool() const { return m_context != nullptr; }

    // The payload, or null when nothing was ever written.
    const T* get() const { return m_context ? &m_context->data : nullptr; }

    // A payload that this handle alone owns: a new empty one when there is
    // none, a private copy when the payload is shared.
    T* getForWrite()
    {
        if (!m_context) {
            m_context = new Context{1, T{}};
            return &m_context->data;
        }
        QUILLO_ASSERT(m_context->refCount >= 1, "Copy-on-write payload has no owner.");
        if (m_context->refCount > 1) {
            auto* copy = new Context{1, T(m_context->data)};
            --m_context->refCount;
            m_context = copy;
        }
        return &m_context->data;
    }

private:
    struct Context {
        std::int32_t refCount;
        T data;
    };

    static void release(Context* context) noexcept
    {
        if (context && --context->refCount == 0)
            delete context;
    }

    Context* m_context = nullptr;
};

} // namespace quillo
