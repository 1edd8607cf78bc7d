/*
 * Builds JPEG pictures and metadata segments in memory, so that a test knows each byte it feeds to
 * a reader. The picture functions hand encodeJPEG a callback that fills one row at a time. The
 * EXIF functions write a TIFF block with put16 and put32, and its offsets count from the "II"
 * mark, not from the start of the segment's payload. The recording handlers stand at the other end
 * and keep what a reader reports.
 */
#pragma once
// JPEG files made by the tests themselves: smooth colour ramps encoded with
// libjpeg, EXIF blocks with a thumbnail, XMP and IPTC segments, and a
// handler that records what it receives.
#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/math/Rect.h"
#include "base/metadata/MetadataField.h"
#include "base/metadata/XMPLazyValue.h"
#include "imageio/ImageFormat.h"
#include "imageio/jpeg/JPEGEncoder.h"

namespace quillo {

// Lives in quillo and not in quillo::test, so that argument-dependent lookup finds it when
// GoogleTest prints a failed comparison.
template <class T, std::size_t N>
std::ostream& operator<<(std::ostream& out, const GenVector<T, N>& v)
{
    return out << toString(v);
}

template <class T>
std::ostream& operator<<(std::ostream& out, const GenRect<T>& r)
{
    return out << toString(r);
}

} // namespace quillo

