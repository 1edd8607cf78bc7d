#pragma once
// A bounded first-in first-out channel between tasks and threads. Thread-safe.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/runtime/Waiting.h"

namespace quillo {

class ChannelClosedError : public std::runtime_error {
public:
    ChannelClosedError() : std::runtime_error("Attempt to use a closed channel") {}
};

template <class T>
class Channel {
public:
    explicit Channel(std::size_t capacity = 100) : m_capacity(capacity == 0 ? 1 : capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Waits while the channel is full; fails on a closed channel.
    void put(T value)
    {
        std::unique_lock lock(m_mutex);
        while (!m_closed && m_items.size() >= m_capacity)
            detail::waitInQueue(m_writers, lock, true, std::nullopt);
        if (m_closed)
            throw ChannelClosedError();
        m_items.push_back(std::move(value));
        m_readers.notifyOne();
    }

    // Waits for an item; false when the channel is closed and empty.
    bool tryGet(T& out) { return getImpl(out, std::nullopt); }

    // Like tryGet, also false when the time runs out.
    bool tryGetFor(T& out, Duration timeout) { return getImpl(out, currentTime() + timeout); }

    // Waits for an item; fails when the channel is closed and empty.
    T get()
    {
        T value{};
        if (!tryGet(value))
            throw ChannelClosedError();
        return value;
    }

    // Items already queued can still be taken.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_readers.notifyAll();
        m_writers.notifyAll();
    }

    bool closed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    bool empty() const { return size() == 0; }
    std::size_t capacity() const { return m_capacity; }

private:
    bool getImpl(T& out, std::optional<MonoTime> deadline)
    {
        std::unique_lock lock(m_mutex);
        while (m_items.empty() && !m_closed) {
            if (detail::waitInQueue(m_readers, lock, true, deadline) == detail::WakeReason::timeout &&
                m_items.empty())
                return false;
        }
        if (m_items.empty())
            return false;
        out = std::move(m_items.front());
        m_items.pop_front();
        m_writers.notifyOne();
        if (!m_items.empty())
            m_readers.notifyOne(); // a reader woken for an item that someone else took
        return true;
    }

    mutable std::mutex m_mutex;
    std::size_t m_capacity;
    std::deque<T> m_items;
    bool m_closed = false;
    detail::WaitQueue m_readers;
    detail::WaitQueue m_writers;
};

} // namespace quillo
