/*
 * Counts the unreadable commands of one connection in the object, while the log lines pass through
 * a limiter kept per thread.
 */
#include "app-web/web/RefusedCommandLog.h"

#include "base/net/WebSocketLogLimiter.h"
#include "core/log/Log.h"

namespace quillo::web {

namespace {

constexpr LogChannel logger("bramo.web.frontend");

} // namespace

void RefusedCommandLog::refused(const std::exception& error)
{
    ++m_count;
    // Outlives the object, so a new connection on the same thread does not start the limit afresh.
    static thread_local WebSocketLogLimiter lines;
    if (const std::size_t count = lines.admit(); count == 1)
        logger.failure(LogLevel::error, "Failed to parse WS command", error);
    else if (count > 1)
        logger.error("{} WS commands could not be parsed since the last such line, the latest: {}", count, error.what());
}

} // namespace quillo::web
