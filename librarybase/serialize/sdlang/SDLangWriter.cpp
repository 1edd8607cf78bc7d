/*
 * Writes node records and catalog summaries as SDLang text into an output sink. A node is first
 * checked for values the text could not carry, then its tag line is written, then one indented
 * line per field, with the form chosen by the value's kind. The small writers ask the sink for the
 * largest room they may need, fill it in place and commit only what they used. The forms match the
 * reader: references and lists are marked by attributes, string lists by a "$" after the name.
 */
#include "librarybase/serialize/sdlang/SDLangWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "base/math/CivilDate.h"
#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.serialization.sdlang");

// Built at compile time, so writeString needs one lookup per byte instead of five comparisons.
constexpr std::array<bool, 256> makeEscapeTable()
{
    std::array<bool, 256> table{};
    table['\t'] = table['\n'] = table['\r'] = table['"'] = table['\\'] = true;
    return table;
}
constexpr std::array<bool, 256> needsEscape = makeEscapeTable();

// The longest 64-bit value takes 20 characters with its sign, so 24 suffice and to_chars cannot
// fail.
void writeInteger(OutputSink& output, std::int64_t value)
{
    char* out = output.reserve(24);
    output.commit(static_cast<std::size_t>(std::to_chars(out, out + 24, value).ptr - out));
}

