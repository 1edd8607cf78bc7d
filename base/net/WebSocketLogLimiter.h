#pragma once
// Log lines about one kind of WebSocket event, over every connection: the
// first event gets a line, the later ones are counted, and the next event
// a minute or more after the last line gets one with that count. A flood
// of connections then does not flood the log. Loop thread only; the counts
// start afresh on another loop.
#include <cstddef>
#include <memory>

#include "core/runtime/Time.h"

namespace quillo {

namespace detail {
class LoopLife;
}

class WebSocketLogLimiter {
public:
    // How many events the line to log now stands for, this one included
    // (1: this one alone), or 0 when it is only counted.
    std::size_t admit();

private:
    std::weak_ptr<detail::LoopLife> m_loop;
    MonoTime m_lineTime{};
    std::size_t m_counted = 0;
    bool m_any = false;
};

// Logs an event through the limiter: "one()" when the line stands for this
// event alone, "several(count)" when it stands for count events, nothing
// when the event is only counted.
template <typename One, typename Several>
void logLimited(WebSocketLogLimiter& limiter, One&& one, Several&& several)
{
    if (const std::size_t count = limiter.admit(); count == 1)
        one();
    else if (count > 1)
        several(count);
}

} // namespace quillo
