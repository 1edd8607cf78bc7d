/*
 * Computes RGB rows on demand for the JPEG encoder, with one random state carried from pixel to
 * pixel.
 */
#pragma once
// Photo-like JPEG files for benchmarks: smooth ramps with grain, different
// per seed, written once (a file already there is kept).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "imageio/jpeg/JPEGEncoder.h"

namespace quillo::bench {

inline void writeGrainyPicture(const std::filesystem::path& path, int width, int height, std::uint32_t seed,
                               const JPEGEncodeOptions& options)
{
    // Only the path is checked, so a picture made with another size, seed or options is kept too.
    if (std::filesystem::exists(path))
        return;
    const auto bytes = encodeJPEG(width, height, 3,
                                  [&](int y, std::span<std::uint8_t> row) {
                                      for (int x = 0; x < width; ++x) {
                                          // Captured by reference, the state runs on across rows;
                                          // unsigned overflow wraps by definition.
                                          seed = seed * 1664525u + 1013904223u;
                                          // The top four bits, 0 to 15, give grain from -8 to 7.
                                          const int grain = int(seed >> 28) - 8;
                                          // Without the clamp, grain -8 at x = 0 would wrap to
                                          // 248.
                                          row[3 * x] = std::uint8_t(std::clamp(x * 255 / width + grain, 0, 255));
                                          row[3 * x + 1] = std::uint8_t(std::clamp(y * 255 / height + grain, 0, 255));
                                          // Squares of 64 pixels alternate by 96; the maximum is
                                          // 24 + 96 + 7 = 127.
                                          row[3 * x + 2] = std::uint8_t(std::clamp(
                                              int(seed % 7) * 4 + ((x / 64 + y / 64) % 2) * 96 + grain, 0, 255));
                                      }
                                  },
                                  options);
    const auto temporary = path.string() + ".part";
    // The unnamed stream closes at the semicolon, flushing the bytes before the rename.
    std::ofstream(temporary, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::filesystem::rename(temporary, path);
}

} // namespace quillo::bench