// Pads with a zero, 7 giving "07". Values must be below 100; higher digits are dropped.
void writeTwoDigits(char* out, unsigned value)
{
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

void writeNodeID(OutputSink& output, const NodeID& id)
{
    char text[ULID::textLength];
    id.id.encode(text);
    char* out = output.reserve(ULID::textLength + 2);
    out[0] = '"';
    std::memcpy(out + 1, text, ULID::textLength);
    out[ULID::textLength + 1] = '"';
    output.commit(ULID::textLength + 2);
}

// Standard Base64 with padding, no line breaks. The bytes "Man" give "TWFu", "Ma" gives "TWE=" and
// "M" gives "TQ==".
void writeBase64(OutputSink& output, std::span<const std::uint8_t> bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    while (bytes.size() - i >= 3) {
        // Limits one reservation to 4096 characters, so large arrays go out in pieces.
        const std::size_t groups = std::min<std::size_t>((bytes.size() - i) / 3, 1024);
        char* out = output.reserve(groups * 4);
        for (std::size_t g = 0; g < groups; ++g, i += 3, out += 4) {
            const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
            out[0] = alphabet[v >> 18];
            out[1] = alphabet[v >> 12 & 63];
            out[2] = alphabet[v >> 6 & 63];
            out[3] = alphabet[v & 63];
        }
        output.commit(groups * 4);
    }
    // One or two bytes remain. The missing ones count as zero bits, and "=" marks the places that
    // carry no data.
    if (i < bytes.size()) {
        const bool two = bytes.size() - i == 2;
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        char* out = output.reserve(4);
        out[0] = alphabet[v >> 18];
        out[1] = alphabet[v >> 12 & 63];
        out[2] = two ? alphabet[v >> 6 & 63] : '=';
        out[3] = '=';
        output.commit(4);
    }
}

// The zone is written as hours and minutes only, so seconds in an offset would be lost. The limits
// themselves are excluded.
bool offsetWritable(std::int64_t offset)
{
    return offset % LocalDateTime::ticksPerMinute == 0 && offset > -LocalDateTime::offsetLimit && offset < LocalDateTime::offsetLimit;
}

// The year is written without padding, the other parts with two digits, as in 2024/03/07 09:05:00.
void writeDate(OutputSink& output, std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
               unsigned second)
{
    char* out = output.reserve(40);
    char* p = std::to_chars(out, out + 24, year).ptr;
    *p++ = '/';
    writeTwoDigits(p, month);
    p[2] = '/';
    writeTwoDigits(p + 3, day);
    p[5] = ' ';
    writeTwoDigits(p + 6, hour);
    p[8] = ':';
    writeTwoDigits(p + 9, minute);
    p[11] = ':';
    writeTwoDigits(p + 12, second);
    // The 14 counts the characters after the year's slash: month, day, hour, minute and second
    // with their four separators.
    output.commit(static_cast<std::size_t>(p + 14 - out));
}

// The wall-clock time at the value's offset, its fraction and its zone.
void writeTime(OutputSink& output, const LocalDateTime& value)
{
    std::int64_t days = value.stdTime / LocalDateTime::ticksPerDay;
    std::int64_t rest = value.stdTime % LocalDateTime::ticksPerDay;
    // Division rounds toward zero, so times before day 0 need a correction. For -1 tick, days is 0
    // and rest is -1; they become day -1 and its last tick.
    if (rest < 0) {
        rest += LocalDateTime::ticksPerDay;
        --days;
    }
    // Added to the time of day rather than to stdTime, which could overflow near the ends of its
    // range. checkWritable has bounded the offset, so a single day's correction below is enough.
    rest += value.utcOffset; // (-1 day, 2 days)
    if (rest < 0) {
        rest += LocalDateTime::ticksPerDay;
        --days;
    } else if (rest >= LocalDateTime::ticksPerDay) {
        rest -= LocalDateTime::ticksPerDay;
        ++days;
    }
    const CivilDate date = civilFromDays(days);
    const auto secondOfDay = static_cast<unsigned>(rest / LocalDateTime::ticksPerSecond);
    writeDate(output, date.year, date.month, date.day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);

    const auto fraction = static_cast<std::uint32_t>(rest % LocalDateTime::ticksPerSecond);
    if (fraction != 0) {
        char* out = output.reserve(8);
        out[0] = '.';
        // Whole milliseconds take three digits, anything finer all seven: 1,230,000 ticks give
        // ".123" and 1,230,001 give ".1230001".
        const bool milliseconds = fraction % 10'000 == 0;
        std::uint32_t digits = milliseconds ? fraction / 10'000 : fraction;
        const int count = milliseconds ? 3 : 7;
        // Filled from the right so that leading zeros appear: 50,000 ticks are 5 milliseconds and
        // give ".005".
        for (int i = count; i >= 1; --i, digits /= 10)
            out[i] = static_cast<char>('0' + digits % 10);
        output.commit(static_cast<std::size_t>(count) + 1);
    }

    const std::int64_t minutes = value.utcOffset / LocalDateTime::ticksPerMinute;
    // The sign is written separately, so hours and minutes are taken from the absolute value: -90
    // minutes give "-GMT-01:30", zero gives "-GMT+00:00".
    const auto magnitude = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
    char* out = output.reserve(10);
    std::memcpy(out, minutes < 0 ? "-GMT-" : "-GMT+", 5);
    writeTwoDigits(out + 5, magnitude / 60);
    out[7] = ':';
    writeTwoDigits(out + 8, magnitude % 60);
    output.commit(10);
}

void writeStringValue(OutputSink& output, std::string_view text)
{
    output.put(' ');
    sdlang::writeString(output, text);
}

// Continues the line right after the field name. Each form therefore brings its own leading space,
// except the string list, whose "$" must touch the name.
void writeValue(OutputSink& output, const SerializedValue& value)
{
    using Kind = SerializedValue::Kind;
    const auto& payload = value.payload();
    switch (value.kind()) {
    case Kind::null_:
        output.write(" null");
        return;
    case Kind::boolean:
        output.write(std::get<bool>(payload) ? " true" : " false");
        return;
    case Kind::integer:
        output.put(' ');
        writeInteger(output, std::get<std::int64_t>(payload));
        // The suffix makes it a 64-bit literal whatever its size.
        output.put('L');
        return;
    case Kind::floating:
        output.put(' ');
        sdlang::writeDouble(output, std::get<double>(payload));
        return;
    case Kind::text:
        writeStringValue(output, std::get<Text>(payload).view());
        return;
    case Kind::bytes:
        output.write(" [");
        writeBase64(output, std::get<SerializedValue::Bytes>(payload).span());
        output.put(']');
        return;
    case Kind::time:
        output.put(' ');
        writeTime(output, std::get<LocalDateTime>(payload));
        return;
    case Kind::dateTime: {
        const DateTime& date = std::get<DateTime>(payload);
        output.put(' ');
        writeDate(output, date.year, date.month, date.day, date.hour, date.minute, date.second);
        return;
    }
    case Kind::node:
        // Written as an attribute, which keeps a reference apart from a text field with the same
        // characters.
        output.write(" id=");
        writeNodeID(output, std::get<NodeID>(payload));
        return;
    case Kind::nodeList: {
        output.write(" type=\"nodeList\"");
        const auto& list = std::get<SerializedValue::NodeList>(payload);
        // The type attribute alone stands for an empty list; no braces are written.
        if (list.empty())
            return;
        output.write(" {\n");
        for (const NodeID& id : list) {
            output.write("\t\t");
            writeNodeID(output, id);
            output.put('\n');
        }
        output.write("\t}");
        return;
    }
    case Kind::nodePairList: {
        output.write(" type=\"nodePairList\"");
        const auto& list = std::get<SerializedValue::NodePairList>(payload);
        if (list.empty())
            return;
        output.write(" {\n");
        for (const NodeIDPair& pair : list) {
            output.write("\t\t");
            writeNodeID(output, pair.first);
            output.put(' ');
            writeNodeID(output, pair.second);
            output.put('\n');
        }
        output.write("\t}");
        return;
    }
    // An empty list leaves just the name and "$", which reads back as an empty string list.
    case Kind::stringList:
        output.put('$');
        for (const Text& text : std::get<SerializedValue::StringList>(payload))
            writeStringValue(output, text.view());
        return;
    }
}

void writeAttribute(OutputSink& output, std::string_view name, std::string_view value)
{
    output.put(' ');
    output.write(name);
    output.put('=');
    sdlang::writeString(output, value);
}

void writeAttribute(OutputSink& output, std::string_view name, const NodeID& value)
{
    output.put(' ');
    output.write(name);
    output.put('=');
    writeNodeID(output, value);
}

// Checks everything that would make the text unfaithful before a byte is written.
void checkWritable(const SerializedNode& record)
{
    // Offsets are the one thing refused. Throwing here leaves the sink without a half-written
    // node; doubles that are not finite are only warned about later.
    for (const SerializedNodeField& field : record.fields) {
        if (const auto* time = std::get_if<LocalDateTime>(&field.value.payload()); time && !offsetWritable(time->utcOffset))
            throw std::runtime_error(fmt::format(
                "Cannot write {}.{} of node {}: its UTC offset of {} ticks is not a whole number of minutes below "
                "24 hours.",
                record.type, field.name, record.id, time->utcOffset));
    }
}

// NaN is tested first because it compares false with 0 and would otherwise be named "-infinity".
void warnUnwritable(const SerializedNode& record, const SerializedNodeField& field, double value)
{
    logger.warn("{}.{} of node {} is {}, which SDLang cannot hold; written as 0.0.", record.type, field.name,
                record.id, std::isnan(value) ? "NaN" : value > 0 ? "infinity" : "-infinity");
}

} // namespace

