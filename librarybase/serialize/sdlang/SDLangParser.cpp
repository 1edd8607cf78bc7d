/*
 * Reads SDLang text in one forward pass over the caller's buffer and reports it to a handler as
 * events instead of building a tree. Each parseTopLevelTag call consumes one top-level tag with
 * its whole nesting; parseTag reads a tag's name, values and attributes, and readValue picks a
 * reader by the first character. The readers share the cursor m_p and leave their result in
 * m_value, which is reset for every value. Errors end in a throw, so code after a check can rely
 * on it having held.
 */
#include "librarybase/serialize/sdlang/SDLangParser.h"

#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/math/CivilDate.h"
#include "librarybase/node/LocalDateTime.h"

namespace quillo {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes from 0x80 up count as name characters, so UTF-8 letters pass without being decoded. The
// cast matters where char is signed: such a byte would be negative there and fail the comparison.
bool isIdentifierStart(char c) { return isLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
// A '-' may stand inside a name but not start it, so a--b is one name and no comment begins within
// it.
bool isIdentifierChar(char c) { return isIdentifierStart(c) || isDigit(c) || c == '-' || c == '.' || c == '$'; }

// Gives the six-bit value of a Base64 character: 'A' is 0, 'a' is 26, '0' is 52. The padding sign
// '=' would yield -1, so readBytes handles it before calling.
int base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (isDigit(c))
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

SDLangSyntaxError::SDLangSyntaxError(std::string message, std::size_t line, std::size_t column, std::string what)
    : std::runtime_error(std::move(message)), m_line(line), m_column(column), m_description(std::move(what))
{
}

std::string_view sdlangKindName(SDLangValue::Kind kind)
{
    using Kind = SDLangValue::Kind;
    switch (kind) {
    case Kind::null_: return "null";
    case Kind::string: return "string";
    case Kind::bytes: return "byte array";
    case Kind::int32: return "int";
    case Kind::int64: return "long";
    case Kind::decimal: return "decimal";
    case Kind::float32: return "float";
    case Kind::double_: return "double";
    case Kind::boolean: return "boolean";
    case Kind::dateTime: return "date-time";
    case Kind::dateTimeZoned: return "date-time with zone";
    case Kind::date: return "date";
    case Kind::duration: return "duration";
    }
    return "unknown";
}

// The cursor points into the input without copying it, so the text must outlive the parser.
SDLangParser::SDLangParser(std::string_view input, std::string_view filename)
    : m_begin(input.data()), m_p(input.data()), m_end(input.data() + input.size()), m_filename(filename)
{
}

// Works out line and column, both from 1, by rereading the input up to the byte offset, so parsing
// itself keeps no position counters.
void SDLangParser::fail(std::size_t offset, std::string_view description) const
{
    std::size_t line = 1;
    const char* lineStart = m_begin;
    const char* const at = m_begin + offset;
    for (const char* p = m_begin; p != at; ++p) {
        if (*p == '\n') {
            ++line;
            lineStart = p + 1;
        }
    }
    std::size_t column = 1;
    // Counts characters, not bytes, by passing over UTF-8 continuation bytes (10xxxxxx): after
    // "aé", three bytes long, the column is 3 and not 4.
    for (const char* p = lineStart; p != at; ++p)
        column += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    std::string message = m_filename.empty()
        ? fmt::format("{}:{}: {}", line, column, description)
        : fmt::format("{}:{}:{}: {}", m_filename, line, column, description);
    throw SDLangSyntaxError(std::move(message), line, column, std::string(description));
}

void SDLangParser::failUnexpected(const char* p) const
{
    if (p == m_end)
        failAt(p, "Unexpected end of input");
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\n')
        failAt(p, "Unexpected end of line");
    // Only printable ASCII is quoted. A control character or a single byte of a UTF-8 sequence
    // would garble the message and is shown in hex.
    if (c >= 0x20 && c < 0x7F)
        failAt(p, fmt::format("Unexpected character '{}'", static_cast<char>(c)));
    failAt(p, fmt::format("Unexpected byte 0x{:02X}", c));
}

// Skips what may stand between the parts of one tag: blanks, comments and continued lines. It
// stops at a newline, which ends a tag, and tells whether it moved, since parseTag demands a gap
// before each further value or attribute.
bool SDLangParser::skipInline()
{
    bool skipped = false;
    while (m_p != m_end) {
        const char c = *m_p;
        // The '\0' stands in at the end of the input, so the two-character tests below never read
        // past it.
        const char next = m_p + 1 != m_end ? m_p[1] : '\0';
        // Taking '\r' as a blank makes CRLF line ends work like a bare '\n'.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++m_p;
        } else if (c == '\\') {
            // A line continuation: the tag goes on on the next line.
            const char* q = m_p + 1;
            while (q != m_end && (*q == ' ' || *q == '\t' || *q == '\r'))
                ++q;
            if (q != m_end && *q != '\n')
                failAt(m_p, "A backslash outside a string must end its line");
            // Swallows the newline too, so that atTagEnd does not see it. The end of the input is
            // accepted in place of the newline.
            m_p = q == m_end ? q : q + 1;
        } else if (c == '#' || (c == '/' && next == '/') || (c == '-' && next == '-')) {
            // The newline stays unread, because it still ends the tag before the comment. A
            // comment needs two dashes, so -5 remains a number.
            const void* lineEnd = std::memchr(m_p, '\n', static_cast<std::size_t>(m_end - m_p));
            m_p = lineEnd ? static_cast<const char*>(lineEnd) : m_end;
        } else if (c == '/' && next == '*') {
            const std::string_view rest(m_p + 2, static_cast<std::size_t>(m_end - m_p - 2));
            const std::size_t close = rest.find("*/");
            if (close == std::string_view::npos)
                failAt(m_p, "Unterminated comment");
            m_p += 2 + close + 2;
        } else {
            break;
        }
        skipped = true;
    }
    return skipped;
}

void SDLangParser::skipBetweenTags()
{
    for (;;) {
        skipInline();
        if (m_p != m_end && (*m_p == '\n' || *m_p == ';'))
            ++m_p;
        else
            return;
    }
}

// Only looks; the terminator stays for the caller. skipBetweenTags takes a newline or ';', while
// braces steer parseTopLevelTag.
bool SDLangParser::atTagEnd() const
{
    return m_p == m_end || *m_p == '\n' || *m_p == ';' || *m_p == '{' || *m_p == '}';
}

// Counts open tags instead of recursing, so deep nesting does not use up the call stack. For "a {
// b; c }" the handler gets beginTag for a, beginChildren, beginTag and endTag for b and then for
// c, and last endTag for a. False means that no further tag was left.
bool SDLangParser::parseTopLevelTag(SDLangHandler& handler)
{
    skipBetweenTags();
    if (atEnd())
        return false;
    std::size_t depth = 0;
    for (;;) {
        if (*m_p == '}') {
            if (depth == 0)
                failAt(m_p, "Unexpected '}' without an open tag");
            ++m_p;
            --depth;
            handler.endTag();
            if (depth == 0)
                return true;
        } else {
            parseTag(handler, depth);
            // The brace must stand on the tag's own or continued line. After a plain newline it
            // would reach parseTag as the start of a new tag and fail there.
            if (m_p != m_end && *m_p == '{') {
                ++m_p;
                handler.beginChildren();
                ++depth;
            } else {
                handler.endTag();
                if (depth == 0)
                    return true;
            }
        }
        // Besides skipping separators, this and the check after it put the cursor on a real
        // character, which the next turn reads without testing for the end.
        skipBetweenTags();
        if (atEnd())
            failAt(m_p, "Missing '}' at the end of the input");
    }
}

std::string_view SDLangParser::readIdentifier()
{
    const char* start = m_p;
    while (m_p != m_end && isIdentifierChar(*m_p))
        ++m_p;
    return {start, static_cast<std::size_t>(m_p - start)};
}

// Both results are views into the input. nameSpace is cleared when there is no ':', because
// parseTag reuses the same variables for each attribute.
void SDLangParser::readQualifiedName(std::string_view& nameSpace, std::string_view& name)
{
    const std::string_view first = readIdentifier();
    if (m_p != m_end && *m_p == ':') {
        ++m_p;
        if (m_p == m_end || !isIdentifierStart(*m_p))
            failAt(m_p, "Expected a name after ':'");
        nameSpace = first;
        name = readIdentifier();
    } else {
        nameSpace = {};
        name = first;
    }
}

namespace {
bool isKeyword(std::string_view name)
{
    return name == "true" || name == "false" || name == "on" || name == "off" || name == "null";
}
} // namespace

// A '-' counts only with a digit after it, so readNumber can take its first digit for granted.
// Word values such as true or null are not covered; callers test for an identifier separately.
bool SDLangParser::atValueStart() const
{
    if (m_p == m_end)
        return false;
    const char c = *m_p;
    return c == '"' || c == '`' || c == '[' || isDigit(c) || (c == '-' && m_p + 1 != m_end && isDigit(m_p[1]));
}

// Needs the cursor on a character and leaves it at the tag's terminator or the end of the input.
// endTag is left to parseTopLevelTag, since children may follow.
void SDLangParser::parseTag(SDLangHandler& handler, std::size_t depth)
{
    const char* start = m_p;
    std::string_view nameSpace;
    std::string_view name;
    if (isIdentifierStart(*m_p)) {
        readQualifiedName(nameSpace, name);
        if (m_p != m_end && *m_p == '=')
            failAt(start, "An attribute must follow a tag name or value");
        // A bare keyword is the first value of a tag without a name: "true 5" is an anonymous tag
        // with two values. The cursor goes back because readValue reads the word itself. With a
        // namespace, as in x:true, it is an ordinary name.
        if (nameSpace.empty() && isKeyword(name)) {
            handler.beginTag({}, {}, depth, offsetOf(start));
            m_p = start;
            readValue();
            handler.value(m_value);
        } else {
            handler.beginTag(nameSpace, name, depth, offsetOf(start));
        }
    } else if (atValueStart()) {
        handler.beginTag({}, {}, depth, offsetOf(start));
        readValue();
        handler.value(m_value);
    } else {
        failUnexpected(m_p);
    }

    bool sawAttribute = false;
    for (;;) {
        const bool spaced = skipInline();
        if (atTagEnd())
            return;
        // Without this test, parts that run together, such as two strings with no blank between
        // them, would pass as separate values.
        if (!spaced)
            failUnexpected(m_p);
        const char* item = m_p;
        if (isIdentifierStart(*m_p)) {
            readQualifiedName(nameSpace, name);
            // The '=' must touch the name: in "a =1" the name stands alone and is rejected below.
            if (m_p != m_end && *m_p == '=') {
                ++m_p;
                if (!atValueStart() && !(m_p != m_end && isIdentifierStart(*m_p)))
                    failAt(m_p, "Expected a value after '='");
                readValue();
                handler.attribute(nameSpace, name, m_value);
                sawAttribute = true;
                continue;
            }
            if (!nameSpace.empty() || !isKeyword(name))
                failAt(item, fmt::format("Unexpected name \"{}\"", std::string_view(item, m_p - item)));
            m_p = item;
        } else if (!atValueStart()) {
            failUnexpected(m_p);
        }
        if (sawAttribute)
            failAt(item, "Values must come before attributes");
        readValue();
        handler.value(m_value);
    }
}

void SDLangParser::readValue()
{
    // Starts afresh, so no field of the previous value shows through.
    m_value = SDLangValue{};
    m_value.offset = offsetOf(m_p);
    const char c = *m_p;
    if (c == '"') {
        readString();
    } else if (c == '`') {
        readRawString();
    } else if (c == '[') {
        readBytes();
    } else if (isDigit(c) || c == '-') {
        readNumber();
    } else {
        const char* start = m_p;
        const std::string_view word = readIdentifier();
        if (word == "true" || word == "on") {
            m_value.kind = SDLangValue::Kind::boolean;
            m_value.boolean = true;
        } else if (word == "false" || word == "off") {
            m_value.kind = SDLangValue::Kind::boolean;
        } else if (word == "null") {
            m_value.kind = SDLangValue::Kind::null_;
        } else {
            failAt(start, fmt::format("Expected a value, found \"{}\"", word));
        }
    }
}

void SDLangParser::readString()
{
    const char* start = m_p++;
    const char* run = m_p;
    // A string without escapes is taken straight from the input; m_scratch is needed only once a
    // backslash turns up.
    while (m_p != m_end && *m_p != '"' && *m_p != '\\' && *m_p != '\n')
        ++m_p;
    m_value.kind = SDLangValue::Kind::string;
    if (m_p != m_end && *m_p == '"') {
        m_value.text = std::string_view(run, static_cast<std::size_t>(m_p - run));
        ++m_p;
        return;
    }
    m_scratch.assign(run, m_p);
    for (;;) {
        if (m_p == m_end || *m_p == '\n')
            failAt(start, "Unterminated string");
        if (*m_p == '"') {
            ++m_p;
            break;
        }
        if (*m_p == '\\') {
            if (m_p + 1 == m_end)
                failAt(start, "Unterminated string");
            switch (m_p[1]) {
            case 'n': m_scratch += '\n'; break;
            case 'r': m_scratch += '\r'; break;
            case 't': m_scratch += '\t'; break;
            case '\\': m_scratch += '\\'; break;
            case '"': m_scratch += '"'; break;
            default: {
                // A backslash at the line end continues the string after the next line's indentation.
                const char* q = m_p + 1;
                // Blanks before the backslash belong to the string, those after it do not: "ab \"
                // continued by an indented cd" gives "ab cd".
                while (q != m_end && (*q == ' ' || *q == '\t' || *q == '\r'))
                    ++q;
                if (q == m_end || *q != '\n')
                    failAt(m_p, "Invalid escape sequence in string");
                ++q;
                while (q != m_end && (*q == ' ' || *q == '\t'))
                    ++q;
                m_p = q;
                continue;
            }
            }
            m_p += 2;
            continue;
        }
        run = m_p;
        while (m_p != m_end && *m_p != '"' && *m_p != '\\' && *m_p != '\n')
            ++m_p;
        m_scratch.append(run, m_p);
    }
    m_value.text = m_scratch;
}

// No escapes are read and newlines are allowed, so the next backquote closes the string and cannot
// be part of it.
void SDLangParser::readRawString()
{
    const char* start = m_p++;
    const void* close = std::memchr(m_p, '`', static_cast<std::size_t>(m_end - m_p));
    if (!close)
        failAt(start, "Unterminated raw string");
    const char* end = static_cast<const char*>(close);
    m_value.kind = SDLangValue::Kind::string;
    m_value.text = std::string_view(m_p, static_cast<std::size_t>(end - m_p));
    m_p = end + 1;
}

void SDLangParser::readBytes()
{
    const char* start = m_p++;
    m_bytes.clear();
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t symbols = 0;
    std::size_t padding = 0;
    for (;;) {
        if (m_p == m_end)
            failAt(start, "Unterminated byte array");
        const char c = *m_p++;
        if (c == ']')
            break;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        ++symbols;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int digit = base64Digit(c);
        // Refusing a digit after '=' means padding can only come last.
        if (digit < 0 || padding > 0)
            failAt(m_p - 1, "Invalid Base64 data in byte array");
        // At most 12 of the 24 kept bits are in use at once. In "TQ==", T (19) and Q (16) make
        // 010011010000: the upper eight bits give the byte 0x4D and the four left over are
        // dropped.
        bits = (bits << 6 | static_cast<std::uint32_t>(digit)) & 0xFFFFFF;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            m_bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
        }
    }
    // Padding counts as symbols, so "TQ" fails with two and "TQ==" passes with four. The second
    // test refuses "A===", whose length alone would pass.
    if (symbols % 4 != 0 || padding > 2)
        failAt(start, "Invalid Base64 length in byte array");
    m_value.kind = SDLangValue::Kind::bytes;
    m_value.bytes = m_bytes;
}

