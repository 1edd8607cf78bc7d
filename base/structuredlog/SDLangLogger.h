#pragma once
// A log sink that writes each log line as one SDLang tag into a file:
//   line "text" level="info" time=2024/05/01 12:30:45.123-UTC file="Foo.cpp" line=12 thread="main" threadID=7 fiberID=3;
// The server never installs it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

#include "base/structuredlog/FileOutputRange.h"
#include "base/history/AppendFile.h"
#include "core/log/Log.h"

namespace quillo {

class SDLangLogger final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Opens the file for appending, creating it when missing; throws on failure.
    explicit SDLangLogger(const std::filesystem::path& file);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    struct LineInfo {
        LogLevel level = LogLevel::info;
        std::chrono::system_clock::time_point time;
        std::string file; // base name of the source file
        std::uint32_t line = 0;
        std::string threadName;
        std::uint64_t threadId = 0;
        std::uint64_t taskId = 0;
    };

    class LogFile final : public FileOutputRange::Stream {
    public:
        explicit LogFile(const std::filesystem::path& path) : m_file(path) {}
        void write(std::string_view bytes) override { m_file.write(bytes); }
        void flush() override {}

    private:
        posixfile::AppendFile m_file;
    };

    void beginLine(LineInfo line);
    void putText(std::string_view text);
    void endLine();
    void putString(std::string_view text);

    LogFile m_logFile;
    FileOutputRange m_logRange;
    LineInfo m_line;
};

} // namespace quillo
