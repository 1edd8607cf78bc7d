/*
 * Turns stored field values into typed node fields and refuses malformed ones by throwing. Each
 * decoder fetches the value in the kind it expects, checks it, and assigns the destination. Paths
 * and URLs also need the graph's context: a path is validated for its origin, and a URL is handed
 * over to be interned later. The helpers at the end match enum names for the header's templates.
 */
#include "librarybase/deserialize/ValueDecoding.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/JsonNesting.h"
#include "core/text/Utf8.h"
#include "librarybase/schema/ExportSettings.h"
#include "librarybase/schema/JsonString.h"

namespace quillo::decoding {

namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3986 path characters: unreserved, sub-delimiters, ":", "@" and "/".
bool isPathCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // A percent sign is not in this set: checkInternetPath handles escapes before it asks here.
    return std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

// How much of a stored text a message quotes.
constexpr std::size_t maxQuotedBytes = 80;

[[noreturn]] void failNumberText(std::string_view text)
{
    throw std::runtime_error(fmt::format("Cannot read '{}' as a number when converting from type string to type double",
        utf8Excerpt(text, maxQuotedBytes)));
}

double parseDecimal(std::string_view text)
{
    double result = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    // from_chars stops at the first character that does not fit, so the end must be compared too:
    // "1.5x" parses as 1.5 but leaves "x" and is refused. Leading blanks, a plus sign and
    // out-of-range numbers such as "1e999" fail as well.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        failNumberText(text);
    return result;
}

} // namespace

void checkInternetPath(std::string_view path)
{
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '%') {
            // The sign and its two digits need three bytes. In "a%4" the sign is at 1 and 3 - 1 =
            // 2, so it throws before the digits are read past the end.
            if (path.size() - i < 3)
                throw std::runtime_error("Unterminated percent encoding sequence in internet path.");
            if (!isHexDigit(path[i + 1]) || !isHexDigit(path[i + 2]))
                throw std::runtime_error("Invalid percent encoding sequence in internet path.");
            // Moves to the second digit; the loop's own increment then steps past it.
            i += 2;
        } else if (!isPathCharacter(c)) {
            throw std::runtime_error("Invalid character in internet path.");
        }
    }
}

void decodeValue(const SerializedValue& value, bool& dst, ValueDecodingContext&) { dst = value.get<bool>(); }

void decodeValue(const SerializedValue& value, std::uint64_t& dst, ValueDecodingContext&)
{
    // Numbers from 2^63 up are held as negative integers, and the cast restores them modulo 2^64:
    // -1 becomes 18446744073709551615.
    dst = static_cast<std::uint64_t>(value.get<std::int64_t>());
}

void decodeValue(const SerializedValue& value, float& dst, ValueDecodingContext&)
{
    double number = 0;
    // Kinds without a case of their own, null included, reach the default, where get<double>
    // decides whether they are acceptable.
    switch (value.kind()) {
    case SerializedValue::Kind::boolean:
        number = value.get<bool>() ? 1.0 : 0.0;
        break;
    case SerializedValue::Kind::integer:
        number = static_cast<double>(value.get<std::int64_t>());
        break;
    case SerializedValue::Kind::text:
        number = parseDecimal(value.get<Text>().view());
        break;
    default:
        number = value.get<double>();
        break;
    }
    // Float keeps 24 significant bits, so larger integers may change: 16777217 becomes 16777216.
    dst = static_cast<float>(number);
}

void decodeValue(const SerializedValue& value, Text& dst, ValueDecodingContext&) { dst = value.get<Text>(); }

void decodeValue(const SerializedValue& value, NodePath& dst, ValueDecodingContext& context)
{
    const Text& text = value.get<Text>();
    checkInternetPath(text.view());
    // Both checks come before the assignment, so a refused path leaves dst as it was.
    validateNodePath(text.view(), context.pathOrigin());
    dst = NodePath(text);
}

