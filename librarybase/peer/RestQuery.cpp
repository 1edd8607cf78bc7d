/*
 * Converts between parameters and URL query strings. Encoding works on single bytes, so multi-byte
 * characters become several escapes. Parsing splits the raw text first and decodes each part
 * afterwards, which lets an escaped "&" or "=" stay inside a name or value.
 */
#include "librarybase/peer/RestQuery.h"

#include <fmt/format.h>

#include "base/net/Http.h"
#include "base/url/URLEncoding.h"
#include "base/url/URLError.h"

namespace quillo {

namespace {

std::string percentDecode(std::string_view text)
{
    try {
        return decodePercent(text);
    } catch (const URLError&) {
        throw HttpStatusError(400, "Invalid percent encoding in the query string.");
    }
}

} // namespace

std::string encodeQueryComponent(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A plain char may be signed; shifting a negative value would index outside the table.
        // Byte 0xE9 gives 14 and 9, so "%E9".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
            || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

void appendQueryParameter(std::string& query, std::string_view name, std::string_view value)
{
    if (!query.empty())
        query += '&';
    query += encodeQueryComponent(name);
    query += '=';
    query += encodeQueryComponent(value);
}

std::map<std::string, std::string, std::less<>> parseQuery(std::string_view query)
{
    std::map<std::string, std::string, std::less<>> parameters;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // The npos test is needed: npos + 1 wraps to 0, and the last pair would be parsed forever.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Stray separators are tolerated: "a=1&&b=2&" yields two parameters.
        if (pair.empty())
            continue;
        // Only the first "=" splits, so "a=b=c" gives "b=c" as the value of "a"; a bare "a" gets
        // an empty value.
        std::size_t equals = pair.find('=');
        std::string name = percentDecode(pair.substr(0, equals));
        std::string value = equals == std::string_view::npos ? std::string() : percentDecode(pair.substr(equals + 1));
        // Names are compared decoded, so "a" and "%61" collide. The name is copied, not moved,
        // because the message still needs it.
        if (!parameters.emplace(name, std::move(value)).second)
            throw HttpStatusError(400, fmt::format("Duplicate query parameter '{}'.", name));
    }
    return parameters;
}

} // namespace quillo
