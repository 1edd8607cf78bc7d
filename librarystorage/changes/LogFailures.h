#pragma once
// Work whose failure is logged and passed over.
#include <exception>
#include <string_view>

#include "core/log/Log.h"
#include "core/runtime/Task.h"

namespace quillo {

// Runs the work; a failure other than an interruption is logged on the
// channel and swallowed.
template <class F>
void logFailures(const LogChannel& channel, LogLevel level, std::string_view what, F&& work)
{
    try {
        work();
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& e) {
        channel.failure(level, what, e);
    }
}

} // namespace quillo
