/*
 * Finds the EXIF, XMP and IPTC payloads in a JPEG's marker segments and hands them out as views,
 * so the segment data must outlive the results. One classifier decides what a segment holds; the
 * block finder and the segment filter both use it and so agree on which segment is the first of
 * its kind. The raw byte scan applies that filter while it steps from marker to marker. The TIFF
 * and Photoshop walkers follow offsets and lengths inside a payload and return an empty span once
 * one of them leads outside it.
 */
#include "imageio/jpeg/JPEGMetadata.h"

#include <cstring>
#include <utility>

namespace quillo {

namespace {

// The lengths are given explicitly because the zero bytes belong to the signatures; a view built
// from the literal alone would stop at the first of them.
constexpr std::string_view exifSignature{"Exif\0\0", 6};
constexpr std::string_view xmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view photoshopSignature{"Photoshop 3.0\0", 14};

bool startsWith(std::span<const std::uint8_t> data, std::string_view prefix)
{
    // The size is tested first so that memcmp does not read past a short segment.
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// Reads integers in the byte order named by the first two bytes. Offsets count from the start of
// the TIFF structure and are 64 bits wide, so a 32-bit offset from the data plus a small constant
// cannot wrap. A failed read leaves the value untouched.
class TiffReader {
public:
    explicit TiffReader(std::span<const std::uint8_t> data) : m_data(data)
    {
        if (data.size() >= 8 && data[0] == 'I' && data[1] == 'I')
            m_little = true;
        else if (data.size() >= 8 && data[0] == 'M' && data[1] == 'M')
            m_little = false;
        else
            m_valid = false;
    }

    bool valid() const { return m_valid; }

    bool read16(std::uint64_t offset, std::uint32_t& value) const
    {
        if (offset + 2 > m_data.size())
            return false;
        const std::uint8_t* p = m_data.data() + offset;
        value = m_little ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
        return true;
    }
    bool read32(std::uint64_t offset, std::uint32_t& value) const
    {
        if (offset + 4 > m_data.size())
            return false;
        const std::uint8_t* p = m_data.data() + offset;
        value = m_little ? (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
                            | std::uint32_t(p[3]) << 24)
                         : (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8
                            | std::uint32_t(p[3]));
        return true;
    }
    // The value of a SHORT or LONG entry with count 1.
    bool entryValue(std::uint64_t entry, std::uint32_t& value) const
    {
        // A directory entry has its tag at 0, type at 2, count at 4 and value at 8. A SHORT sits
        // at the front of the value field in both byte orders, so it is read as 16 bits from the
        // same place as a LONG.
        std::uint32_t type = 0;
        if (!read16(entry + 2, type))
            return false;
        if (type == 3)
            return read16(entry + 8, value);
        if (type == 4)
            return read32(entry + 8, value);
        return false;
    }

private:
    std::span<const std::uint8_t> m_data;
    bool m_little = true;
    bool m_valid = true;
};

enum class BlockKind { none, exif, xmp, iptc };

struct SegmentBlock {
    BlockKind kind = BlockKind::none;
    std::span<const std::uint8_t> bytes;
};

// The block a segment holds; none for an empty one.
SegmentBlock blockOf(int code, std::span<const std::uint8_t> data)
{
    SegmentBlock block;
    if (code == 0xE1 && startsWith(data, exifSignature))
        block = {BlockKind::exif, data.subspan(exifSignature.size())};
    else if (code == 0xE1 && startsWith(data, xmpSignature))
        block = {BlockKind::xmp, data.subspan(xmpSignature.size())};
    else if (code == 0xED && startsWith(data, photoshopSignature))
        block = {BlockKind::iptc, findPhotoshopIPTC(data.subspan(photoshopSignature.size()))};
    // A signature with nothing behind it, or a Photoshop segment without IPTC, does not count as a
    // find, so a later segment can still supply that kind.
    if (block.bytes.empty())
        block.kind = BlockKind::none;
    return block;
}

} // namespace

JPEGMetadataBlocks findJPEGMetadataBlocks(const std::vector<JPEGMarker>& markers)
{
    JPEGMetadataBlocks blocks;
    for (const JPEGMarker& marker : markers) {
        const SegmentBlock block = blockOf(marker.code, marker.data);
        if (block.kind == BlockKind::exif && blocks.exif.empty())
            blocks.exif = block.bytes;
        else if (block.kind == BlockKind::xmp && blocks.xmp.empty())
            blocks.xmp = std::string_view(reinterpret_cast<const char*>(block.bytes.data()), block.bytes.size());
        else if (block.kind == BlockKind::iptc && blocks.iptc.empty())
            blocks.iptc = block.bytes;
    }
    return blocks;
}

bool JPEGMetadataSegments::keep(int code, std::span<const std::uint8_t> data)
{
    // exchange sets the flag and returns its old value: the first call for a kind gives true,
    // later ones false.
    const auto first = [](bool& found) { return !std::exchange(found, true); };
    switch (blockOf(code, data).kind) {
    case BlockKind::exif: return first(m_exif);
    case BlockKind::xmp: return first(m_xmp);
    case BlockKind::iptc: return first(m_iptc);
    default: return false;
    }
}

JPEGSegmentScan scanJPEGSegments(std::span<const std::uint8_t> bytes)
{
    JPEGSegmentScan scan;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return scan;
    std::size_t position = 2;
    JPEGMetadataSegments kept;
    while (true) {
        // A marker: 0xFF, any fill bytes, then the code.
        if (position >= bytes.size()) {
            scan.cutOff = true;
            return scan;
        }
        // Without 0xFF where a marker is due, the next segment cannot be located. The scan ends
        // with what it has, and cutOff stays false because bytes were still there.
        if (bytes[position] != 0xFF)
            return scan;
        while (position < bytes.size() && bytes[position] == 0xFF)
            ++position;
        if (position >= bytes.size()) {
            scan.cutOff = true;
            return scan;
        }
        const int code = bytes[position++];
        if (code == 0xD9 || code == 0xDA)
            return scan; // the end, or the first scan
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8))
            continue; // markers without a segment
        if (bytes.size() - position < 2) {
            scan.cutOff = true;
            return scan;
        }
        // The big-endian length includes its own two bytes: 00 10 means 16, so 14 bytes of data
        // follow and the position moves on by 16. A length below 2 is therefore malformed.
        const std::size_t length = std::size_t(bytes[position]) << 8 | bytes[position + 1];
        if (length < 2)
            return scan;
        if (length > bytes.size() - position) {
            scan.cutOff = true;
            return scan;
        }
        const auto data = bytes.subspan(position + 2, length - 2);
        // Frame headers: SOF0 to SOF15 but DHT, JPG and DAC.
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        // A frame header holds the precision, then height and width in two bytes each: 08 04 38 07
        // 80 is 1080 high and 1920 wide. Once a width is set, later frame headers are ignored.
        if (frame && data.size() >= 5 && scan.width == 0) {
            scan.height = data[1] << 8 | data[2];
            scan.width = data[3] << 8 | data[4];
        }
        if (kept.keep(code, data))
            scan.segments.push_back({code, data});
        position += length;
    }
}

