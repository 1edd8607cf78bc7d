/*
 * Reads JSON by pulling one value at a time and writes it by one call per value, without building
 * a tree. On the reading side a caller opens a container with beginObject or beginArray, then
 * loops on nextKey or nextElement until it returns false, which also closes the container. m_pos
 * is the single read position, and m_stack remembers the open containers and whether an item has
 * been seen, which decides where a comma is due. The writer mirrors this: separate places the
 * commas from m_hasValue and m_afterKey, while the caller keeps begin and end calls balanced.
 */
#include "core/json/JsonPull.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace quillo {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hexadecimal digit; readHex4 uses the same value for the end
// of the text.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// U+20AC takes the third branch: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. The caller
// has already rejected lone surrogates, and a joined pair reaches at most 0x10FFFF, so four bytes
// are enough.
void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// ---- reading ------------------------------------------------------------------

JsonPullReader::JsonPullReader(std::string_view text, std::size_t maxDepth) : m_text(text), m_maxDepth(maxDepth) {}

// Never returns. The message describes the byte at m_pos, so callers must leave or put m_pos on
// the offending byte first.
void JsonPullReader::fail(std::string_view expected) const
{
    if (m_pos >= m_text.size())
        throw std::runtime_error(fmt::format("JSON parse error at byte {}: expected {}, got the end of the text.", m_pos,
                                             expected));
    const char c = m_text[m_pos];
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
        throw std::runtime_error(fmt::format("JSON parse error at byte {}: expected {}, got '{}'.", m_pos, expected, c));
    throw std::runtime_error(fmt::format("JSON parse error at byte {}: expected {}, got byte 0x{:02X}.", m_pos, expected,
                                         static_cast<unsigned char>(c)));
}

void JsonPullReader::skipSpace()
{
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return;
        ++m_pos;
    }
}

// Skips white space but does not consume the character it returns; afterwards m_pos is within the
// text.
char JsonPullReader::next(std::string_view expected)
{
    skipSpace();
    if (m_pos >= m_text.size())
        fail(expected);
    return m_text[m_pos];
}

void JsonPullReader::expect(char c, std::string_view expected)
{
    if (next(expected) != c)
        fail(expected);
    ++m_pos;
}

void JsonPullReader::expectLiteral(std::string_view literal)
{
    // substr clips at the end of the text, so a cut-off "tru" compares unequal and nothing is read
    // past the end.
    if (m_text.substr(m_pos, literal.size()) != literal)
        fail(fmt::format("the literal {}", literal));
    m_pos += literal.size();
}

// Judges by the first character alone and consumes nothing but white space. A 't' promises only an
// attempt at true; the read that follows checks the rest.
JsonPullReader::Kind JsonPullReader::peek()
{
    switch (next("a value")) {
    case '{':
        return Kind::object;
    case '[':
        return Kind::array;
    case '"':
        return Kind::string;
    case 't':
    case 'f':
        return Kind::boolean;
    case 'n':
        return Kind::null;
    default:
        if (m_text[m_pos] == '-' || isDigit(m_text[m_pos]))
            return Kind::number;
        fail("a value");
    }
}

void JsonPullReader::push(char closing)
{
    // Runs after the bracket was consumed. With m_maxDepth 2, two containers may be open and
    // opening a third throws.
    if (m_stack.size() >= m_maxDepth)
        throw std::runtime_error(
            fmt::format("JSON parse error at byte {}: arrays and objects nest more than {} levels deep.", m_pos, m_maxDepth));
    m_stack.push_back({closing, true});
}

void JsonPullReader::beginObject()
{
    expect('{', "'{'");
    push('}');
}

void JsonPullReader::beginArray()
{
    expect('[', "'['");
    push(']');
}

// Moves to the next item or closes the container. On [1,2] the first call sees 1 and clears first,
// the second consumes the comma, and the third meets ']', pops the frame and returns false.
bool JsonPullReader::continueContainer(char closing)
{
    const std::string_view expected = closing == '}' ? "',' or '}'" : "',' or ']'";
    // A call that does not fit the open container is the caller's mistake, so it is a logic_error,
    // unlike the runtime_error for bad text.
    if (m_stack.empty() || m_stack.back().closing != closing)
        throw std::logic_error("JsonPullReader: no such container open.");
    Frame& frame = m_stack.back();
    const char c = next(frame.first ? (closing == '}' ? "a key or '}'" : "a value or ']'") : expected);
    if (c == closing) {
        ++m_pos;
        // frame refers to the removed entry from here on, so it must not be used again.
        m_stack.pop_back();
        return false;
    }
    if (!frame.first) {
        if (c != ',')
            fail(expected);
        // The closing bracket is not looked for after a comma, so [1,] fails when the caller reads
        // the element it was promised.
        ++m_pos;
    }
    frame.first = false;
    return true;
}

// On true the position is just past the colon, and the caller must read or skip the value before
// asking for the next key. On false key is left unchanged.
bool JsonPullReader::nextKey(std::string& key)
{
    if (!continueContainer('}'))
        return false;
    if (next("a key") != '"')
        fail("a key");
    // readString appends, so the previous key has to go first.
    key.clear();
    readString(key);
    expect(':', "':'");
    return true;
}