namespace quillo::test {

// The ramp's colour at (x, y) of a w x h picture.
inline std::array<std::uint8_t, 3> rampColor(int x, int y, int w, int h)
{
    // Runs from 0 at the first column or row to 255 at the last: x = 50 at width 101 gives 50 *
    // 255 / 100 = 127. The maximum avoids a division by zero for a side of one pixel, and the
    // 64-bit product cannot overflow.
    return {std::uint8_t(std::int64_t(x) * 255 / std::max(1, w - 1)), std::uint8_t(std::int64_t(y) * 255 / std::max(1, h - 1)),
            std::uint8_t(128)};
}

// With one component only the red value is stored, which gives a grey ramp from left to right. Any
// other count is written as three bytes per pixel, so pass 1 or 3.
inline std::vector<std::uint8_t> makeJPEG(int width, int height, JPEGEncodeOptions options = {}, int components = 3)
{
    return encodeJPEG(width, height, components,
                      [&](int y, std::span<std::uint8_t> row) {
                          for (int x = 0; x < width; ++x) {
                              const auto c = rampColor(x, y, width, height);
                              if (components == 1) {
                                  row[x] = c[0];
                              } else {
                                  row[3 * x] = c[0];
                                  row[3 * x + 1] = c[1];
                                  row[3 * x + 2] = c[2];
                              }
                          }
                      },
                      options);
}

// Noise compresses badly: about 1.5 MB for 1200 x 900.
inline std::vector<std::uint8_t> makeNoiseJPEG(int width, int height, JPEGEncodeOptions options = {})
{
    // Starts afresh in each call, so the same size and options give the same noise every time.
    std::uint32_t seed = 7;
    return encodeJPEG(width, height, 3,
                      [&](int, std::span<std::uint8_t> row) {
                          for (auto& byte : row) {
                              seed = seed * 1664525u + 1013904223u;
                              // Takes the top byte because the low bits of such a generator repeat
                              // after few steps.
                              byte = std::uint8_t(seed >> 24);
                          }
                      },
                      options);
}

// Low byte first; bits above the sixteenth are dropped, so 0x12345 is written as 45 23.
inline void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// An APP1 "Exif" payload, little-endian: IFD0 with the orientation, and an
// IFD1 pointing at the thumbnail when one is given.
inline JPEGMarkerSegment exifSegment(std::uint16_t orientation, const std::vector<std::uint8_t>& thumbnail = {})
{
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
    put32(tiff, 8);
    // IFD0 at 8: one entry, then the next-IFD offset.
    put16(tiff, 1);
    // Tag 274 is the orientation, of type SHORT with count 1. Its two bytes sit at the front of
    // the four-byte value field, and a zero pair fills the rest.
    put16(tiff, 274);
    put16(tiff, 3);
    put32(tiff, 1);
    put16(tiff, orientation);
    put16(tiff, 0);
    // 8 bytes of header, 2 of entry count, 12 of entry and 4 of next offset put IFD1 at 26; 0
    // tells a reader that there is none.
    const std::uint32_t ifd1 = thumbnail.empty() ? 0 : 8 + 2 + 12 + 4;
    put32(tiff, ifd1);
    if (!thumbnail.empty()) {
        // Two entries make IFD1 30 bytes long, so the thumbnail starts at 26 + 30 = 56. A further
        // entry in either directory must be added to these sums.
        const std::uint32_t data = ifd1 + 2 + 2 * 12 + 4;
        put16(tiff, 2);
        put16(tiff, 0x0201);
        put16(tiff, 4);
        put32(tiff, 1);
        put32(tiff, data);
        put16(tiff, 0x0202);
        put16(tiff, 4);
        put32(tiff, 1);
        put32(tiff, std::uint32_t(thumbnail.size()));
        put32(tiff, 0);
        tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    }
    JPEGMarkerSegment segment{0xE1, {'E', 'x', 'i', 'f', 0, 0}};
    segment.payload.insert(segment.payload.end(), tiff.begin(), tiff.end());
    return segment;
}

// One entry of a little-endian TIFF directory; the value in file order.
struct ExifEntry {
    std::uint16_t tag;
    std::uint16_t type; // 2 ASCII, 3 SHORT, 4 LONG
    // Counts values of the type, not bytes: one LONG has count 1 and four bytes.
    std::uint32_t count;
    std::vector<std::uint8_t> value;
};

inline ExifEntry exifLong(std::uint16_t tag, std::uint32_t value)
{
    std::vector<std::uint8_t> bytes;
    put32(bytes, value);
    return {tag, 4, 1, bytes};
}

// The closing zero belongs to the count, so "ab" is stored with count 3.
inline ExifEntry exifText(std::uint16_t tag, std::string_view text)
{
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return {tag, 2, std::uint32_t(bytes.size()), bytes};
}

// An APP1 "Exif" payload, little-endian: IFD0 with `main`, an EXIF
// directory with `exif` when it is not empty, and IFD1 with `second` and the
// thumbnail's offset and length when either is given.
inline JPEGMarkerSegment exifSegmentOf(std::vector<ExifEntry> main, const std::vector<ExifEntry>& exif,
    std::vector<ExifEntry> second, const std::vector<std::uint8_t>& thumbnail = {})
{
    // Must agree byte for byte with writeDirectory below, since all offsets are computed before
    // anything is written. A value over four bytes lies behind the directory and is rounded up to
    // an even size: five bytes take six.
    const auto directorySize = [](const std::vector<ExifEntry>& entries) {
        std::uint32_t size = 2 + 12 * std::uint32_t(entries.size()) + 4;
        for (const ExifEntry& e : entries)
            if (e.value.size() > 4)
                size += std::uint32_t((e.value.size() + 1) & ~std::size_t(1));
        return size;
    };
    // A placeholder, so that the directory is measured with its pointer in it. The real offset has
    // the same size and replaces it once the layout is known.
    if (!exif.empty())
        main.push_back(exifLong(0x8769, 0));
    const bool hasSecond = !second.empty() || !thumbnail.empty();
    if (!thumbnail.empty()) {
        second.push_back(exifLong(0x0201, 0));
        second.push_back(exifLong(0x0202, std::uint32_t(thumbnail.size())));
    }
    // With one SHORT in main, no exif entries and a thumbnail, main takes 18 bytes, so exifAt and
    // secondAt are both 26; the second directory takes 30, and the thumbnail lands at 56.
    const std::uint32_t mainAt = 8;
    const std::uint32_t exifAt = mainAt + directorySize(main);
    const std::uint32_t secondAt = exifAt + (exif.empty() ? 0 : directorySize(exif));
    const std::uint32_t thumbnailAt = secondAt + (hasSecond ? directorySize(second) : 0);
    if (!exif.empty())
        main.back() = exifLong(0x8769, exifAt);
    // The offset entry is the last but one, because the length was pushed after it.
    if (!thumbnail.empty())
        second[second.size() - 2] = exifLong(0x0201, thumbnailAt);

    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
    put32(tiff, mainAt);
    // Long values gather in data while the entries are written, then follow the next-directory
    // offset. Entries keep the order given; nothing sorts them by tag.
    const auto writeDirectory = [&](const std::vector<ExifEntry>& entries, std::uint32_t next) {
        const std::uint32_t at = std::uint32_t(tiff.size());
        std::uint32_t dataAt = at + 2 + 12 * std::uint32_t(entries.size()) + 4;
        std::vector<std::uint8_t> data;
        put16(tiff, std::uint32_t(entries.size()));
        for (const ExifEntry& e : entries) {
            put16(tiff, e.tag);
            put16(tiff, e.type);
            put32(tiff, e.count);
            if (e.value.size() <= 4) {
                std::vector<std::uint8_t> inline4 = e.value;
                inline4.resize(4, 0);
                tiff.insert(tiff.end(), inline4.begin(), inline4.end());
            } else {
                put32(tiff, dataAt + std::uint32_t(data.size()));
                data.insert(data.end(), e.value.begin(), e.value.end());
                if (data.size() % 2)
                    data.push_back(0);
            }
        }
        put32(tiff, next);
        tiff.insert(tiff.end(), data.begin(), data.end());
    };
    // The order main, exif, second, thumbnail is the one the offsets were computed for.
    writeDirectory(main, hasSecond ? secondAt : 0);
    if (!exif.empty())
        writeDirectory(exif, 0);
    if (hasSecond)
        writeDirectory(second, 0);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());