namespace sdlang {

void writeDouble(OutputSink& output, double value)
{
    // Negative zero also ends here and loses its sign.
    if (!std::isfinite(value) || value == 0.0) {
        output.write("0.0");
        return;
    }
    // Room for the longest fixed text: 309 integral digits or 324 fraction digits, sign and point.
    constexpr std::size_t room = 340;
    char* out = output.reserve(room);
    // Whole numbers get one decimal, so 5 becomes "5.0" and still reads as floating. Others get
    // the shortest digits that read back to the same value, and fixed format avoids an exponent.
    const std::to_chars_result result = std::trunc(value) == value
        ? std::to_chars(out, out + room, value, std::chars_format::fixed, 1)
        : std::to_chars(out, out + room, value, std::chars_format::fixed);
    output.commit(static_cast<std::size_t>(result.ptr - out));
}

// Copies unescaped stretches in one piece and breaks them only at a character to escape. For a"b
// it writes a, then \", then b.
void writeString(OutputSink& output, std::string_view text)
{
    output.put('"');
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        // A plain char may be negative for bytes from 128 up, which would index outside the table.
        const auto c = static_cast<unsigned char>(*p);
        if (!needsEscape[c])
            continue;
        output.write(std::string_view(run, static_cast<std::size_t>(p - run)));
        // Quote and backslash stand for themselves after the backslash; the control characters are
        // replaced by their letter below.
        char escape[2] = {'\\', *p};
        if (c == '\t')
            escape[1] = 't';
        else if (c == '\n')
            escape[1] = 'n';
        else if (c == '\r')
            escape[1] = 'r';
        output.write(std::string_view(escape, 2));
        run = p + 1;
    }
    output.write(std::string_view(run, static_cast<std::size_t>(end - run)));
    output.put('"');
}

} // namespace sdlang

// Must come before the nodes, since readCatalogSummary looks at the first tag only; the node
// reader skips it by its namespace.
void serializeSummaryToSDLang(OutputSink& output, const CatalogSummary& summary)
{
    output.write("meta:summary");
    writeAttribute(output, "type", summary.type);
    writeAttribute(output, "id", summary.id);
    writeAttribute(output, "library", summary.library);
    writeAttribute(output, "libraryCaption", summary.libraryCaption);
    writeAttribute(output, "libraryURL", summary.libraryURL);
    writeAttribute(output, "url", summary.url);
    // Left out when unset, so that absent and empty stay distinct on reading.
    if (summary.name)
        writeAttribute(output, "name", *summary.name);
    if (summary.caption)
        writeAttribute(output, "caption", *summary.caption);
    output.write("\n\n");
}

void serializeNodeToSDLang(OutputSink& output, const SerializedNode& record)
{
    checkWritable(record);
    output.write(record.type.view());
    writeAttribute(output, "id", record.id);
    output.write(" version=");
    // No "L" suffix here, unlike integer fields: the reader accepts only a 32-bit literal as
    // version.
    writeInteger(output, record.version_);
    if (record.fields.empty()) {
        output.write("\n\n");
        return;
    }
    output.write(" {\n");
    for (const SerializedNodeField& field : record.fields) {
        // The warning is given here because writeDouble does not know the node or field it writes
        // for.
        if (const double* value = std::get_if<double>(&field.value.payload()); value && !std::isfinite(*value))
            warnUnwritable(record, field, *value);
        output.put('\t');
        output.write(field.name.view());
        writeValue(output, field.value);
        output.put('\n');
    }
    output.write("}\n\n");
}

} // namespace quillo
