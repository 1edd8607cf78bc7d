#pragma once
// One libjpeg decompressor over bytes in memory. Every libjpeg failure
// comes back as a false answer with the library's message; nothing is
// thrown through the library and nothing aborts.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/math/Rect.h"
#include "imageio/jpeg/JPEGScaling.h"

namespace quillo {

struct JPEGHeaderInfo {
    int width = 0;
    int height = 0;
    int precision = 0;
    int components = 0;
    // The MCU width of the full-size picture (8 times the largest
    // horizontal sampling factor).
    int mcuWidth = 8;
    bool progressive = false;
    // Bytes after the header (the entropy-coded data and what follows).
    std::size_t dataBytes = 0;
};

struct JPEGMarker {
    int code = 0; // 0xE0 + n for APPn
    std::span<const std::uint8_t> data;
};

class JPEGDecoder {
public:
    JPEGDecoder();
    ~JPEGDecoder();
    JPEGDecoder(const JPEGDecoder&) = delete;
    JPEGDecoder& operator=(const JPEGDecoder&) = delete;

    // Reads the header of the bytes, which must stay alive and unchanged
    // while the decoder is used. The ICC segments (APP2) are kept, and with
    // saveMetadata the APP1 and APP13 segments that hold the metadata blocks
    // (JPEGMetadataSegments) for markers(). False on failure, and also when
    // the input ended early (the header is then incomplete).
    bool readHeader(std::span<const std::uint8_t> bytes, bool saveMetadata);
    const JPEGHeaderInfo& info() const { return m_info; }
    // The kept segments in file order, valid until the next readHeader.
    std::vector<JPEGMarker> markers() const;
    // The ICC profile spread over APP2 segments; empty when there is none
    // or its segments do not fit together.
    std::vector<std::uint8_t> iccProfile();

    // Decodes the region (in scaled pixels) as BGR, 8 bits per component,
    // into rows of `stride` bytes from `target`. False on a fatal error;
    // warnings (such as data ending early) leave the rest grey and count.
    bool decode(JPEGScale scale, const Recti& region, std::uint8_t* target, std::int64_t stride);

    // The last fatal error's text.
    const std::string& errorText() const { return m_error; }
    int warningCount() const;
    // The first warning's text.
    const std::string& warningText() const { return m_warning; }

    // APP1 and APP13 segments kept at most: one EXIF, one XMP, one IPTC.
    static constexpr int maxKeptSegments = 3;
    // A profile numbers its segments in one byte; more is not a profile.
    static constexpr int maxICCSegments = 255;
    // Progressive pictures with more scans than this are refused.
    static constexpr int maxScans = 1000;
    // libjpeg's own allocations per decode are capped at this.
    static constexpr long maxLibraryMemory = 1024L * 1024 * 1024;

    // The library's structures; defined in the source.
    struct State;

private:
    std::unique_ptr<State> m_state;
    JPEGHeaderInfo m_info;
    std::string m_error;
    std::string m_warning;
};

} // namespace quillo