void decodeValue(const SerializedValue& value, std::string& dst, ValueDecodingContext&)
{
    const std::string_view text = value.get<Text>().view();
    // POSIX calls take NUL-terminated paths and would silently use only the part before an
    // embedded NUL.
    if (text.find('\0') != std::string_view::npos)
        throw std::runtime_error("Invalid NUL character in file name");
    dst = std::string(text);
}

void decodeValue(const SerializedValue& value, LocalDateTime& dst, ValueDecodingContext&)
{
    dst = value.get<LocalDateTime>();
}

void decodeValue(const SerializedValue& value, DateTime& dst, ValueDecodingContext&) { dst = value.get<DateTime>(); }

void decodeValue(const SerializedValue& value, URLNode& dst, ValueDecodingContext& context)
{
    // Cleared first, so dst is the null URL for a null value and also until the deferred URL is
    // interned.
    dst = URLNode();
    if (value.isNull())
        return;
    URL url = URL::parse(value.get<Text>().view());
    checkURLNodeParts(url);
    // The context writes to dst later, so dst must stay alive at the same address until the record
    // is applied.
    context.deferURL(dst, std::move(url));
}

void decodeValue(const SerializedValue& value, JsonString& dst, ValueDecodingContext&)
{
    const std::string_view text = value.get<Text>().view();
    if (text.empty())
        throw std::runtime_error("JSON string is empty.");
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        throw std::runtime_error("JSON string contains only whitespaces.");
    checkJsonTextNesting(text);
    // The stream reader takes the first value and leaves the rest unread.
    std::istringstream stream{std::string(text)};
    nlohmann::json json;
    stream >> json;
    dst = JsonString::fromJson(json);
}

void decodeValue(const SerializedValue& value, ExportSettings& dst, ValueDecodingContext&)
{
    dst = exportSettingsFromJson(value.get<Text>().view());
}

void decodeBytes(const SerializedValue& value, std::span<std::uint8_t> dst)
{
    const auto& bytes = value.get<SerializedValue::Bytes>();
    // Must precede the copy, which writes as many bytes as the value holds and would overrun a
    // shorter dst.
    if (bytes.size() != dst.size())
        throw std::runtime_error(fmt::format("Array length is {}, expected {}.", bytes.size(), dst.size()));
    std::copy(bytes.begin(), bytes.end(), dst.begin());
}

void checkNodeMapKey(const NodeID& key)
{
    if (key.empty())
        throw std::runtime_error("Empty key in a node map.");
}

namespace detail {

// Keeps the longest name that begins the text, with names.size() meaning none found yet. With
// names "red" and "reddish", the text "reddish" first matches "red" and then the longer name,
// whatever their order in the list. Among equal names the first wins.
std::size_t matchMemberName(std::span<const Text> names, std::string_view text, std::string_view enumTypeName)
{
    std::size_t best = names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i].view();
        if (text.starts_with(name) && (best == names.size() || name.size() > names[best].size()))
            best = i;
    }
    if (best == names.size())
        throw std::runtime_error(
            fmt::format("{} does not have a member named '{}'", enumTypeName, utf8Excerpt(text, maxQuotedBytes)));
    // The name is a prefix of the text, so unequal sizes mean the text is longer and the quoted
    // index is in range: "redo" matched to "red" reports 'o' at index 3.
    if (names[best].size() != text.size())
        throw std::runtime_error(fmt::format("Unexpected '{}' when converting from type string to type {}",
                                             text[names[best].size()], enumTypeName));
    return best;
}

std::string_view enumTypeName(std::string_view qualifiedName)
{
    // For "a::b::Kind" the last colons are at 4, and skipping two gives "Kind". The result points
    // into the argument's characters, so these must outlive it.
    const auto colons = qualifiedName.rfind("::");
    return colons == std::string_view::npos ? qualifiedName : qualifiedName.substr(colons + 2);
}

} // namespace detail

} // namespace quillo::decoding
