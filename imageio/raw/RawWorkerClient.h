#pragma once
// A RAW load run by a RAW worker, a process of its own kept in a pool, so
// that a file that crashes LibRaw only ends that process. The worker's metadata fields
// reach the caller's handler here; its memory estimate is reserved from the
// shared budget here. A worker that dies, overruns the time limit or sends
// anything malformed makes the load a formatError.
#include <chrono>
#include <string>
#include <string_view>

#include "imageio/ImageFormat.h"

namespace quillo {

class RawWorkerSettings {
public:
    // The worker executable: this path when set, else $QUILLO_RAW_WORKER,
    // else quillo-raw-worker beside the running program, else the one of
    // the build tree.
    static std::string executable();
    static void setExecutable(std::string path);

    // How long the worker may take for one load, not counting the wait for memory.
    static std::chrono::milliseconds timeLimit();
    static void setTimeLimit(std::chrono::milliseconds limit);
};

class RawWorkerPool;

// Through the process's pool.
ImageIOStatus loadRawIsolated(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                              const ImageLoadSettings& settings, ImageLoadResult& result);
ImageIOStatus loadRawIsolated(RawWorkerPool& pool, ImageInputStream& stream, std::string_view extension,
                              MetadataSink& metadata, const ImageLoadSettings& settings, ImageLoadResult& result);

} // namespace quillo
