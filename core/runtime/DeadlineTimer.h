#pragma once
// A one-shot wait for a time of an event loop's clock, monotonic or virtual.
// Include it in .cpp files only: it brings in Asio's timer.
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "core/runtime/EventLoop.h"

namespace quillo {

class DeadlineTimer {
public:
    explicit DeadlineTimer(EventLoop& loop) : m_loop(loop) {}
    ~DeadlineTimer() { cancel(); }
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Calls "handler" on the loop's thread once the loop's clock reaches
    // "due", in place of an earlier start. On the monotonic clock a handler
    // that was already due may still run after cancel(): callers tell stale
    // calls apart by state of their own.
    template <class Handler>
    void start(MonoTime due, Handler handler)
    {
        cancel();
        m_expiry = due;
        if (m_loop.onVirtualTime()) {
            m_virtualKey = m_loop.addVirtualTimer(due, std::move(handler));
            return;
        }
        if (!m_timer)
            m_timer.emplace(m_loop.context());
        m_timer->expires_at(due);
        m_timer->async_wait([handler = std::move(handler)](const boost::system::error_code& error) mutable {
            if (!error)
                handler();
        });
    }

    void cancel()
    {
        if (m_virtualKey) {
            m_loop.removeVirtualTimer(*m_virtualKey);
            m_virtualKey.reset();
        }
        if (m_timer)
            m_timer->cancel();
    }

    MonoTime expiry() const { return m_expiry; }

private:
    EventLoop& m_loop;
    MonoTime m_expiry{};
    std::optional<boost::asio::steady_timer> m_timer;            // on the monotonic clock
    std::optional<EventLoop::VirtualTimerKey> m_virtualKey;      // on virtual time
};

} // namespace quillo
