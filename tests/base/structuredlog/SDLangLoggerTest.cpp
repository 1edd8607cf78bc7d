/*
 * Checks the lines SDLangLogger produces by logging to a file in a temporary directory and reading
 * it back. A helper builds the spdlog message by hand with a fixed time, source location and
 * thread id, so the expected text is constant. One test instead registers the logger as a sink of
 * the platform logger and logs from inside a task, which gives a nonzero fiberID.
 */
#include "base/structuredlog/SDLangLogger.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <pthread.h>

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>

#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/text/Utf8.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using namespace std::chrono;

// 2024-05-01 12:30:45.123 UTC
const system_clock::time_point fixedTime = sys_days{2024y / May / 1} + 12h + 30min + 45s + 123ms;

class SDLangLoggerTest : public testing::Test {
protected:
    std::filesystem::path file() const { return dir.path() / "log.sdl"; }

    // Writes one line through a fresh logger on a thread with a known name.
    std::string writeOnNamedThread(std::string_view text, spdlog::level::level_enum level = spdlog::level::warn)
    {
        // Each call opens the file again, so calling this twice also tests appending. The sink is
        // still alive when the file is read, so the line must get there without help from the
        // destructor.
        auto sink = std::make_shared<SDLangLogger>(file());
        std::thread writer([&] {
            // The message carries a thread id but no thread name, so the name has to be set on the
            // thread that calls log.
            pthread_setname_np(pthread_self(), "sdl-writer");
            spdlog::details::log_msg msg(spdlog::source_loc{"/src/app/Module.cpp", 42, "f"}, "x", level, text);
            msg.time = fixedTime;
            msg.thread_id = 77;
            sink->log(msg);
        });
        writer.join();
        return readFileUTF8(file());
    }

    test::TempDir dir;
};

TEST_F(SDLangLoggerTest, WritesOneTagWithTheAttributesInOrder)
{
    // The path /src/app/Module.cpp is cut to its last part, and fiberID is 0 because the writer
    // thread runs no task.
    EXPECT_EQ(writeOnNamedThread("hello"),
              "line \"hello\" level=\"warn\" time=2024/05/01 12:30:45.123-UTC file=\"Module.cpp\" line=42 "
              "thread=\"sdl-writer\" threadID=77 fiberID=0;\n");
}

struct EscapeCase {
    const char* name;
    std::string text;
    // Expected text between the quotes, without the enclosing quotes themselves.
    std::string written;
};

// Uses WithParamInterface because the fixture already derives from testing::Test; TestWithParam
// would bring in a second copy of that base.
class SDLangLoggerEscapeTest : public SDLangLoggerTest, public testing::WithParamInterface<EscapeCase> {};

TEST_P(SDLangLoggerEscapeTest, MessageIsAnSDLangStringOnOneLine)
{
    const std::string content = writeOnNamedThread(GetParam().text);
    EXPECT_TRUE(content.starts_with("line \"" + GetParam().written + "\" level=")) << content;
    // The first line feed must be the last byte, so a raw one left in the message would fail here.
    EXPECT_EQ(content.find('\n'), content.size() - 1);
}

// The braces in other_bytes_unchanged must come out as text and not be taken for a format
// placeholder.
INSTANTIATE_TEST_SUITE_P(
    Texts, SDLangLoggerEscapeTest,
    testing::Values(EscapeCase{"tab", "a\tb", "a\\tb"}, EscapeCase{"line_feed", "a\nb", "a\\nb"},
                    EscapeCase{"carriage_return", "a\rb", "a\\rb"}, EscapeCase{"quote", "say \"hi\"", "say \\\"hi\\\""},
                    EscapeCase{"backslash", "C:\\dir", "C:\\\\dir"},
                    EscapeCase{"break_and_quote", "two\nlines \"q\"", "two\\nlines \\\"q\\\""},
                    EscapeCase{"other_bytes_unchanged", "\xC3\xBC\x01{}'", "\xC3\xBC\x01{}'"},
                    EscapeCase{"empty", "", ""}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

TEST_F(SDLangLoggerTest, LongMessagesAreWrittenWhole)
{
    for (std::size_t size : {511u, 512u, 1023u, 1024u, 5000u}) {
        // The logger appends, so without this the line of the previous size would still be at the
        // start of the file.
        std::filesystem::remove(file());
        const std::string text(size, 'm');
        const std::string content = writeOnNamedThread(text);
        EXPECT_TRUE(content.starts_with("line \"" + text + "\" level=\"warn\" ")) << size;
        EXPECT_TRUE(content.ends_with(" fiberID=0;\n")) << size;
    }
}

TEST_F(SDLangLoggerTest, LinesAreAppendedToAnExistingFile)
{
    dir.write("log.sdl", "earlier;\n");
    writeOnNamedThread("one");
    const std::string content = writeOnNamedThread("two", spdlog::level::info);
    EXPECT_TRUE(content.starts_with("earlier;\nline \"one\" level=\"warn\""));
    EXPECT_NE(content.find("\nline \"two\" level=\"info\""), std::string::npos);
}

TEST_F(SDLangLoggerTest, AsASinkOfThePlatformLoggerItRecordsTheTask)
{
    auto sink = std::make_shared<SDLangLogger>(file());
    std::uint64_t taskId = 0;
    addLogSink(sink);
    test::runInLoop([&] {
        taskId = currentTask().id();
        constexpr LogChannel channel("test.sdlang");
        channel.error("from a task");
    });
    // Ends the registration before the file is read, so later log calls do not reach this test's
    // file.
    removeLogSink(sink);
    const std::string content = readFileUTF8(file());
    EXPECT_TRUE(content.starts_with("line \"[error] [test.sdlang] from a task\" level=\"error\" time=")) << content;
    EXPECT_NE(taskId, 0u);
    // Name and thread id are taken from the calling thread, which is where the loop is expected to
    // have run the task. The task id had to be captured inside the task.
    EXPECT_TRUE(content.ends_with(fmt::format(" file=\"\" line=0 thread=\"{}\" threadID={} fiberID={};\n", [] {
                                      char name[64] = {};
                                      pthread_getname_np(pthread_self(), name, sizeof name);
                                      return std::string(name);
                                  }(),
                                  spdlog::details::os::thread_id(), taskId)))
        << content;
}

TEST_F(SDLangLoggerTest, AFileThatCannotBeOpenedThrows)
{
    // The directory "missing" does not exist, and the constructor is expected to throw and not
    // create it.
    EXPECT_THROW(SDLangLogger(dir.path() / "missing" / "log.sdl"), std::runtime_error);
}

} // namespace
} // namespace quillo
