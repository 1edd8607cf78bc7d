#include "app-web/web/WebFrontendLog.h"

#include "core/log/Log.h"

namespace quillo::web {

namespace {

constexpr LogChannel logger("bramo.web.frontend");

} // namespace

void PageFailureLine::log(const std::exception& error)
{
    if (const std::size_t count = m_limiter.admit(); count == 1)
        logger.failure(LogLevel::error, m_first, error);
    else if (count > 1)
        logger.error("{} {} since the last such line, the latest: {}", count, m_counted, error.what());
}

} // namespace quillo::web
