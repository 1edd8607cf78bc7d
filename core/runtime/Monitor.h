/*
 * Couples a value with its mutex: lock() returns a Locked, which holds the mutex until it is
 * destroyed.
 */
#pragma once
// A value reached only while its mutex is held.
#include <mutex>
#include <utility>

namespace quillo {

template <class T, class Mutex = std::mutex>
class Monitor {
public:
    // Points into the Monitor, so it must not outlive it, nor may references taken from it outlive
    // the lock.
    class Locked {
    public:
        Locked(Mutex& mutex, T& value) : m_lock(mutex), m_value(&value) {}
        T& operator*() const { return *m_value; }
        T* operator->() const { return m_value; }

    private:
        std::unique_lock<Mutex> m_lock;
        T* m_value;
    };

    Monitor() = default;
    template <class... Args>
    explicit Monitor(std::in_place_t, Args&&... args) : m_value(std::forward<Args>(args)...)
    {
    }

    Locked lock() { return Locked(m_mutex, m_value); }

private:
    Mutex m_mutex;
    T m_value{};
};

} // namespace quillo
