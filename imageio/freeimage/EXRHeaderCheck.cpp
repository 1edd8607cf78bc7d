/*
 * Walks the attribute lists of an OpenEXR stream without building anything from them, and answers
 * whether the stated sizes are consistent. exrHeaderFits() reads the flags, then has a HeaderWalk
 * go through one header, or through several for a multi-part file. Each header is a run of name,
 * type, size and value, and the walk depends on the stream standing exactly at the next item after
 * each step. Any false ends the walk, and the stream position is put back at the end.
 */
#include "imageio/freeimage/EXRHeaderCheck.h"

#include <cstdint>
#include <string>
#include <utility>

namespace quillo {
namespace {

// Names and type names end with a NUL within 32 bytes, or 256 with the
// long-names flag; OpenEXR reads no further without one.
constexpr int shortNameBytes = 32;
constexpr int longNameBytes = 256;
// Headers of a multi-part file, and attributes of one header.
constexpr int maxHeaders = 1024;
// Also bounds the channels of one channel list.
constexpr int maxAttributes = 4096;

class HeaderWalk {
public:
    HeaderWalk(ImageInputStream& stream, int nameBytes, std::uint64_t maxPixels)
        : m_stream(stream), m_size(stream.size()), m_nameBytes(nameBytes), m_maxPixels(maxPixels)
    {
    }

    bool byte(std::uint8_t& value) { return m_stream.read(std::span(&value, 1)) == 1; }

    // False at the end or when no NUL comes in time; "empty" for a lone NUL.
    bool name(bool& empty, std::string* text = nullptr)
    {
        // The NUL counts towards the limit: with 32 bytes a name has at most 31 characters.
        for (int i = 0; i < m_nameBytes; ++i) {
            std::uint8_t c = 0;
            if (!byte(c))
                return false;
            if (c == 0) {
                empty = i == 0;
                return true;
            }
            if (text)
                text->push_back(char(c));
        }
        return false;
    }

    bool int32(std::int32_t& value)
    {
        std::uint8_t b[4];
        if (m_stream.read(b) != 4)
            return false;
        // Little-endian whatever the host: bytes 2C 01 00 00 give 300. The bytes are widened to
        // unsigned first, so that the top one can be shifted into bit 31.
        value = std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16
                             | std::uint32_t(b[3]) << 24);
        return true;
    }

    // OpenEXR reads most types by their own layout, not by the size the
    // file states: both must agree, or the reader would lose its place.
    bool value(const std::string& name, const std::string& type)
    {
        std::int32_t size = 0;
        if (!int32(size))
            return false;
        const std::uint64_t position = m_stream.tell();
        // The order matters: the size must be known not to be negative before the cast, and the
        // position not to be past the end before the subtraction, which would wrap. At position
        // 990 of 1000 bytes, a size of 10 passes and 11 does not.
        if (size < 0 || position > m_size || std::uint64_t(size) > m_size - position)
            return false;
        const std::uint64_t end = position + std::uint64_t(size);
        if (const int fixed = fixedSize(type); fixed >= 0) {
            if (size != fixed)
                return false;
            if (name == "dataWindow" && type == "box2i") {
                std::int32_t box[4];
                for (std::int32_t& v : box)
                    if (!int32(v))
                        return false;
                // Both corners belong to the window, hence the + 1: 0, 0, 1919, 1079 is 1920 x
                // 1080 pixels.
                const std::int64_t width = std::int64_t(box[2]) - box[0] + 1;
                const std::int64_t height = std::int64_t(box[3]) - box[1] + 1;
                if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > m_maxPixels)
                    return false;
            }
        } else if (type == "chlist") {
            if (!channelList() || m_stream.tell() != end)
                return false;
        } else if (type == "preview") {
            std::int32_t width = 0;
            std::int32_t height = 0;
            // Two 4-byte dimensions, then four bytes per pixel: 100 x 50 must state 8 + 20000 =
            // 20008 bytes.
            if (!int32(width) || !int32(height) || width < 0 || height < 0
                || 8 + 4 * std::uint64_t(width) * std::uint64_t(height) != std::uint64_t(size))
                return false;
        }
        // Skips whatever was not read, such as preview pixels or values of other types, so that
        // the next name starts here.
        m_stream.seek(end);
        return true;
    }

    // Each channel is a name and 16 bytes, and a lone NUL ends the list: R, G and B take 3 * (2 +
    // 16) + 1 = 55 bytes. value() compares the end reached with the stated size.
    bool channelList()
    {
        for (int i = 0; i < maxAttributes; ++i) {
            bool empty = false;
            if (!name(empty))
                return false;
            if (empty)
                return true;
            m_stream.seek(m_stream.tell() + 16);
            if (m_stream.tell() > m_size)
                return false;
        }
        return false;
    }

    // -1 for a type that is not in the table; value() then only requires the size to lie within
    // the file, besides its own checks of chlist and preview.
    static int fixedSize(const std::string& type)
    {
        static const std::pair<const char*, int> sizes[] = {
            {"box2i", 16},   {"box2f", 16}, {"chromaticities", 32}, {"compression", 1}, {"double", 8},
            {"envmap", 1},   {"float", 4},  {"int", 4},             {"keycode", 28},    {"lineOrder", 1},
            {"m33f", 36},    {"m33d", 72},  {"m44f", 64},           {"m44d", 128},      {"rational", 8},
            {"tiledesc", 9}, {"timecode", 8}, {"v2i", 8},           {"v2f", 8},         {"v2d", 16},
            {"v3i", 12},     {"v3f", 12},   {"v3d", 24},            {"deepImageState", 1},
        };
        for (const auto& [name, size] : sizes)
            if (type == name)
                return size;
        return -1;
    }

    // One header; false when it does not fit. "empty": the list of headers ended.
    bool header(bool& empty)
    {
        for (int i = 0; i < maxAttributes; ++i) {
            bool noName = false;
            // name() appends, so the previous attribute's name has to go first.
            m_lastName.clear();
            if (!name(noName, &m_lastName))
                return false;
            if (noName) {
                empty = i == 0;
                return true;
            }
            bool noType = false;
            std::string type;
            if (!name(noType, &type) || noType || !value(m_lastName, type))
                return false;
        }
        return false;
    }

private:
    ImageInputStream& m_stream;
    std::uint64_t m_size;
    int m_nameBytes;
    std::uint64_t m_maxPixels;
    std::string m_lastName;
};

} // namespace

bool exrHeaderFits(ImageInputStream& stream, std::uint64_t maxPixels)
{
    const std::uint64_t start = stream.tell();
    bool fits = false;
    try {
        std::uint8_t head[8];
        if (stream.read(head) == 8) {
            // The flags follow the version byte in little-endian order, so the long-names and
            // multi-part bits are both in head[5].
            HeaderWalk walk(stream, (head[5] & 0x04) != 0 ? longNameBytes : shortNameBytes, maxPixels);
            const bool multiPart = (head[5] & 0x10) != 0;
            bool empty = false;
            // The first header needs at least one attribute. In a multi-part file more headers
            // follow until a lone NUL stands where the next would begin; that sets "empty" and
            // leaves "fits" true.
            fits = walk.header(empty) && !empty;
            for (int i = 1; fits && multiPart && i < maxHeaders; ++i) {
                fits = walk.header(empty);
                if (empty)
                    break;
            }
        }
    } catch (...) {
        // A read or seek that throws counts as a header that does not fit.
        fits = false;
    }
    stream.seek(start);
    return fits;
}

} // namespace quillo
