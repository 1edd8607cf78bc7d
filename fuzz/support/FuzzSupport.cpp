/*
 * Gives the fuzz harnesses their common footing: quiet logs, thread timing, a memory cap, an event
 * loop and files on disk. The memory cap and the scratch folder are set up once per process and
 * kept for later inputs. Failing to set the cap or to write a file throws std::runtime_error.
 */
#include "support/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::fuzz {

void quietLogs() { setLogLevel(LogLevel::none); }

double processorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

#if defined(__SANITIZE_ADDRESS__)
#define QUILLO_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLO_FUZZ_SANITIZED 1
#endif
#endif

void limitMemory([[maybe_unused]] std::uint64_t bytes)
{
#ifndef QUILLO_FUZZ_SANITIZED
    static std::once_flag once;
    std::call_once(once, [bytes] {
        std::uint64_t inUse = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmSize:"))
                inUse = std::stoull(line.substr(7)) * 1024;
        // VmSize is in kB, so 20000 becomes 20,480,000 bytes. The limit counts what is already
        // mapped, hence the sum.
        const rlimit limit{inUse + bytes, RLIM_INFINITY};
        // Throwing leaves the once_flag unset, so the next call tries again.
        if (inUse == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            throw std::runtime_error("Cannot limit the harness's memory");
        // Without this handler operator new throws std::bad_alloc, which a harness catching
        // std::exception would swallow.
        std::set_new_handler([] {
            std::fputs("allocation beyond the harness's memory limit\n", stderr);
            std::abort();
        });
    });
#endif
}

void runInLoop(const std::function<void()>& body) { test::runInLoop(body); }

const std::filesystem::path& scratchFolder()
{
    // A private folder of this process, removed with its files at exit.
    static const test::TempDir folder;
    return folder.path();
}

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may fail only when flushed; a failed open also shows here.
    if (!out.flush())
        throw std::runtime_error("Cannot write " + path.string());
}

} // namespace quillo::fuzz
