#pragma once
// What the reader takes from a Photoshop document (PSD or PSB). Pixels are
// delivered as 32-bit words 0xAARRGGBB (bytes B, G, R, A in memory), one per
// pixel, row after row, whatever the document's colour mode and depth.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillo {

enum class PsdColorMode : std::uint16_t {
    bitmap = 0,
    grayscale = 1,
    indexed = 2,
    rgb = 3,
    cmyk = 4,
    multichannel = 7,
    duotone = 8,
    lab = 9,
};

struct PsdHeader {
    bool large = false; // PSB
    int channels = 0;
    int width = 0;
    int height = 0;
    int depth = 0; // bits per channel: 1, 8, 16 or 32
    PsdColorMode mode = PsdColorMode::rgb;
};

// The image resources the reader keeps; empty when absent.
struct PsdResources {
    bool hasVersionInfo = false;
    bool hasRealMergedData = false; // from the version information; false without it
    std::string exif1;
    std::string exif3;
    std::string iptc;
    std::string xmp;
    std::string icc;
};

struct PsdRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
};

// Pixels as 0xAARRGGBB words.
struct PsdPixels {
    int width = 0;
    int height = 0;
    std::unique_ptr<std::uint32_t[]> words;
    explicit operator bool() const { return words != nullptr; }
};

struct PsdLayer {
    PsdRect rect;
    std::uint8_t opacity = 255;
    bool visible = true;
    bool drawn = true; // false for group markers and layers in hidden groups
    std::string blendMode; // four-character key, "norm" for normal
    // Colour channels in the document's mode, then transparency; 8 bits,
    // rect.width() × rect.height() bytes each, empty when absent.
    std::vector<std::vector<std::uint8_t>> colour;
    std::vector<std::uint8_t> alpha;
};

struct PsdDocument {
    PsdHeader header;
    PsdResources resources;
    std::vector<std::uint8_t> palette; // 768 bytes for indexed documents
    int layerCount = 0;                 // layer records, 0 when only the composite was read
    bool mergedHasAlpha = false;        // a negative layer count marks the composite's transparency channel
    bool compositeFillsCanvas = false;  // the stored composite could fill the canvas (checked, maybe not read)
    std::vector<PsdLayer> layers;       // bottom to top
    PsdPixels merged;
    PsdPixels blended;   // covers blendedArea only
    PsdRect blendedArea;
};

} // namespace quillo
