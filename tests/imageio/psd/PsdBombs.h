#pragma once
// Photoshop documents of a few hundred bytes whose headers claim images far
// larger than their stored data can fill. Each is kept in the fuzz corpus
// of the PSD harnesses too.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillo::test {

// Big-endian fields, for documents the test writer refuses to make.
class PsdBytes {
public:
    PsdBytes& put(std::uint64_t value, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            m_out.push_back(char((value >> (8 * i)) & 0xFF));
        return *this;
    }
    PsdBytes& text(std::string_view text)
    {
        m_out += text;
        return *this;
    }
    PsdBytes& zeros(std::size_t count)
    {
        m_out.append(count, '\0');
        return *this;
    }
    std::string bytes() const { return m_out; }
    std::size_t size() const { return m_out.size(); }

private:
    std::string m_out;
};

// A PSB header with empty colour mode data and resources.
inline PsdBytes psbHeader(unsigned channels, std::uint32_t height, std::uint32_t width, unsigned depth, unsigned mode)
{
    PsdBytes out;
    out.text("8BPS").put(2, 2).zeros(6).put(channels, 2).put(height, 4).put(width, 4).put(depth, 2).put(mode, 2);
    out.put(0, 4).put(0, 4);
    return out;
}

// An RGB PSB of one pixel holding one layer of width × height whose one
// channel is "channel" (compression word first).
inline std::string psbWithOneLayer(unsigned depth, std::uint32_t height, std::uint32_t width,
                                   const std::string& channel)
{
    PsdBytes record;
    record.put(1, 2);                                      // one layer
    record.put(0, 4).put(0, 4).put(height, 4).put(width, 4); // top, left, bottom, right
    record.put(1, 2).put(0, 2).put(channel.size(), 8);     // channel 0 and its length
    record.text("8BIMnorm").put(255, 1).zeros(3);          // blend mode, opacity, clipping, flags, filler
    record.put(8, 4).put(0, 4).put(0, 4);                  // extra data: no mask, no blending ranges
    record.text(channel);
    PsdBytes layers;
    layers.put(record.size(), 8).text(record.bytes()).put(0, 4); // layer info, global mask
    return psbHeader(3, 1, 1, depth, 3).put(layers.size(), 8).text(layers.bytes()).put(0, 2).bytes();
}

// A zip layer channel of 8 bytes claiming 32768 × 32768 samples of 32 bits:
// a 1 GiB plane, and 4 GiB of inflated data.
inline std::string psdZipLayerBomb()
{
    return psbWithOneLayer(32, 32768, 32768, PsdBytes().put(2, 2).text("\x78\x9c\x03\x00\x00\x00\x00\x01").bytes());
}

// A PackBits layer channel of 256 rows of 300000 samples, every row 0 bytes long.
inline std::string psdPackBitsLayerBomb()
{
    return psbWithOneLayer(8, 256, 300000, PsdBytes().put(1, 2).zeros(256 * 4).bytes());
}

// A grey PSB composite of 256 rows of 300000 pixels, every row 0 bytes long.
inline std::string psdPackBitsCompositeBomb()
{
    return psbHeader(1, 256, 300000, 8, 1).put(0, 8).put(1, 2).zeros(256 * 4).bytes();
}

} // namespace quillo::test
