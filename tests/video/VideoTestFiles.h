#pragma once
// Videos for the tests, written by our own output stream, and a minimal
// WAV file for an audio-only container.
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/TempDir.h"
#include "video/VideoIO.h"

namespace quillo::test {

// Every frame: three vertical bands of grey levels `levels`, left to right.
inline std::string writeBandedClip(const TempDir& dir, const std::string& name, VideoOutputSettings settings,
                                   int frames, std::array<std::uint8_t, 3> levels = {8, 128, 248})
{
    const auto path = dir.path() / name;
    {
        auto output = createVideoOutput(path, settings);
        for (int i = 0; i < frames; ++i)
            output->writeFrame([&](const CountedRef<ImageBuffer>& buffer) {
                for (int y = 0; y < buffer->height(); ++y) {
                    auto row = buffer->getScanline(y);
                    for (int x = 0; x < buffer->width(); ++x) {
                        const auto level = levels[std::size_t(x * 3 / buffer->width())];
                        row[std::size_t(3 * x)] = row[std::size_t(3 * x + 1)] = row[std::size_t(3 * x + 2)] = level;
                    }
                }
            });
    }
    return readNative(path);
}

// One second of 8 kHz mono 16-bit silence.
inline std::string silentWav()
{
    std::string out;
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&](unsigned v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8));
    };
    const std::uint32_t samples = 8000;
    out += "RIFF";
    u32(36 + samples * 2);
    out += "WAVEfmt ";
    u32(16);
    u16(1);        // PCM
    u16(1);        // mono
    u32(8000);     // rate
    u32(16000);    // bytes per second
    u16(2);        // block
    u16(16);       // bits
    out += "data";
    u32(samples * 2);
    out.append(samples * 2, '\0');
    return out;
}

} // namespace quillo::test