bool JsonPullReader::nextElement() { return continueContainer(']'); }

std::string JsonPullReader::readString()
{
    std::string out;
    readString(out);
    return out;
}

// Appends the decoded text to out. When it throws midway, out keeps what was decoded up to then.
void JsonPullReader::readString(std::string& out)
{
    if (next("a string") != '"')
        fail("a string");
    ++m_pos;
    for (;;) {
        // A run of plain characters at once.
        std::size_t end = m_pos;
        // Bytes from 0x80 up count as plain, so UTF-8 sequences are copied as they stand. The run
        // stops at a quote, a backslash, a control character or the end.
        while (end < m_text.size() && m_text[end] != '"' && m_text[end] != '\\'
               && static_cast<unsigned char>(m_text[end]) >= 0x20)
            ++end;
        out.append(m_text.data() + m_pos, end - m_pos);
        m_pos = end;
        if (m_pos >= m_text.size())
            fail("the end of the string");
        const char c = m_text[m_pos];
        if (c == '"') {
            ++m_pos;
            return;
        }
        // Only a control character below 0x20 is left to fail here; JSON wants those escaped.
        if (c != '\\')
            fail("a character of a string");
        ++m_pos;
        if (m_pos >= m_text.size())
            fail("an escape");
        const char escape = m_text[m_pos++];
        switch (escape) {
        case '"':
        case '\\':
        case '/':
            out += escape;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            auto readHex4 = [&]() -> std::uint32_t {
                std::uint32_t code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = m_pos < m_text.size() ? hexValue(m_text[m_pos]) : -1;
                    if (digit < 0)
                        fail("four hexadecimal digits");
                    code = code * 16 + static_cast<std::uint32_t>(digit);
                    ++m_pos;
                }
                return code;
            };
            std::uint32_t code = readHex4();
            // A low surrogate is valid only behind a high one, and the next branch consumes both
            // together.
            if (code >= 0xDC00 && code <= 0xDFFF)
                fail("a high surrogate before a low one");
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (m_text.substr(m_pos, 2) != "\\u")
                    fail("a low surrogate");
                m_pos += 2;
                const std::uint32_t low = readHex4();
                if (low < 0xDC00 || low > 0xDFFF)
                    fail("a low surrogate");
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, code);
            break;
        }
        default:
            // The character was consumed when it was read; stepping back lets fail name it.
            --m_pos;
            fail("an escape");
        }
    }
}

// Walks the JSON number grammar and returns the matching slice unconverted. A fraction or an
// exponent clears integral whatever the value, so 1.0 and 1e3 are refused by the integer readers.
std::string_view JsonPullReader::scanNumber(bool& integral)
{
    if (peek() != Kind::number)
        fail("a number");
    const std::size_t start = m_pos;
    integral = true;
    if (m_text[m_pos] == '-')
        ++m_pos;
    if (m_pos >= m_text.size() || !isDigit(m_text[m_pos]))
        fail("a digit");
    // A leading zero stands alone: in 012 the number ends after the 0, and 12 is left for the next
    // read.
    if (m_text[m_pos] == '0')
        ++m_pos;
    else
        while (m_pos < m_text.size() && isDigit(m_text[m_pos]))
            ++m_pos;
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
        integral = false;
        ++m_pos;
        if (m_pos >= m_text.size() || !isDigit(m_text[m_pos]))
            fail("a digit after '.'");
        while (m_pos < m_text.size() && isDigit(m_text[m_pos]))
            ++m_pos;
    }
    if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
        integral = false;
        ++m_pos;
        if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
            ++m_pos;
        if (m_pos >= m_text.size() || !isDigit(m_text[m_pos]))
            fail("a digit of the exponent");
        while (m_pos < m_text.size() && isDigit(m_text[m_pos]))
            ++m_pos;
    }
    return m_text.substr(start, m_pos - start);
}

std::int64_t JsonPullReader::readInt64()
{
    // Space is skipped before start is taken, so that a failure points at the number's first byte.
    const std::size_t start = (skipSpace(), m_pos);
    bool integral = false;
    const std::string_view text = scanNumber(integral);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // 9223372036854775808 is integral but one too large, so from_chars reports an error and the
    // message speaks of the range; 1.5 gets the plain "an integer".
    if (!integral || error != std::errc() || end != text.data() + text.size()) {
        // scanNumber has moved past the number; going back makes fail report where it begins.
        m_pos = start;
        fail(integral ? "an integer within range" : "an integer");
    }
    return value;
}

std::uint64_t JsonPullReader::readUInt64()
{
    const std::size_t start = (skipSpace(), m_pos);
    bool integral = false;
    const std::string_view text = scanNumber(integral);
    std::uint64_t value = 0;
    // A minus sign is turned into a range error without calling from_chars, so -1 and even -0 are
    // refused.
    const auto [end, error] = text.starts_with('-') ? std::from_chars_result{text.data(), std::errc::result_out_of_range}
                                                    : std::from_chars(text.data(), text.data() + text.size(), value);
    if (!integral || error != std::errc() || end != text.data() + text.size()) {
        m_pos = start;
        fail(integral ? "an unsigned integer within range" : "an integer");
    }
    return value;
}

