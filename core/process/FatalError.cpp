/*
 * Logs a final report and ends the process: the kind of error and its message, the source position
 * if given, whatever the caller's callback adds, and the call stack.
 */
#include "core/process/FatalError.h"

#include <cstdlib>
#include <sstream>

#include <boost/stacktrace.hpp>

#include "core/log/Log.h"

namespace quillo {
namespace {
constexpr LogChannel logger("quillo.core.process");
// Set when a report starts and never cleared, since the process ends with it. A failure raised by
// the callback or by logging finds it set and does not start a second report on this thread.
thread_local bool t_writingReport = false;
} // namespace

void printFatalError(std::string_view kind, std::string_view file, std::uint32_t line, std::string_view message,
                     const std::function<void()>& extra)
{
    if (t_writingReport)
        return;
    t_writingReport = true;

    logger.fatal("");
    if (!message.empty())
        logger.fatal("An unrecoverable {} was encountered: {}", kind, message);
    else
        logger.fatal("An unrecoverable {} was encountered.", kind);
    if (!file.empty() || line != noLine) {
        logger.fatal("   File: {}", file);
        logger.fatal("   Line: {}", line);
    }
    if (extra)
        extra();
    std::ostringstream stack;
    stack << boost::stacktrace::stacktrace();
    logger.fatal("   Callstack:\n{}", stack.str());
    std::abort();
}

void internalError(std::string_view message, std::string_view file, std::uint32_t line)
{
    printFatalError("logic error", file, line, message);
    std::abort(); // a nested report returns at once
}

} // namespace quillo
