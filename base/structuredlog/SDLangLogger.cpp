#include "base/structuredlog/SDLangLogger.h"

#include <ctime>

#include <pthread.h>

#include <fmt/format.h>

#include "core/runtime/Task.h"

namespace quillo {
namespace {

LogLevel fromSpdlog(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace: return LogLevel::verboseDebug;
    case spdlog::level::debug: return LogLevel::debug;
    case spdlog::level::info: return LogLevel::info;
    case spdlog::level::warn: return LogLevel::warn;
    case spdlog::level::err: return LogLevel::error;
    case spdlog::level::critical: return LogLevel::fatal;
    default: return LogLevel::none;
    }
}

std::string_view baseName(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string currentThreadName()
{
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return {};
    return name;
}

// An SDLang date-time in UTC with milliseconds: 2024/05/01 12:30:45.123-UTC
std::string sdlangDateTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto millis = floor<milliseconds>(time);
    const auto seconds = floor<std::chrono::seconds>(millis);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:03}-UTC", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, (millis - seconds).count());
}

} // namespace

SDLangLogger::SDLangLogger(const std::filesystem::path& file) : m_logFile(file), m_logRange(m_logFile) {}

void SDLangLogger::sink_it_(const spdlog::details::log_msg& msg)
{
    const Task task = currentTask();
    beginLine(LineInfo{
        .level = fromSpdlog(msg.level),
        .time = msg.time,
        .file = std::string(baseName(msg.source.filename ? msg.source.filename : "")),
        .line = static_cast<std::uint32_t>(msg.source.line),
        .threadName = currentThreadName(),
        .threadId = static_cast<std::uint64_t>(msg.thread_id),
        .taskId = task ? task.id() : 0,
    });
    putText(std::string_view(msg.payload.data(), msg.payload.size()));
    endLine();
}

void SDLangLogger::flush_() { m_logRange.flush(); }

void SDLangLogger::beginLine(LineInfo line)
{
    m_line = std::move(line);
    m_logRange.put("line \"");
}

void SDLangLogger::putText(std::string_view text)
{
    // Runs of plain bytes go out with one put each.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* escape = nullptr;
        switch (text[i]) {
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        default: continue;
        }
        m_logRange.put(text.substr(start, i - start));
        m_logRange.put(std::string_view(escape));
        start = i + 1;
    }
    m_logRange.put(text.substr(start));
}

void SDLangLogger::putString(std::string_view text)
{
    m_logRange.put('"');
    putText(text);
    m_logRange.put('"');
}

void SDLangLogger::endLine()
{
    m_logRange.put('"');
    m_logRange.put(fmt::format(" level=\"{}\"", logLevelName(m_line.level)));
    m_logRange.put(" time=");
    m_logRange.put(sdlangDateTime(m_line.time));
    m_logRange.put(" file=");
    putString(m_line.file);
    m_logRange.put(fmt::format(" line={}", m_line.line));
    m_logRange.put(" thread=");
    putString(m_line.threadName);
    m_logRange.put(fmt::format(" threadID={} fiberID={};\n", m_line.threadId, m_line.taskId));
    m_logRange.flush();
}

} // namespace quillo