double JsonPullReader::readDouble()
{
    bool integral = false;
    // strtod needs a terminating NUL, which a slice of the text lacks, hence the copy. A number
    // too large for a double, such as 1e999, comes back as infinity and does not throw.
    const std::string text(scanNumber(integral));
    return std::strtod(text.c_str(), nullptr);
}

bool JsonPullReader::readBool()
{
    const char c = next("true or false");
    if (c == 't') {
        expectLiteral("true");
        return true;
    }
    if (c == 'f') {
        expectLiteral("false");
        return false;
    }
    fail("true or false");
}

// On false nothing but white space was consumed, so the caller can go on to read the actual value.
// A value that starts with 'n' must be null or it throws.
bool JsonPullReader::readNull()
{
    if (next("a value") != 'n')
        return false;
    expectLiteral("null");
    return true;
}

// Uses the reader's own m_stack in place of recursion, so skipping obeys m_maxDepth too. Scalars
// still go through their normal readers, and a bad escape or number throws even though the value
// is dropped.
void JsonPullReader::skipValue()
{
    // Containers the caller has open lie at or below this depth and stay open.
    const std::size_t depth = m_stack.size();
    std::string scratch;
    do {
        switch (peek()) {
        case Kind::object:
            beginObject();
            break;
        case Kind::array:
            beginArray();
            break;
        case Kind::string:
            readString(scratch);
            scratch.clear();
            break;
        case Kind::number: {
            bool integral = false;
            scanNumber(integral);
            break;
        }
        case Kind::boolean:
            readBool();
            break;
        case Kind::null:
            readNull();
            break;
        }
        // Close finished containers; stop at the next value still to read.
        while (m_stack.size() > depth) {
            // True means another value waits, so the outer loop reads it; false has closed a
            // container, and its parent is tried next. In [[1],2], after the 1 the inner array
            // closes and the outer one then offers 2.
            if (m_stack.back().closing == '}' ? nextKey(scratch) : nextElement())
                break;
        }
    } while (m_stack.size() > depth);
}

// Returns the source text of one value with its inner spacing, once skipValue has walked it.
std::string_view JsonPullReader::rawValue()
{
    skipSpace();
    const std::size_t start = m_pos;
    skipValue();
    return m_text.substr(start, m_pos - start);
}

// ---- writing ------------------------------------------------------------------

void appendJsonString(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Start of the bytes not yet copied. For a"b the loop appends a and the escaped quote, and the
    // append after the loop adds b.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

// Must run before each key and value. In {"a":1,"b":2} key a marks the object as used, the 1 just
// clears m_afterKey, and key b finds the mark and writes the comma. At the top level m_hasValue is
// empty and nothing is written.
void JsonWriter::separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_hasValue.empty()) {
        if (m_hasValue.back())
            m_out += ',';
        m_hasValue.back() = true;
    }
}

void JsonWriter::beginObject()
{
    separate();
    m_out += '{';
    // separate has already marked the enclosing container, so this entry starts fresh for the
    // items of the new object.
    m_hasValue.push_back(false);
}

void JsonWriter::endObject()
{
    m_out += '}';
    // Needs the entry pushed by the matching beginObject. The enclosing container's mark is then
    // on top again, so its next item gets a comma.
    m_hasValue.pop_back();
}

void JsonWriter::beginArray()
{
    separate();
    m_out += '[';
    m_hasValue.push_back(false);
}

void JsonWriter::endArray()
{
    m_out += ']';
    m_hasValue.pop_back();
}

void JsonWriter::key(std::string_view name)
{
    separate();
    appendJsonString(m_out, name);
    m_out += ':';
    // Keeps the value's own separate call from putting a comma after the colon.
    m_afterKey = true;
}

void JsonWriter::value(std::string_view text)
{
    separate();
    appendJsonString(m_out, text);
}

void JsonWriter::value(std::int64_t number)
{
    separate();
    // The longest number, -9223372036854775808, has 20 characters, so to_chars always has room and
    // its error needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, result.ptr);
}

void JsonWriter::value(std::uint64_t number)
{
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, result.ptr);
}

void JsonWriter::value(bool flag)
{
    separate();
    m_out += flag ? "true" : "false";
}

void JsonWriter::null()
{
    separate();
    m_out += "null";
}

// The text is inserted unchanged, so it must be exactly one complete JSON value for the output to
// stay well formed.
void JsonWriter::raw(std::string_view json)
{
    separate();
    m_out += json;
}

void JsonWriter::bytes(const std::uint8_t* data, std::size_t size)
{
    // Counts as one value of the enclosing container. The loop places the inner commas itself, so
    // m_hasValue needs no entry; bytes 1 and 255 give [1,255], and size 0 gives [].
    separate();
    m_out += '[';
    char buffer[4];
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0)
            m_out += ',';
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, data[i]);
        m_out.append(buffer, result.ptr);
    }
    m_out += ']';
}

} // namespace quillo
