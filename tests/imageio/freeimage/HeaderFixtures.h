#pragma once
// Files of the formats FreeImage decodes whole to learn their size (IFF,
// MNG, WBMP, XBM, DDS, SGI, JPEG 2000, PICT), written field by field: small
// good ones, and a few hundred bytes announcing images far beyond what they
// hold. The large ones are kept in the fuzz corpus of freeimage_load too.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace quillo::test::formats {

class FieldWriter {
public:
    FieldWriter& big(std::uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            m_out.push_back(std::uint8_t(value >> (8 * i)));
        return *this;
    }
    FieldWriter& little(std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            m_out.push_back(std::uint8_t(value >> (8 * i)));
        return *this;
    }
    FieldWriter& text(std::string_view text)
    {
        m_out.insert(m_out.end(), text.begin(), text.end());
        return *this;
    }
    FieldWriter& bytes(const std::vector<std::uint8_t>& bytes)
    {
        m_out.insert(m_out.end(), bytes.begin(), bytes.end());
        return *this;
    }
    FieldWriter& zeros(std::size_t count)
    {
        m_out.insert(m_out.end(), count, 0);
        return *this;
    }
    // A PNG-style chunk: length, type, data, CRC of type and data.
    FieldWriter& chunk(std::string_view type, const std::vector<std::uint8_t>& data)
    {
        big(data.size(), 4);
        const auto from = m_out.size();
        text(type).bytes(data);
        return big(crc32(0, m_out.data() + from, uInt(m_out.size() - from)), 4);
    }
    std::vector<std::uint8_t> done() const { return m_out; }

private:
    std::vector<std::uint8_t> m_out;
};

inline std::vector<std::uint8_t> sgiFile(unsigned width, unsigned height, unsigned channels)
{
    FieldWriter out;
    out.big(474, 2).big(0, 1).big(1, 1).big(3, 2).big(width, 2).big(height, 2).big(channels, 2);
    out.zeros(512 - 12);
    return out.zeros(std::size_t(width) * height * channels < 4096 ? std::size_t(width) * height * channels : 16).done();
}

inline std::vector<std::uint8_t> ddsFile(std::uint32_t width, std::uint32_t height)
{
    FieldWriter out;
    out.text("DDS ").little(124, 4).little(0x100F, 4).little(height, 4).little(width, 4).little(width * 4, 4);
    out.zeros(4 + 4 + 44); // depth, mipmaps, reserved
    out.little(32, 4).little(0x41, 4).little(0, 4).little(32, 4); // pixel format: RGB with alpha, 32 bits
    out.little(0x00FF0000, 4).little(0x0000FF00, 4).little(0x000000FF, 4).little(0xFF000000, 4);
    out.little(0x1000, 4).zeros(16); // caps
    return out.zeros(std::uint64_t(width) * height * 4 < 4096 ? std::size_t(width) * height * 4 : 16).done();
}

inline std::vector<std::uint8_t> wbmpFile(std::vector<std::uint8_t> sizes, std::size_t rows)
{
    return FieldWriter().big(0, 1).big(0, 1).bytes(sizes).zeros(rows).done();
}

inline std::vector<std::uint8_t> xbmFile(unsigned width, unsigned height)
{
    std::string text = "#define q_width " + std::to_string(width) + "\n#define q_height " + std::to_string(height)
                       + "\nstatic char q_bits[] = {\n";
    for (unsigned i = 0; i < std::min(64u, (width + 7) / 8 * height); ++i)
        text += "0x55, ";
    text += "0x00};\n";
    return FieldWriter().text(text).done();
}

