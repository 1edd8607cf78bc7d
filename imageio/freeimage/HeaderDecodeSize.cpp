#include "imageio/freeimage/HeaderDecodeSize.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>

#include <FreeImage.h>

namespace quillo {
namespace {

// Chunks, boxes and header fields looked at before giving up.
constexpr int maxEntries = 4096;
// The fewest bytes of one JPEG 2000 tile: its SOT marker segment and SOD.
constexpr std::uint64_t minTileBytes = 14;
// The decoder's state for one tile, per component and besides (about 12 KB
// a tile of three components measured).
constexpr std::uint64_t tileStateBytes = 4096;

struct Unreadable {};

// Reads with bounds; the end of the stream, or a length past it, is Unreadable.
class HeaderReader {
public:
    explicit HeaderReader(ImageInputStream& stream) : m_stream(stream), m_size(stream.size()) {}

    std::uint64_t position() const { return m_stream.tell(); }
    std::uint64_t remaining() const { return m_size - std::min(m_size, position()); }

    void bytes(std::span<std::uint8_t> out)
    {
        if (m_stream.read(out) != out.size())
            throw Unreadable{};
    }
    std::uint8_t u8()
    {
        std::uint8_t b = 0;
        bytes(std::span(&b, 1));
        return b;
    }
    std::uint64_t big(int count)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | u8();
        return value;
    }
    std::uint64_t little(int count)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= std::uint64_t(u8()) << (8 * i);
        return value;
    }
    std::string tag(std::size_t count)
    {
        std::string text(count, '\0');
        bytes({reinterpret_cast<std::uint8_t*>(text.data()), count});
        return text;
    }
    void skip(std::uint64_t count)
    {
        if (count > remaining())
            throw Unreadable{};
        m_stream.seek(position() + count);
    }
    void seek(std::uint64_t at)
    {
        if (at > m_size)
            throw Unreadable{};
        m_stream.seek(at);
    }

private:
    ImageInputStream& m_stream;
    std::uint64_t m_size;
};

std::uint64_t saturated(unsigned __int128 value)
{
    return std::uint64_t(std::min<unsigned __int128>(value, std::numeric_limits<std::uint64_t>::max()));
}

DecodeSize sized(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel)
{
    return {width, height, saturated(static_cast<unsigned __int128>(width) * height * bytesPerPixel)};
}

DecodeSize larger(const DecodeSize& a, const DecodeSize& b) { return a.bytes >= b.bytes ? a : b; }

// One bit a pixel in rows of whole 32-bit words, as FreeImage lays them out.
std::uint64_t bitmapBytes(std::uint64_t width, std::uint64_t height) { return (width + 31) / 32 * 4 * height; }

// ILBM and PBM: the bitmap header's size and planes. FreeImage walks the
// chunks until their sizes add up to the form's exactly, and would read on
// past the end of the file for as long as a counter that wrapped allows:
// the chunks must fill the form, and the form lie inside the file.
DecodeSize iffSize(HeaderReader& in)
{
    if (in.tag(4) != "FORM")
        throw Unreadable{};
    const auto formSize = in.big(4);
    if (formSize < 4 || formSize > in.remaining())
        throw Unreadable{};
    const auto type = in.tag(4);
    if (type != "ILBM" && type != "PBM ")
        throw Unreadable{};
    std::optional<DecodeSize> size;
    for (auto left = formSize - 4; left > 0;) {
        const auto start = in.position();
        if (left < 8)
            throw Unreadable{};
        const auto id = in.tag(4);
        const auto length = in.big(4);
        const auto chunk = 8 + length + (length & 1);
        if (chunk > left)
            throw Unreadable{};
        if (id == "BMHD" && length >= 9) {
            const auto width = in.big(2);
            const auto height = in.big(2);
            in.skip(4);
            const auto planes = in.u8();
            const auto found = sized(width, height, std::max<std::uint64_t>(1, (planes + 7u) / 8));
            size = size ? larger(*size, found) : found;
        }
        in.seek(start + chunk);
        left -= chunk;
    }
    if (!size)
        throw Unreadable{};
    return *size;
}

