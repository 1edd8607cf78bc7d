#pragma once
// A value with a change signal and a time-limited wait for a condition on it.
// Single-thread, like signals.
#include <utility>

#include "core/runtime/ManualEvent.h"
#include "core/signal/Signal.h"

namespace quillo {

template <class T>
class ObservableValue {
public:
    ObservableValue() = default;
    explicit ObservableValue(T value) : m_value(std::move(value)) {}

    const T& get() const { return m_value; }

    // Emits the change signal when the value differs from the current one.
    void set(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        m_changed.emit(m_value);
        m_event.emit();
    }

    Signal<const T&>& changeSignal() { return m_changed; }

    // Waits until predicate(value) holds; false when the timeout passed first.
    template <class Predicate>
    bool waitUntil(Predicate predicate, Duration timeout)
    {
        if (timeout == durationMax) {
            while (!predicate(m_value))
                m_event.waitFor(durationMax, m_event.emitCount());
            return true;
        }
        auto deadline = currentTime() + timeout;
        while (!predicate(m_value)) {
            auto now = currentTime();
            if (now >= deadline)
                return false;
            m_event.waitFor(deadline - now, m_event.emitCount());
        }
        return true;
    }

private:
    T m_value{};
    Signal<const T&> m_changed;
    ManualEvent m_event;
};

} // namespace quillo