// A chunky (PBM) IFF picture of 8-bit palette indices.
inline std::vector<std::uint8_t> iffFile(unsigned width, unsigned height, unsigned planes)
{
    FieldWriter header;
    header.big(width, 2).big(height, 2).zeros(4).big(planes, 1).zeros(3).zeros(2).big(1, 1).big(1, 1);
    header.big(width, 2).big(height, 2);
    FieldWriter body;
    body.text("BMHD").big(20, 4).bytes(header.done());
    body.text("CMAP").big(768, 4).zeros(768);
    const std::size_t rowBytes = (width + 1) / 2 * 2;
    const std::size_t bodyBytes = rowBytes * height < 4096 ? rowBytes * height : 16;
    body.text("BODY").big(bodyBytes, 4).zeros(bodyBytes);
    const auto chunks = body.done();
    return FieldWriter().text("FORM").big(chunks.size() + 4, 4).text("PBM ").bytes(chunks).done();
}

// An MNG holding one PNG's chunks (without its signature).
inline std::vector<std::uint8_t> mngFile(const std::vector<std::uint8_t>& pngChunks, unsigned width, unsigned height)
{
    FieldWriter out;
    out.big(0x8A4D4E47, 4).big(0x0D0A1A0A, 4);
    out.chunk("MHDR", FieldWriter().big(width, 4).big(height, 4).big(1, 4).zeros(12).big(1, 4).done());
    out.bytes(pngChunks);
    return out.chunk("MEND", {}).done();
}

inline std::vector<std::uint8_t> pngChunks(unsigned width, unsigned height)
{
    FieldWriter out;
    out.chunk("IHDR", FieldWriter().big(width, 4).big(height, 4).big(8, 1).big(6, 1).zeros(3).done());
    return out.chunk("IEND", {}).done();
}

// A JPEG 2000 codestream of three 8-bit components: SIZ, COD (no wavelet
// levels), QCD, then one tile part holding "data" bytes of nothing in
// particular.
inline std::vector<std::uint8_t> j2kFile(std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                                         std::size_t data)
{
    FieldWriter out;
    out.big(0xFF4F, 2).big(0xFF51, 2).big(38 + 3 * 3, 2).big(0, 2);
    out.big(width, 4).big(height, 4).big(0, 4).big(0, 4).big(tile, 4).big(tile, 4).big(0, 4).big(0, 4).big(3, 2);
    for (int c = 0; c < 3; ++c)
        out.big(7, 1).big(1, 1).big(1, 1);
    out.big(0xFF52, 2).big(12, 2).big(0, 1).big(0, 1).big(1, 2).big(0, 1).big(0, 1).big(4, 1).big(4, 1).big(0, 1).big(1, 1);
    out.big(0xFF5C, 2).big(4, 2).big(0x40, 1).big(8 << 3, 1);
    out.big(0xFF90, 2).big(10, 2).big(0, 2).big(12 + 2 + data, 4).big(0, 1).big(1, 1).big(0xFF93, 2).zeros(data);
    return out.big(0xFFD9, 2).done();
}

// A JP2 file around a codestream.
inline std::vector<std::uint8_t> jp2File(const std::vector<std::uint8_t>& codestream, std::uint32_t width,
                                         std::uint32_t height)
{
    FieldWriter out;
    out.big(12, 4).text("jP  ").big(0x0D0A870A, 4);
    out.big(20, 4).text("ftyp").text("jp2 ").big(0, 4).text("jp2 ");
    out.big(8 + 22, 4).text("jp2h").big(22, 4).text("ihdr").big(height, 4).big(width, 4).big(3, 2).big(7, 1).zeros(3);
    return out.big(8 + codestream.size(), 4).text("jp2c").bytes(codestream).done();
}

// A version 2 PICT: empty header, picture frame, version opcodes.
inline std::vector<std::uint8_t> pictFile(unsigned width, unsigned height)
{
    FieldWriter out;
    out.zeros(512).big(0, 2).big(0, 2).big(0, 2).big(height, 2).big(width, 2);
    out.big(0x0011, 2).big(0x02FF, 2).big(0x0C00, 2).big(0xFFFE, 2).zeros(22);
    return out.big(0x00FF, 2).done();
}

} // namespace quillo::test::formats
