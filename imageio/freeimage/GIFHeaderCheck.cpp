/*
 * Walks a GIF's block structure without decompressing anything and compares the logical screen and
 * the frame descriptors it reaches with a pixel limit. The small reader class reports a missing
 * byte by throwing, which ends the walk. The stream's position is put back afterwards.
 */
#include "imageio/freeimage/GIFHeaderCheck.h"

#include <stdexcept>

namespace quillo {
namespace {

// Frames looked at; later ones are FreeImage's own business only when
// asked for, which the loader never does.
constexpr int maxBlocks = 100000;

class GIFWalk {
public:
    explicit GIFWalk(ImageInputStream& stream) : m_stream(stream) {}

    std::uint8_t byte()
    {
        std::uint8_t value = 0;
        if (m_stream.read(std::span(&value, 1)) != 1)
            throw std::runtime_error("end");
        return value;
    }
    std::uint32_t word()
    {
        // The low byte is read in a statement of its own because the operands of | are evaluated
        // in no set order. Bytes 0x40, 0x01 give 0x0140, which is 320.
        const std::uint32_t low = byte();
        return low | std::uint32_t(byte()) << 8;
    }
    void skip(std::uint64_t count) { m_stream.seek(m_stream.tell() + count); }
    void skipColourTable(std::uint8_t flags)
    {
        // Bit 7 says that a table follows, and the low three bits n give its 2^(n+1) entries of 3
        // bytes: flags 0xF7 skip 3 << 8 = 768 bytes.
        if (flags & 0x80)
            skip(3u << ((flags & 7) + 1));
    }
    void skipSubBlocks()
    {
        for (int i = 0; i < maxBlocks * 10; ++i) {
            const std::uint8_t size = byte();
            if (size == 0)
                return;
            skip(size);
        }
        throw std::runtime_error("too many sub-blocks");
    }

private:
    ImageInputStream& m_stream;
};

} // namespace

bool gifFramesFit(ImageInputStream& stream, std::uint64_t maxPixels)
{
    const std::uint64_t start = stream.tell();
    bool fits = true;
    try {
        GIFWalk walk(stream);
        walk.skip(6);
        const std::uint64_t screenWidth = walk.word();
        const std::uint64_t screenHeight = walk.word();
        const std::uint8_t flags = walk.byte();
        walk.skip(2);
        // Both factors are at most 65535, so the 64-bit product cannot overflow. Exactly maxPixels
        // still fits.
        if (screenWidth * screenHeight > maxPixels)
            fits = false;
        walk.skipColourTable(flags);
        for (int i = 0; fits && i < maxBlocks; ++i) {
            const std::uint8_t kind = walk.byte();
            if (kind == 0x21) {
                // The extension's label; its kind does not matter, as the data follows in
                // sub-blocks either way.
                walk.byte();
                walk.skipSubBlocks();
            } else if (kind == 0x2C) {
                // Left and top, which do not change how many pixels the frame holds.
                walk.skip(4);
                const std::uint64_t width = walk.word();
                const std::uint64_t height = walk.word();
                if (width * height > maxPixels)
                    fits = false;
                walk.skipColourTable(walk.byte());
                // The LZW minimum code size, a single byte ahead of the pixel data's sub-blocks.
                walk.byte();
                walk.skipSubBlocks();
            } else {
                break; // the trailer, or data FreeImage will refuse itself
            }
        }
    } catch (...) {
        // A file that ends early is FreeImage's to refuse; its sizes so far fit.
    }
    stream.seek(start);
    return fits;
}

} // namespace quillo