    JPEGMarkerSegment segment{0xE1, {'E', 'x', 'i', 'f', 0, 0}};
    segment.payload.insert(segment.payload.end(), tiff.begin(), tiff.end());
    return segment;
}

inline JPEGMarkerSegment xmpSegment(std::string_view packet)
{
    // The length is given because the signature's closing zero is part of it: 28 characters and
    // the zero.
    const std::string_view signature{"http://ns.adobe.com/xap/1.0/\0", 29};
    JPEGMarkerSegment segment{0xE1, {signature.begin(), signature.end()}};
    segment.payload.insert(segment.payload.end(), packet.begin(), packet.end());
    return segment;
}

// APP13 with one IPTC resource holding a headline (2:105).
inline JPEGMarkerSegment iptcSegment(std::string_view headline)
{
    // The length field is two bytes, high byte first, with the high byte fixed at 0, so the
    // headline may have at most 255 bytes.
    std::vector<std::uint8_t> iptc = {0x1C, 2, 105, 0, std::uint8_t(headline.size())};
    iptc.insert(iptc.end(), headline.begin(), headline.end());
    const std::string_view signature{"Photoshop 3.0\0", 14};
    JPEGMarkerSegment segment{0xED, {signature.begin(), signature.end()}};
    auto& p = segment.payload;
    p.insert(p.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});
    const std::uint32_t size = std::uint32_t(iptc.size());
    // Big-endian, unlike the EXIF blocks above.
    p.insert(p.end(), {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8), std::uint8_t(size)});
    p.insert(p.end(), iptc.begin(), iptc.end());
    // Resources are padded to an even length, and the size does not count the padding: "Hi" gives
    // 5 + 2 = 7 bytes and one more zero.
    if (size % 2)
        p.push_back(0);
    return segment;
}

inline constexpr std::string_view samplePacket =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>)";

// Records native fields in order, and XMP keys.
struct RecordingHandler {
    std::vector<std::pair<MetadataField, std::vector<std::uint8_t>>> fields;
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian)
    {
        fields.emplace_back(field, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return true;
    }
    bool has(MetadataField field) const
    {
        for (const auto& f : fields)
            if (f.first == field)
                return true;
        return false;
    }
};

// The using declaration keeps the base's set for native fields visible, which the overload for XMP
// keys would otherwise hide.
struct RecordingXMPHandler : RecordingHandler {
    using RecordingHandler::set;
    std::vector<std::string> keys;
    // Notes the key without calling get() on the value, so a value that cannot be read goes
    // unnoticed here.
    bool set(std::string_view key, const XMPLazyValue&)
    {
        keys.emplace_back(key);
        return true;
    }
};

} // namespace quillo::test
