#pragma once
// The worker's side of isolated RAW loads: reads one request after another
// from its socket, runs each load with LibRaw, and sends back the metadata
// fields as they arrive, its memory requests, the pixels and the result.
#include <string_view>

namespace quillo {

// Test programs make a worker misbehave on chosen requests; the worker
// program itself sets none.
struct RawWorkerHooks {
    // Called with each request's extension before its load.
    void (*beforeLoad)(std::string_view extension) = nullptr;
    // Called with the pixel memory file once the pixels are in it, before the result goes.
    void (*beforeResult)(int pixels) = nullptr;
};

// The worker's exit code: 0 when no further request comes (the server closed
// the socket or sent something unreadable), 1 after a request it could not
// serve.
int runRawWorker(const RawWorkerHooks& hooks = {});

} // namespace quillo
