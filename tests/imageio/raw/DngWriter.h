#pragma once
// Minimal DNG files for the RAW tests: a little-endian TIFF/EP structure with
// one CFA image (Bayer 2 x 2 or X-Trans 6 x 6, 16 bits, uncompressed), its
// colour tags, an EXIF and a GPS directory, and optionally a JPEG preview in
// a sub-directory.
#include <cstdint>
#include <string>
#include <vector>

namespace quillo::test {

struct DngSpec {
    int width = 768;
    int height = 512;
    bool xtrans = false;
    std::string make = "Quillo";
    std::string model = "Test Camera";
    std::uint16_t orientation = 1;
    std::uint32_t blackLevel = 64;
    std::uint32_t whiteLevel = 16383;
    std::string lensMake = "Quillo Optics";
    std::string lensModel = "Test Lens 35mm F2";
    bool gps = true;
    double altitude = 520.5;
    // A JPEG preview of this size when both are above 0.
    int previewWidth = 0;
    int previewHeight = 0;
    // An EXIF entry (0xA420, ImageUniqueID) claiming this many elements.
    std::uint32_t hugeCount = 0;
};

std::vector<std::uint8_t> writeDng(const DngSpec& spec);

// A baseline JPEG of a colour gradient.
std::vector<std::uint8_t> writeTestJpeg(int width, int height);

} // namespace quillo::test
