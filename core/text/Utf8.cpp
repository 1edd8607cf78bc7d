#include "core/text/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/stat.h>

#include "core/bytes/ReadOnlyFile.h"

namespace quillo {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed sequence at "pos", or 0 when it is ill-formed;
// then "subpart" is the length of its maximal ill-formed subpart (at least 1).
std::size_t wellFormedLength(std::string_view text, std::size_t pos, std::size_t& subpart)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return 1;

    std::size_t length = 0;
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0; // no overlong forms
        else if (lead == 0xED)
            secondHigh = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90; // no overlong forms
        else if (lead == 0xF4)
            secondHigh = 0x8F; // nothing above U+10FFFF
    } else {
        subpart = 1;
        return 0;
    }

    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char low = i == 1 ? secondLow : 0x80;
        const unsigned char high = i == 1 ? secondHigh : 0xBF;
        if (pos + i >= text.size() || byte(pos + i) < low || byte(pos + i) > high) {
            subpart = i;
            return 0;
        }
    }
    return length;
}

} // namespace

std::string toValidUtf8(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    // Well-formed runs are copied whole; ASCII is skipped eight bytes at a time.
    std::size_t runStart = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::uint64_t word = 0;
        if (pos + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        std::size_t subpart = 0;
        if (const std::size_t length = wellFormedLength(text, pos, subpart)) {
            pos += length;
        } else {
            result.append(text.substr(runStart, pos - runStart));
            result.append(replacementCharacter);
            pos += subpart;
            runStart = pos;
        }
    }
    result.append(text.substr(runStart));
    return result;
}

std::string toUtf8Text(std::string_view bytes)
{
    std::string text = toValidUtf8(bytes);
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return text;
}

std::string utf8Excerpt(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "\u2026";
}

std::string readFileUTF8(const std::filesystem::path& file)
{
    ReadOnlyFile in(file);
    // Read straight into the result, as task stacks are small: first the size
    // the file reports, then what a small probe finds beyond it (the file grew,
    // or reports no size), in pieces that grow with what has arrived.
    std::string content;
    const auto readPiece = [&](std::size_t count) {
        const std::size_t used = content.size();
        content.resize(used + count);
        content.resize(used + in.read(content.data() + used, count));
        return content.size() > used;
    };
    struct stat info {};
    const std::size_t reported =
        ::fstat(in.descriptor(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
    content.reserve(reported);
    while (content.size() < reported) {
        if (!readPiece(reported - content.size()))
            return content;
    }
    char probe[512];
    const std::size_t beyond = in.read(probe, sizeof probe);
    if (beyond == 0)
        return content;
    content.append(probe, beyond);
    constexpr std::size_t largestPiece = 65536;
    while (readPiece(std::min(std::max<std::size_t>(content.size(), 4096), largestPiece))) {
    }
    return content;
}

} // namespace quillo