// Stops after maxDigits and then refuses a further digit, so 001 is an invalid month and not 00
// followed by 1. No call asks for more than nine digits, which keeps the value within 32 bits.
std::uint32_t SDLangParser::readDigits(int minDigits, int maxDigits, const char* context)
{
    const char* start = m_p;
    std::uint32_t value = 0;
    while (m_p != m_end && isDigit(*m_p) && m_p - start < maxDigits)
        value = value * 10 + static_cast<std::uint32_t>(*m_p++ - '0');
    if (m_p - start < minDigits || (m_p != m_end && isDigit(*m_p)))
        failAt(start, fmt::format("Invalid {}", context));
    return value;
}

// Makes sure that a number, date or duration ends where its reader stopped: 12abc fails, reported
// as "12a". The accepted followers are those that skipInline and atTagEnd know.
void SDLangParser::expectDelimiter(const char* start) const
{
    if (m_p == m_end)
        return;
    const char c = *m_p;
    const char next = m_p + 1 != m_end ? m_p[1] : '\0';
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '{' || c == '}' || c == '\\'
        || c == '#' || (c == '/' && (next == '/' || next == '*')) || (c == '-' && next == '-'))
        return;
    failAt(start, fmt::format("Invalid literal \"{}\"",
                              std::string_view(start, static_cast<std::size_t>(m_p - start + 1))));
}

