/*
 * Leaves it to the limiter whether a failure gets its own line with its reason or a line with a
 * count and the latest reason.
 */
#include "app-web/web/WebFrontendLog.h"

#include "core/log/Log.h"

namespace quillo::web {

namespace {

constexpr LogChannel logger("bramo.web.frontend");

} // namespace

void PageFailureLine::log(const std::exception& error)
{
    logLimited(
        m_limiter, [&] { logger.failure(LogLevel::error, m_first, error); },
        [&](std::size_t count) {
            logger.error("{} {} since the last such line, the latest: {}", count, m_counted, error.what());
        });
}

} // namespace quillo::web
