#pragma once
// The error lines of one kind of failure over all the page's connections
// (unreadable commands, broken connections, updates not sent): the first
// gets a line with its reason, the later ones are counted, and the next one
// a minute or more after the last line gets one with that count. A flood of
// connections or of commands then does not flood the log. Loop thread only.
#include <exception>

#include "base/net/WebSocketLogLimiter.h"

namespace quillo::web {

class PageFailureLine {
public:
    // "first" begins the line of one failure ("Failed to parse WS command"),
    // "counted" follows the count of several ("WS commands could not be parsed").
    PageFailureLine(const char* first, const char* counted) : m_first(first), m_counted(counted) {}

    void log(const std::exception& error);

private:
    const char* m_first;
    const char* m_counted;
    WebSocketLogLimiter m_limiter;
};

} // namespace quillo::web