// The character behind the leading digits decides: '/' means a date, ':' or "d:" a duration;
// otherwise a point or suffix chooses the number type.
void SDLangParser::readNumber()
{
    using Kind = SDLangValue::Kind;
    const char* start = m_p;
    if (*m_p == '-')
        ++m_p;
    const char* digits = m_p;
    while (m_p != m_end && isDigit(*m_p))
        ++m_p;
    if (m_p != m_end && *m_p == '/') {
        // The limit also keeps the loop below from overflowing.
        if (m_p - digits > 9)
            failAt(start, "Year out of range");
        std::int64_t year = 0;
        for (const char* d = digits; d != m_p; ++d)
            year = year * 10 + (*d - '0');
        readDate(start, *start == '-' ? -year : year);
        return;
    }
    // This must come before the suffixes: 5d is a double, but 5d:01:00:00 is a duration.
    if (m_p != m_end && (*m_p == ':' || (*m_p == 'd' && m_p + 1 != m_end && m_p[1] == ':'))) {
        readDuration(start);
        return;
    }
    bool fraction = false;
    if (m_p != m_end && *m_p == '.') {
        ++m_p;
        const char* fractionStart = m_p;
        while (m_p != m_end && isDigit(*m_p))
            ++m_p;
        if (m_p == fractionStart)
            failAt(start, "Digits must follow the decimal point");
        fraction = true;
    }
    // Marks the end before the suffix, because from_chars would stop there and fail the comparison
    // with numberEnd.
    const char* numberEnd = m_p;
    Kind kind = fraction ? Kind::double_ : Kind::int32;
    if (m_p != m_end) {
        const char c = *m_p;
        // An L after a fraction is not taken, so 1.5L fails in expectDelimiter. So does 1e5, as
        // exponents are not read.
        if ((c == 'L' || c == 'l') && !fraction) {
            kind = Kind::int64;
            ++m_p;
        } else if (c == 'f' || c == 'F') {
            kind = Kind::float32;
            ++m_p;
        } else if (c == 'd' || c == 'D') {
            kind = Kind::double_;
            ++m_p;
        } else if ((c == 'B' || c == 'b') && m_p + 1 != m_end && (m_p[1] == 'D' || m_p[1] == 'd')) {
            kind = Kind::decimal;
            m_p += 2;
        }
    }
    expectDelimiter(start);
    m_value.kind = kind;
    m_value.text = std::string_view(start, static_cast<std::size_t>(numberEnd - start));
    switch (kind) {
    case Kind::int32:
    case Kind::int64: {
        // Both kinds are parsed as 64 bits, so that an int that is too large gets its own message:
        // 3000000000 fails, 3000000000L is read.
        std::int64_t value = 0;
        const auto result = std::from_chars(start, numberEnd, value);
        if (result.ec != std::errc() || result.ptr != numberEnd)
            failAt(start, "Integer out of the 64-bit range");
        if (kind == Kind::int32
            && (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()))
            failAt(start, "Integer out of the 32-bit range (a 64-bit integer ends with L)");
        m_value.integer = value;
        return;
    }
    case Kind::float32: {
        float value = 0;
        // from_chars ignores the locale, so the decimal point is '.' everywhere.
        const auto result = std::from_chars(start, numberEnd, value, std::chars_format::fixed);
        if (result.ec != std::errc() || result.ptr != numberEnd)
            failAt(start, "Number out of the range of a float");
        m_value.floating = value;
        return;
    }
    case Kind::double_: {
        double value = 0;
        const auto result = std::from_chars(start, numberEnd, value, std::chars_format::fixed);
        if (result.ec != std::errc() || result.ptr != numberEnd)
            failAt(start, "Number out of the range of a double");
        m_value.floating = value;
        return;
    }
    // A decimal is handed on as text, without a detour through binary floating point that could
    // round it.
    default:
        return;
    }
}

