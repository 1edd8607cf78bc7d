/*
 * Passes log lines to one shared spdlog logger whose distributing sink hands them to standard
 * error and to sinks added at run time. A line must first pass a process-wide level, then is
 * written with its level name and channel in front. Caught exceptions take the same path, as a
 * short line followed by one that also names the exception type.
 */
#include "core/log/Log.h"

#include <atomic>
#include <mutex>
#include <typeinfo>

#include <boost/core/demangle.hpp>
#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace quillo {
namespace {

std::atomic<LogLevel> g_level{LogLevel::info};

struct Backend {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist;
    std::shared_ptr<spdlog::logger> logger;

    Backend()
    {
        dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        dist->add_sink(console);
        logger = std::make_shared<spdlog::logger>("quillo", dist);
        // The pattern reaches the console sink because that was added first; sinks added later
        // keep their own formatter.
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
        // The logger itself lets everything through, so g_level alone decides what is written.
        logger->set_level(spdlog::level::trace);
        // Flushes after each line, so the last lines before an abort are not left in a buffer.
        logger->flush_on(spdlog::level::trace);
    }
};

Backend& backend()
{
    static Backend* instance = new Backend(); // never destroyed: logging works during exit
    return *instance;
}

spdlog::level::level_enum toSpdlog(LogLevel level)
{
    // debug and diagnostic share a spdlog level; the printed line still tells them apart through
    // logLevelName.
    switch (level) {
    case LogLevel::verboseDebug: return spdlog::level::trace;
    case LogLevel::debug:
    case LogLevel::diagnostic: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::warn: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::fatal: return spdlog::level::critical;
    case LogLevel::none: break;
    }
    return spdlog::level::off;
}

} // namespace

std::string_view logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::verboseDebug: return "vdebug";
    case LogLevel::debug: return "debug";
    case LogLevel::diagnostic: return "diag";
    case LogLevel::info: return "info";
    case LogLevel::warn: return "warn";
    case LogLevel::error: return "error";
    case LogLevel::fatal: return "FATAL";
    case LogLevel::none: break;
    }
    return "none";
}

void setLogLevel(LogLevel level) { g_level.store(level, std::memory_order_relaxed); }
LogLevel logLevel() { return g_level.load(std::memory_order_relaxed); }

void addLogSink(std::shared_ptr<spdlog::sinks::sink> sink) { backend().dist->add_sink(std::move(sink)); }
void removeLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink) { backend().dist->remove_sink(sink); }

void writeLog(LogLevel level, std::string_view channel, std::string_view message)
{
    // none is the highest enumerator and so passes every threshold; it needs a test of its own.
    if (!logEnabled(level) || level == LogLevel::none)
        return;
    backend().logger->log(toSpdlog(level), "[{}] [{}] {}", logLevelName(level), channel, message);
}

void LogChannel::failure(LogLevel level, std::string_view description, const std::exception& error) const
{
    log(level, "{}: {}", description, error.what());
    // The reference keeps the dynamic type, so typeid names the class actually thrown. At the
    // default level, info, this line is dropped.
    log(LogLevel::diagnostic, "Full error: {}: {}", boost::core::demangle(typeid(error).name()), error.what());
}

void LogChannel::failure(LogLevel level, std::string_view description, std::exception_ptr error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        failure(level, description, e);
    } catch (...) {
        log(level, "{}: {}", description, "unknown error");
    }
}

} // namespace quillo
