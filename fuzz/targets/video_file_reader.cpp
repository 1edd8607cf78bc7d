// Movies as the caches read them from disk: their properties as XMP, their
// length as a frame rate and a key frame never crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include "cache/imagecache/VideoFileReader.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const auto file = fuzz::scratchFolder() / "movie";
    fuzz::writeFile(file, fuzz::asText(data, size));
    const URL url = URL::fromNativePath(file);
    try {
        readVideoProperties(url, IOPriority{}, [](std::string_view, const XMPValue&) {});
    } catch (const std::exception&) {
    }
    // The key frame is copied out of the decoder: a bad size shows in that copy.
    (void)loadVideoKeyFrame(url, IOPriority{});

    // The length of any duration and frame count the file could state.
    if (size >= 16) {
        std::int64_t duration = 0;
        std::uint64_t frames = 0;
        std::memcpy(&duration, data, 8);
        std::memcpy(&frames, data + 8, 8);
        try {
            (void)videoLengthAsXMPTime(duration, frames);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
