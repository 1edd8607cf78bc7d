/*
 * The minute is measured from the last line granted, not from the last event, so a steady flood
 * still gets its line.
 */
#include "base/net/WebSocketLogLimiter.h"

#include "core/runtime/EventLoop.h"

namespace quillo {

std::size_t WebSocketLogLimiter::admit()
{
    const MonoTime now = currentTime();
    if (EventLoop* loop = EventLoop::current(); loop && m_loop.lock() != loop->life()) {
        m_loop = loop->life();
        m_any = false;
        m_counted = 0;
    }
    if (m_any && now - m_lineTime < std::chrono::minutes(1)) {
        ++m_counted;
        return 0;
    }
    // With 4 events counted since the last line, this returns 5.
    const std::size_t stands = m_counted + 1;
    m_any = true;
    m_lineTime = now;
    m_counted = 0;
    return stands;
}

} // namespace quillo
