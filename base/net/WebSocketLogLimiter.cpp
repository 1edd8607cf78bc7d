#include "base/net/WebSocketLogLimiter.h"

namespace quillo {

std::size_t WebSocketLogLimiter::admit()
{
    const MonoTime now = currentTime();
    if (m_any && now - m_lineTime < std::chrono::minutes(1)) {
        ++m_counted;
        return 0;
    }
    const std::size_t stands = m_counted + 1;
    m_any = true;
    m_lineTime = now;
    m_counted = 0;
    return stands;
}

} // namespace quillo
