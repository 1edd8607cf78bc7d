#include "base/url/URLEncoding.h"
#include "base/text/Hex.h"

#include "base/url/URLError.h"

namespace quillo {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool isPathChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~':                       // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delimiters
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

std::string encodePathSegment(std::string_view decoded)
{
    std::string result;
    result.reserve(decoded.size());
    for (char ch : decoded) {
        auto c = static_cast<unsigned char>(ch);
        if (isPathChar(c)) {
            result += ch;
        } else {
            result += '%';
            result += hexDigits[c >> 4];
            result += hexDigits[c & 0xF];
        }
    }
    return result;
}

std::string decodePercent(std::string_view encoded)
{
    std::string result;
    result.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            result += encoded[i];
            continue;
        }
        int high = i + 2 < encoded.size() ? hexDigitValue(encoded[i + 1]) : -1;
        int low = i + 2 < encoded.size() ? hexDigitValue(encoded[i + 2]) : -1;
        if (high < 0 || low < 0)
            throw URLError("Invalid percent-encoding in '" + std::string(encoded) + "'");
        result += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return result;
}

DotSegment dotSegmentKind(std::string_view encoded)
{
    if (encoded.empty() || encoded.size() > 6)
        return DotSegment::none;
    std::string decoded;
    try {
        decoded = decodePercent(encoded);
    } catch (const URLError&) {
        return DotSegment::none;
    }
    if (decoded == ".")
        return DotSegment::current;
    if (decoded == "..")
        return DotSegment::parent;
    return DotSegment::none;
}

} // namespace quillo
