// quillo-raw-test-worker: the RAW worker with faults on request, for the
// worker pool's tests. A load of the extension "crash" ends the process with
// a segmentation fault, one of "hang" never returns; the rest load as the
// worker does. With QUILLO_RAW_TEST_PIXEL_FAULT set, a load that gives
// pixels spoils them before its result: "shrink" and "grow" change the
// memory file's size, "keep-mapped" leaves it mapped for writing, "die"
// ends the process. Only the tests' build makes this program.
#ifdef QUILLO_RAW_TEST_WORKER
#include <csignal>
#include <cstdlib>
#include <string_view>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log/Log.h"
#include "imageio/raw/RawWorkerService.h"

namespace {

void misbehave(std::string_view extension)
{
    if (extension == "crash")
        std::raise(SIGSEGV);
    if (extension == "hang")
        for (;;)
            ::pause();
}

void spoilPixels(int pixels)
{
    const char* fault = std::getenv("QUILLO_RAW_TEST_PIXEL_FAULT");
    if (!fault)
        return;
    const std::string_view kind = fault;
    struct stat info {};
    if (::fstat(pixels, &info) != 0)
        return;
    if (kind == "shrink")
        (void)::ftruncate(pixels, info.st_size - 1);
    else if (kind == "grow")
        (void)::ftruncate(pixels, info.st_size + 4096);
    else if (kind == "keep-mapped")
        (void)::mmap(nullptr, std::size_t(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, pixels, 0);
    else if (kind == "die")
        std::raise(SIGKILL);
}

} // namespace

int main()
{
    quillo::setLogLevel(quillo::LogLevel::none);
    quillo::RawWorkerHooks hooks;
    hooks.beforeLoad = &misbehave;
    hooks.beforeResult = &spoilPixels;
    return quillo::runRawWorker(hooks);
}
#endif
