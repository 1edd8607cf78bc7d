#include "app-web/web/RefusedCommandLog.h"

#include "core/log/Log.h"

namespace quillo::web {

namespace {

constexpr LogChannel logger("bramo.web.frontend");

} // namespace

RefusedCommandLog::~RefusedCommandLog()
{
    if (m_count <= 1)
        return;
    try {
        logger.error("The connection sent {} WS commands that could not be parsed; only the first was logged", m_count);
    } catch (...) {
        // Nothing more to do about a log that cannot be written.
    }
}

void RefusedCommandLog::refused(const std::exception& error)
{
    if (m_count++ == 0)
        logger.failure(LogLevel::error, "Failed to parse WS command", error);
}

} // namespace quillo::web
