#pragma once
// The worker's side of an isolated RAW load: reads one request from its
// descriptors, runs the load with LibRaw, and sends back the metadata fields
// as they arrive, its memory requests, the pixels and the result.
namespace quillo {

// The worker's exit code: 0 once the result is sent.
int runRawWorker();

} // namespace quillo