void SDLangParser::readDate(const char* start, std::int64_t year)
{
    using Kind = SDLangValue::Kind;
    ++m_p; // '/'
    const std::uint32_t month = readDigits(1, 2, "month");
    if (m_p == m_end || *m_p != '/')
        failAt(m_p, "Expected '/' after the month");
    ++m_p;
    const std::uint32_t day = readDigits(1, 2, "day");
    // The month is tested first, so daysInMonth is asked only about months 1 to 12.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        failAt(start, "Invalid date");

    // A time follows after blanks when digits and a colon come next.
    const char* q = m_p;
    // Looks ahead with copies of the cursor: in "2024/05/06 7" the 7 stays a value of its own,
    // while "2024/05/06 7:30" is one date-time.
    while (q != m_end && (*q == ' ' || *q == '\t'))
        ++q;
    bool hasTime = false;
    if (q != m_p && q != m_end && isDigit(*q)) {
        const char* r = q;
        while (r != m_end && isDigit(*r))
            ++r;
        hasTime = r != m_end && *r == ':';
    }
    std::uint32_t hour = 0, minute = 0, second = 0;
    std::int64_t fraction = 0;
    bool zoned = false;
    std::int64_t offset = 0;
    if (hasTime) {
        m_p = q;
        hour = readDigits(1, 2, "hour");
        // The ':' is certain: hasTime found it behind the digits, and readDigits refused more than
        // two of them.
        ++m_p; // ':'
        minute = readDigits(2, 2, "minute");
        if (m_p != m_end && *m_p == ':') {
            ++m_p;
            second = readDigits(2, 2, "second");
        }
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            const char* digits = m_p;
            const std::uint32_t value = readDigits(1, 7, "fraction of a second (1 to 7 digits)");
            fraction = value;
            // Scales to ten-millionths of a second by the number of digits read: .5 becomes
            // 5000000 and .05 becomes 500000.
            for (auto n = m_p - digits; n < 7; ++n)
                fraction *= 10;
        }
        if (hour > 23 || minute > 59 || second > 59)
            failAt(start, "Invalid time of day");
        // A letter must follow the '-', or a "--" comment right after the time would be taken for
        // a zone.
        if (m_p != m_end && *m_p == '-' && m_p + 1 != m_end && isLetter(m_p[1])) {
            offset = readZone(m_p);
            zoned = true;
        }
    }
    expectDelimiter(start);
    const std::int64_t secondOfDay = std::int64_t{hour} * 3600 + minute * 60 + second;
    if (zoned) {
        // Local time minus offset gives UTC: 12:00-GMT+02:00 is stored as 10:00, with the two
        // hours kept in utcOffset. The cast comes before the multiplication because a nine-digit
        // year gives more ticks than 64 bits hold.
        const __int128 ticks = static_cast<__int128>(daysFromCivil(year, month, day)) * LocalDateTime::ticksPerDay
            + secondOfDay * LocalDateTime::ticksPerSecond + fraction - offset;
        if (ticks < std::numeric_limits<std::int64_t>::min() || ticks > std::numeric_limits<std::int64_t>::max())
            failAt(start, "Date-time out of range");
        m_value.kind = Kind::dateTimeZoned;
        m_value.stdTime = static_cast<std::int64_t>(ticks);
        m_value.utcOffset = offset;
        return;
    }
    // Must precede the narrowing casts below, which would change such a year silently. Zoned
    // values have returned already and are bound only by the range of their ticks.
    if (year < std::numeric_limits<std::int16_t>::min() || year > std::numeric_limits<std::int16_t>::max())
        failAt(start, "Year out of range");
    m_value.kind = hasTime ? Kind::dateTime : Kind::date;
    m_value.dateTime = DateTime{static_cast<std::int16_t>(year), static_cast<std::uint8_t>(month),
                                static_cast<std::uint8_t>(day),  static_cast<std::uint8_t>(hour),
                                static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second)};
}

