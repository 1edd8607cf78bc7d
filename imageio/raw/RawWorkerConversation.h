#pragma once
// The server's side of one request to a RAW worker: reads the worker's
// messages until its result, hands the metadata fields to the caller's
// handler, serves its reads of the file, grants its memory from the shared
// budget and passes its log lines on. Everything the worker sends is outside
// data: sizes are checked before anything is allocated or read.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>

#include "imageio/ImageFormat.h"
#include "imageio/raw/RawWorkerProtocol.h"

namespace quillo {

// A failure of the worker or its answer: the load is a formatError.
struct RawWorkerFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The worker's socket closed: it died or ended.
struct RawWorkerGone : RawWorkerFailure {
    using RawWorkerFailure::RawWorkerFailure;
};

// A failure of the caller's handler: it leaves the load as it is.
struct RawHandlerFailure {
    std::exception_ptr failure;
};

class RawWorkerConversation {
public:
    // "file" is the stream the worker reads through the server, if any.
    RawWorkerConversation(int control, MetadataSink& metadata, ImageInputStream* file, std::uint64_t fileSize,
                          std::chrono::milliseconds timeLimit);
    ~RawWorkerConversation();

    // The result. Throws RawWorkerFailure (RawWorkerGone when the socket
    // closed) or RawHandlerFailure.
    raw_worker::Done run();

    // Whether the worker sent more after its result.
    bool sentMore() const;
    // Whether the worker sent anything at all.
    bool heardAnything() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillo
