#pragma once
// Levelled logging with one channel per module ("bramo.library.locallibrary").
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace quillo {

enum class LogLevel { verboseDebug, debug, diagnostic, info, warn, error, fatal, none };

std::string_view logLevelName(LogLevel level);

// The lowest level written; lines below it are dropped before formatting.
void setLogLevel(LogLevel level);
LogLevel logLevel();
inline bool logEnabled(LogLevel level) { return level >= logLevel(); }

// Extra destinations for every log line (tests capture lines this way).
void addLogSink(std::shared_ptr<spdlog::sinks::sink> sink);
void removeLogSink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Writes one line; "message" is already formatted.
void writeLog(LogLevel level, std::string_view channel, std::string_view message);

class LogChannel {
public:
    explicit constexpr LogChannel(std::string_view name) : m_name(name) {}
    std::string_view name() const { return m_name; }

    template <class... Args>
    void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const
    {
        if (logEnabled(level))
            writeLog(level, m_name, fmt::format(format, std::forward<Args>(args)...));
    }
    template <class... Args>
    void verboseDebug(fmt::format_string<Args...> f, Args&&... a) const { log(LogLevel::verboseDebug, f, std::forward<Args>(a)...); }
    template <class... Args>
    void debug(fmt::format_string<Args...> f, Args&&... a) const { log(LogLevel::debug, f, std::forward<Args>(a)...); }
    template <class... Args>
    void diagnostic(fmt::format_string<Args...> f, Args&&... a) const { log(LogLevel::diagnostic, f, std::forward<Args>(a)...); }
    template <class... Args>
    void info(fmt::format_string<Args...> f, Args&&... a) const { log(LogLevel::info, f, std::forward<Args>(a)...); }
    template <class... Args>
    void warn(fmt::format_string<Args...> f, Args&&... a) const { log(LogLevel::warn, f, std::forward<Args>(a)...); }
    template <class... Args>
    void error(fmt::format_string<Args...> f, Args&&... a) const { log(LogLevel::error, f, std::forward<Args>(a)...); }
    template <class... Args>
    void fatal(fmt::format_string<Args...> f, Args&&... a) const { log(LogLevel::fatal, f, std::forward<Args>(a)...); }

    // A caught failure: "description: message" at the given level, then the
    // full failure text at diagnostic level.
    void failure(LogLevel level, std::string_view description, const std::exception& error) const;
    void failure(LogLevel level, std::string_view description, std::exception_ptr error) const;

private:
    std::string_view m_name;
};

} // namespace quillo
