#include "imageio/freeimage/EXRHeaderCheck.h"

#include <cstdint>
#include <string>

namespace quillo {
namespace {

// Names and type names end with a NUL within this many bytes.
constexpr int maxNameBytes = 256;
// Headers of a multi-part file, and attributes of one header.
constexpr int maxHeaders = 1024;
constexpr int maxAttributes = 4096;

class HeaderWalk {
public:
    explicit HeaderWalk(ImageInputStream& stream) : m_stream(stream), m_size(stream.size()) {}

    bool byte(std::uint8_t& value) { return m_stream.read(std::span(&value, 1)) == 1; }

    // False at the end or when no NUL comes in time; "empty" for a lone NUL.
    bool name(bool& empty)
    {
        for (int i = 0; i < maxNameBytes; ++i) {
            std::uint8_t c = 0;
            if (!byte(c))
                return false;
            if (c == 0) {
                empty = i == 0;
                return true;
            }
        }
        return false;
    }

    bool skipValue()
    {
        std::uint8_t b[4];
        if (m_stream.read(b) != 4)
            return false;
        const std::int32_t size = std::int32_t(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8
                                               | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
        const std::uint64_t position = m_stream.tell();
        if (size < 0 || position > m_size || std::uint64_t(size) > m_size - position)
            return false;
        m_stream.seek(position + std::uint64_t(size));
        return true;
    }

    // One header; false when it does not fit. "empty": the list of headers ended.
    bool header(bool& empty)
    {
        for (int i = 0; i < maxAttributes; ++i) {
            bool noName = false;
            if (!name(noName))
                return false;
            if (noName) {
                empty = i == 0;
                return true;
            }
            bool noType = false;
            if (!name(noType) || noType || !skipValue())
                return false;
        }
        return false;
    }

private:
    ImageInputStream& m_stream;
    std::uint64_t m_size;
};

} // namespace

bool exrHeaderFits(ImageInputStream& stream)
{
    const std::uint64_t start = stream.tell();
    bool fits = false;
    try {
        HeaderWalk walk(stream);
        std::uint8_t head[8];
        if (stream.read(head) == 8) {
            const bool multiPart = (head[5] & 0x10) != 0;
            bool empty = false;
            fits = walk.header(empty) && !empty;
            for (int i = 1; fits && multiPart && i < maxHeaders; ++i) {
                fits = walk.header(empty);
                if (empty)
                    break;
            }
        }
    } catch (...) {
        fits = false;
    }
    stream.seek(start);
    return fits;
}

} // namespace quillo
