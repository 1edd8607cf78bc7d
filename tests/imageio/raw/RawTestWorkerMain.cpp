// quillo-raw-test-worker: the RAW worker with faults on request, for the
// worker pool's tests. A load of the extension "crash" ends the process with
// a segmentation fault, one of "hang" never returns; the rest load as the
// worker does. Only the tests' build makes this program.
#ifdef QUILLO_RAW_TEST_WORKER
#include <csignal>
#include <string_view>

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

} // namespace

int main()
{
    quillo::setLogLevel(quillo::LogLevel::none);
    quillo::RawWorkerHooks hooks;
    hooks.beforeLoad = &misbehave;
    return quillo::runRawWorker(hooks);
}
#endif