// The first image's header: FreeImage decodes no other, and allocates
// nothing by the frame's. Every chunk up to the image's end lies inside
// the file. An embedded JPEG announces its size in its own stream, which
// is not read here: refused.
DecodeSize mngSize(HeaderReader& in)
{
    static constexpr std::array<std::uint8_t, 8> signature{0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::array<std::uint8_t, 8> head{};
    in.bytes(head);
    if (head != signature)
        throw Unreadable{};
    DecodeSize size;
    bool inImage = false;
    for (int i = 0; i < maxEntries; ++i) {
        const auto length = in.big(4);
        const auto type = in.tag(4);
        if (length + 4 > in.remaining())
            throw Unreadable{};
        const auto next = in.position() + length + 4;
        if (type == "IHDR" && length >= 10) {
            const auto width = in.big(4);
            const auto height = in.big(4);
            const unsigned depth = in.u8();
            const unsigned colour = in.u8();
            const unsigned channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
            size = larger(size, sized(width, height, std::max(1u, channels * depth / 8)));
            inImage = true;
        } else if (type == "JHDR") {
            throw Unreadable{};
        } else if (type == "MEND" || (type == "IEND" && inImage)) {
            return size;
        }
        in.seek(next);
    }
    throw Unreadable{};
}

// FreeImage's reading of a WBMP multi-byte integer, wrapping as it does.
std::uint32_t wbmpInteger(HeaderReader& in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const auto b = in.u8();
        value += b & 0x7F;
        if ((b & 0x80) == 0)
            return value;
        value <<= 7;
    }
    throw Unreadable{};
}

// Type 0 only; extension headers that reach the end are refused.
DecodeSize wbmpSize(HeaderReader& in)
{
    if (wbmpInteger(in) != 0)
        throw Unreadable{};
    if (in.u8() & 0x80) {
        std::uint8_t field = 0x80;
        for (int i = 0; field & 0x80; ++i) {
            if (i == maxEntries)
                throw Unreadable{};
            field = in.u8();
            if ((field & 0x60) == 0x00)
                wbmpInteger(in);
            else if ((field & 0x60) == 0x60)
                in.skip(((field & 0x70u) >> 4) + (field & 0x0Fu));
        }
    }
    const std::uint16_t width = std::uint16_t(wbmpInteger(in));
    const std::uint16_t height = std::uint16_t(wbmpInteger(in));
    // FreeImage reads the rows a byte at a time, past the end of the file too.
    if (std::uint64_t(width + 7) / 8 * height > in.remaining())
        throw Unreadable{};
    return {width, height, bitmapBytes(width, height)};
}

// "#define name_width 16" and "#define name_height 16" before the bits.
DecodeSize ddsSize(HeaderReader& in)
{
    if (in.tag(4) != "DDS ")
        throw Unreadable{};
    in.skip(8);
    const auto height = in.little(4);
    const auto width = in.little(4);
    return sized(width, height, 4);
}

// Channel counts above four are refused by FreeImage, but only after it has
// allocated their run-length tables, which follow the 512-byte header.
DecodeSize sgiSize(HeaderReader& in)
{
    const auto available = in.remaining();
    if (in.big(2) != 474)
        throw Unreadable{};
    const bool rle = in.u8() == 1;
    in.u8();
    const auto dimension = in.big(2);
    const auto width = in.big(2);
    const auto ysize = in.big(2);
    const auto zsize = in.big(2);
    const auto height = dimension < 2 ? 1 : ysize;
    const auto channels = dimension < 3 ? 1 : zsize;
    if (channels < 1 || channels > 4 || (rle && 512 + 8 * height * channels > available))
        throw Unreadable{};
    return sized(width, height, channels == 1 ? 1 : channels == 3 ? 3 : 4);
}

