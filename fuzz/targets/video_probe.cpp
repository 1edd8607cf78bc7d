// Videos from memory: opening, metadata, a seek and a few frames never
// crash, whatever FFmpeg makes of the bytes.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "support/FuzzSupport.h"
#include "video/VideoIO.h"

// Opens a stream on a copy of the input, then queries, decodes and seeks on that one stream in
// turn. A runtime_error from opening or decoding ends the input quietly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    try {
        auto stream = openVideoStreamFromMemory(std::string(reinterpret_cast<const char*>(data), size));
        (void)stream->duration();
        (void)stream->frameCount();
        stream->iterateMetadata([](std::string_view, const XMPValue&) {});
        // The count is tested first, so advanceFrame is not called a fourth time.
        for (int i = 0; i < 3 && stream->advanceFrame(); ++i)
            stream->decodeFrame();
        // Caught here so that a failed seek still reaches the frame check below.
        try {
            stream->quickSeek(stream->duration() / 2);
            stream->readFrame();
        } catch (const std::runtime_error&) {
        }
        // The last row is where a buffer too small for its height would be overrun.
        if (const auto& frame = stream->frameBuffer(); frame && frame->height() > 0)
            (void)frame->getScanline(frame->height() - 1)[0];
    } catch (const std::runtime_error&) {
    }
    return 0;
}
