#include "support/FuzzSupport.h"

#include <ctime>
#include <exception>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "tests/support/LoopTest.h"

namespace quillo::fuzz {

void quietLogs() { setLogLevel(LogLevel::none); }

double processorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void runInLoop(const std::function<void()>& body) { test::runInLoop(body); }

const std::filesystem::path& scratchFolder()
{
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("quillo-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("Cannot write " + path.string());
}

} // namespace quillo::fuzz