// The codestream's image and tile sizes. The decoder keeps each sample in
// 32 bits, and state for every tile, each of which needs bytes of its own.
DecodeSize codestreamSize(HeaderReader& in)
{
    if (in.big(2) != 0xFF4F || in.big(2) != 0xFF51)
        throw Unreadable{};
    in.skip(4); // Lsiz, Rsiz
    const auto right = in.big(4);
    const auto bottom = in.big(4);
    const auto left = in.big(4);
    const auto top = in.big(4);
    const auto tileWidth = in.big(4);
    const auto tileHeight = in.big(4);
    const auto tileLeft = in.big(4);
    const auto tileTop = in.big(4);
    const auto components = in.big(2);
    if (right <= left || bottom <= top || tileWidth == 0 || tileHeight == 0 || tileLeft > left || tileTop > top
        || components == 0)
        throw Unreadable{};
    const auto tiles = (right - tileLeft + tileWidth - 1) / tileWidth * ((bottom - tileTop + tileHeight - 1) / tileHeight);
    if (tiles > in.remaining() / minTileBytes)
        throw Unreadable{};
    auto size = sized(right - left, bottom - top, 4 * components + 8);
    size.bytes = saturated(size.bytes + static_cast<unsigned __int128>(tiles) * tileStateBytes * (components + 1));
    return size;
}

// One JP2 box's header; the box ends at "end" (of the box, or of its parent).
struct Box {
    std::string type;
    std::uint64_t start = 0;
    std::uint64_t contents = 0;
    std::uint64_t end = 0;
};

Box readBox(HeaderReader& in, std::uint64_t parentEnd)
{
    Box box;
    box.start = in.position();
    std::uint64_t length = in.big(4);
    box.type = in.tag(4);
    if (length == 1)
        length = in.big(8);
    else if (length == 0)
        length = parentEnd - box.start;
    box.contents = in.position();
    if (length < box.contents - box.start || length > parentEnd - box.start)
        throw Unreadable{};
    box.end = box.start + length;
    return box;
}

// JP2 boxes: the image header inside "jp2h", and the codestream.
DecodeSize jp2Size(HeaderReader& in)
{
    DecodeSize size;
    const std::uint64_t fileEnd = in.position() + in.remaining();
    for (int i = 0; i < maxEntries && in.position() < fileEnd; ++i) {
        const auto box = readBox(in, fileEnd);
        if (box.type == "jp2c")
            return larger(size, codestreamSize(in));
        for (int j = 0; box.type == "jp2h" && j < maxEntries && in.position() < box.end; ++j) {
            const auto inner = readBox(in, box.end);
            if (inner.type == "ihdr" && inner.end - inner.contents >= 10) {
                const auto height = in.big(4);
                const auto width = in.big(4);
                size = larger(size, sized(width, height, 4 * in.big(2) + 8));
            }
            in.seek(inner.end);
        }
        in.seek(box.end);
    }
    throw Unreadable{};
}

} // namespace

bool hasHeaderDecodeSize(int format)
{
    switch (format) {
    case FIF_LBM:
    case FIF_MNG:
    case FIF_WBMP:
    case FIF_DDS:
    case FIF_SGI:
    case FIF_J2K:
    case FIF_JP2:
        return true;
    default:
        return false;
    }
}

std::optional<DecodeSize> headerDecodeSize(int format, ImageInputStream& stream)
{
    const auto start = stream.tell();
    std::optional<DecodeSize> size;
    try {
        HeaderReader in(stream);
        switch (format) {
        case FIF_LBM: size = iffSize(in); break;
        case FIF_MNG: size = mngSize(in); break;
        case FIF_WBMP: size = wbmpSize(in); break;
        case FIF_DDS: size = ddsSize(in); break;
        case FIF_SGI: size = sgiSize(in); break;
        case FIF_J2K: size = codestreamSize(in); break;
        case FIF_JP2: size = jp2Size(in); break;
        default: break;
        }
    } catch (const Unreadable&) {
        size.reset();
    } catch (const std::exception&) {
        size.reset();
    }
    stream.seek(start);
    return size;
}

} // namespace quillo