std::int64_t SDLangParser::readZone(const char* start)
{
    ++m_p; // '-'
    const char* zoneStart = m_p;
    // Takes more characters than an offset uses, so that a region such as Europe/Berlin appears
    // whole in the error message.
    while (m_p != m_end
           && (isLetter(*m_p) || isDigit(*m_p) || *m_p == '+' || *m_p == '-' || *m_p == ':' || *m_p == '/'
               || *m_p == '_'))
        ++m_p;
    const std::string_view zone(zoneStart, static_cast<std::size_t>(m_p - zoneStart));
    if (!zone.starts_with("GMT") && !zone.starts_with("UTC"))
        failAt(start, fmt::format("Unsupported time zone \"{}\" (only GMT and UTC offsets are read)", zone));
    std::string_view rest = zone.substr(3);
    if (rest.empty())
        return 0;
    const auto invalid = [&] { failAt(start, fmt::format("Invalid time zone \"{}\"", zone)); };
    const char sign = rest[0];
    if (sign != '+' && sign != '-')
        invalid();
    rest.remove_prefix(1);
    // The size is tested before digits[0] is read, since the part is empty for "GMT+".
    const auto twoDigits = [&](std::string_view digits, std::size_t minimum) -> std::int64_t {
        if (digits.size() < minimum || digits.size() > 2 || !isDigit(digits[0])
            || (digits.size() == 2 && !isDigit(digits[1])))
            invalid();
        return digits.size() == 2 ? (digits[0] - '0') * 10 + (digits[1] - '0') : digits[0] - '0';
    };
    const std::size_t colon = rest.find(':');
    const std::int64_t hours = twoDigits(rest.substr(0, colon), 1);
    // Hours may have one digit, minutes need two. GMT+5:30 gives 5 * 60 + 30 = 330 minutes;
    // GMT+0530 is refused, because without a colon all four digits count as hours.
    const std::int64_t minutes = colon == std::string_view::npos ? 0 : twoDigits(rest.substr(colon + 1), 2);
    if (hours > 23 || minutes > 59)
        invalid();
    const std::int64_t offset = (hours * 60 + minutes) * LocalDateTime::ticksPerMinute;
    return sign == '-' ? -offset : offset;
}

// Entered with the leading digits already read, at ':' or at the 'd' of a day part. It takes forms
// such as 12:30:00, 12:30:00.5 and 2d:12:30:00.
void SDLangParser::readDuration(const char* start)
{
    if (*m_p == 'd') {
        m_p += 2;
        readDigits(1, 2, "duration");
        if (m_p == m_end || *m_p != ':')
            failAt(start, "Invalid duration");
    }
    ++m_p; // ':'
    readDigits(1, 2, "duration");
    if (m_p == m_end || *m_p != ':')
        failAt(start, "Invalid duration");
    ++m_p;
    readDigits(1, 2, "duration");
    if (m_p != m_end && *m_p == '.') {
        ++m_p;
        readDigits(1, 9, "duration");
    }
    expectDelimiter(start);
    m_value.kind = SDLangValue::Kind::duration;
    // The literal goes on as text, sign included; its parts are not turned into numbers here.
    m_value.text = std::string_view(start, static_cast<std::size_t>(m_p - start));
}

} // namespace quillo