std::span<const std::uint8_t> findExifThumbnail(std::span<const std::uint8_t> tiff)
{
    const TiffReader reader(tiff);
    std::uint32_t ifd0 = 0;
    std::uint32_t count = 0;
    if (!reader.valid() || !reader.read32(4, ifd0) || !reader.read16(ifd0, count))
        return {};
    std::uint32_t ifd1 = 0;
    // A directory is a 2-byte count, 12 bytes per entry and the offset of the next directory. With
    // IFD0 at 8 and 10 entries, that link lies at 8 + 2 + 120 = 130. Zero means no second
    // directory.
    if (!reader.read32(std::uint64_t(ifd0) + 2 + std::uint64_t(count) * 12, ifd1) || ifd1 == 0 || ifd1 == ifd0)
        return {};
    std::uint32_t entries = 0;
    if (!reader.read16(ifd1, entries))
        return {};
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t entry = std::uint64_t(ifd1) + 2 + std::uint64_t(i) * 12;
        std::uint32_t tag = 0;
        if (!reader.read16(entry, tag))
            return {};
        // Tag 0x0201 gives the thumbnail's offset and 0x0202 its length. If either is absent or
        // has another type, it stays 0 and the check after the loop returns nothing.
        if (tag == 0x0201)
            reader.entryValue(entry, offset);
        else if (tag == 0x0202)
            reader.entryValue(entry, length);
    }
    // The sum is taken in 64 bits, as two large 32-bit values could wrap to a small one and pass.
    if (offset == 0 || length == 0 || std::uint64_t(offset) + length > tiff.size())
        return {};
    return tiff.subspan(offset, length);
}

std::span<const std::uint8_t> findPhotoshopIPTC(std::span<const std::uint8_t> resources)
{
    std::size_t position = 0;
    // The smallest resource takes 12 bytes: signature 4, id 2, empty padded name 2, size 4.
    while (position + 12 <= resources.size()) {
        if (std::memcmp(resources.data() + position, "8BIM", 4) != 0)
            return {};
        const std::uint32_t id = std::uint32_t(resources[position + 4]) << 8 | resources[position + 5];
        // A Pascal name, padded to an even length with its length byte.
        std::size_t nameLength = resources[position + 6];
        // Adding 2 and clearing the low bit rounds length byte plus name up to even: a name of 0
        // takes 2 bytes, of 3 takes 4, of 4 takes 6.
        std::size_t cursor = position + 6 + ((nameLength + 2) & ~std::size_t(1));
        if (cursor + 4 > resources.size())
            return {};
        const std::uint64_t size = std::uint64_t(resources[cursor]) << 24 | std::uint64_t(resources[cursor + 1]) << 16
                                   | std::uint64_t(resources[cursor + 2]) << 8 | resources[cursor + 3];
        cursor += 4;
        if (size > resources.size() - cursor)
            return {};
        if (id == 0x0404)
            return resources.subspan(cursor, static_cast<std::size_t>(size));
        // The data is padded to even as well, though the size does not count the padding: 5 bytes
        // advance the position by 6.
        position = cursor + static_cast<std::size_t>((size + 1) & ~std::uint64_t(1));
    }
    return {};
}

} // namespace quillo
