#pragma once
// PNG files written chunk by chunk: XMP in iTXt chunks, and a file of many
// compressed XMP chunks each of which inflates past the metadata limit.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "imageio/png/PNGMetadataChunks.h"
#include "tests/imageio/freeimage/HeaderFixtures.h"

namespace quillo::test::png {

using Bytes = std::vector<std::uint8_t>;

inline Bytes compressed(std::string_view text)
{
    Bytes packed(compressBound(uLong(text.size())));
    uLongf size = uLongf(packed.size());
    compress(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
    packed.resize(size);
    return packed;
}

// The data of an iTXt chunk with the XMP keyword; `packed` is the text
// already compressed.
inline Bytes itxtXMPData(const Bytes& text, bool packed)
{
    formats::FieldWriter out;
    out.text("XML:com.adobe.xmp").zeros(1).big(packed ? 1 : 0, 1).zeros(3);
    return out.bytes(text).done();
}

inline Bytes itxtXMPData(const std::string& text, bool compress)
{
    return itxtXMPData(compress ? compressed(text) : Bytes(text.begin(), text.end()), compress);
}

// A 1 x 1 RGB picture with the chunks between its image data and its end.
inline Bytes pngWithChunksAfterImage(const Bytes& chunks)
{
    formats::FieldWriter out;
    out.bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    out.chunk("IHDR", formats::FieldWriter().big(1, 4).big(1, 4).big(8, 1).big(2, 1).zeros(3).done());
    out.chunk("IDAT", compressed(std::string("\0\x20\x40\x60", 4)));
    out.bytes(chunks);
    return out.chunk("IEND", {}).done();
}

// About `size` bytes of PNG whose XMP chunks each inflate to one byte past
// the limit (about 4 KiB each), then one sound XMP chunk.
inline Bytes pngOfOverLimitXMPChunks(std::size_t size, const std::string& soundPacket)
{
    const Bytes chunk = formats::FieldWriter()
                            .chunk("iTXt", itxtXMPData(compressed(std::string(maxPNGMetadataChunkBytes + 1, ' ')), true))
                            .done();
    formats::FieldWriter chunks;
    for (std::size_t written = 0; written + chunk.size() < size; written += chunk.size())
        chunks.bytes(chunk);
    chunks.chunk("iTXt", itxtXMPData(soundPacket, true));
    return pngWithChunksAfterImage(chunks.done());
}

} // namespace quillo::test::png
