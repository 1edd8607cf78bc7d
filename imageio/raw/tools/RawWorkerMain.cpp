// quillo-raw-worker: decodes one RAW file for the server in a process of its
// own, so that a crafted file can only end this process.
#include "core/log/Log.h"
#include "imageio/raw/RawWorkerService.h"

int main()
{
    quillo::setLogLevel(quillo::LogLevel::none);
    return quillo::runRawWorker();
}
