/*
 * Encodes a test movie frame by frame, filling each frame with one grey level, and turns a failure
 * to write it into an empty path that callers can test for.
 */
#include "ClipFixture.h"

#include <algorithm>

#include "video/VideoIO.h"

namespace quillo::test {

std::filesystem::path writeGreyClip(const TempDir& dir, const std::string& name, int frames, int brightFrom)
{
    VideoOutputSettings settings;
    settings.container = "mp4";
    settings.encoder = "mpeg4";
    settings.pixelFormat = "yuv420p";
    settings.width = 160;
    settings.height = 96;
    settings.frameRate = 25;
    settings.rotation = 90;
    settings.encoderOptions = {{"g", "10"}, {"qscale", "2"}};
    const auto path = dir.path() / name;
    try {
        auto output = createVideoOutput(path, settings);
        for (int i = 0; i < frames; ++i)
            output->writeFrame([&](const CountedRef<ImageBuffer>& buffer) {
                const auto level = std::uint8_t(i < brightFrom ? 16 : 235);
                for (int y = 0; y < buffer->height(); ++y) {
                    auto row = buffer->getScanline(y);
                    // Three bytes per pixel; with equal channels their order does not matter.
                    std::fill(row.begin(), row.begin() + 3 * buffer->width(), level);
                }
            });
    } catch (const std::exception&) {
        std::error_code ignored;
        // Unwinding has already destroyed the output, so a partial file can go; the error code
        // keeps a failed removal from throwing.
        std::filesystem::remove(path, ignored);
        return {};
    }
    return path;
}

} // namespace quillo::test
