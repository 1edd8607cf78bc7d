#pragma once
// A streaming SDLang parser: it reads one top-level tag (with all its
// children) per call and reports names, values and attributes to a handler
// as it meets them. Nesting is followed with a depth count, not recursion;
// memory is a scratch buffer no larger than the longest token.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "librarybase/node/DateTime.h"

namespace quillo {

// A syntax error, or a value of the wrong kind, at a place in the input.
// The message reads "file:line:column: what"; lines and columns count from
// 1, columns in characters.
class SDLangSyntaxError : public std::runtime_error {
public:
    SDLangSyntaxError(std::string message, std::size_t line, std::size_t column, std::string what);

    std::size_t line() const { return m_line; }
    std::size_t column() const { return m_column; }
    // The description without the place.
    const std::string& description() const { return m_description; }

private:
    std::size_t m_line;
    std::size_t m_column;
    std::string m_description;
};

// One literal value; texts and bytes stay valid only during the handler call.
struct SDLangValue {
    enum class Kind : std::uint8_t {
        null_,
        string,
        bytes,
        int32,
        int64,
        decimal,
        float32,
        double_,
        boolean,
        dateTime,      // without zone: dateTime holds the wall-clock time
        dateTimeZoned, // stdTime and utcOffset in 100-ns ticks
        date,          // dateTime at midnight
        duration,
    };

    Kind kind = Kind::null_;
    bool boolean = false;
    std::int64_t integer = 0;
    double floating = 0.0;
    std::string_view text;
    std::span<const std::uint8_t> bytes;
    DateTime dateTime;
    std::int64_t stdTime = 0;
    std::int64_t utcOffset = 0;
    // Where the literal starts in the input.
    std::size_t offset = 0;
};

// "null", "string", "byte array", "int", "long", "decimal", "float", "double",
// "boolean", "date-time", "date-time with zone", "date", "duration".
std::string_view sdlangKindName(SDLangValue::Kind kind);

class SDLangHandler {
public:
    // A tag begins; depth 0 is a top-level tag. An anonymous tag has an empty name.
    virtual void beginTag(std::string_view nameSpace, std::string_view name, std::size_t depth, std::size_t offset) = 0;
    virtual void value(const SDLangValue& value) = 0;
    virtual void attribute(std::string_view nameSpace, std::string_view name, const SDLangValue& value) = 0;
    // The children of the current tag follow.
    virtual void beginChildren() = 0;
    // The current tag and its children are complete.
    virtual void endTag() = 0;

protected:
    ~SDLangHandler() = default;
};

class SDLangParser {
public:
    // Neither text is copied: both must outlive the parser. The file name only labels errors.
    SDLangParser(std::string_view input, std::string_view filename);

    // Reads the next top-level tag and reports it; false at the end of the
    // input. Throws SDLangSyntaxError.
    bool parseTopLevelTag(SDLangHandler& handler);

    // Throws SDLangSyntaxError for the place.
    [[noreturn]] void fail(std::size_t offset, std::string_view description) const;

private:
    bool atEnd() const { return m_p == m_end; }
    std::size_t offsetOf(const char* p) const { return static_cast<std::size_t>(p - m_begin); }
    [[noreturn]] void failAt(const char* p, std::string_view description) const { fail(offsetOf(p), description); }
    [[noreturn]] void failUnexpected(const char* p) const;

    // Spaces, tabs, carriage returns, line continuations and comments, not
    // line feeds; true when anything was skipped.
    bool skipInline();
    // Also line feeds and semicolons.
    void skipBetweenTags();
    bool atTagEnd() const;

    void parseTag(SDLangHandler& handler, std::size_t depth);
    std::string_view readIdentifier();
    void readQualifiedName(std::string_view& nameSpace, std::string_view& name);
    bool atValueStart() const;
    // Reads the literal at the current position into m_value.
    void readValue();
    void readString();
    void readRawString();
    void readBytes();
    void readNumber();
    void readDate(const char* start, std::int64_t year);
    void readDuration(const char* start);
    std::int64_t readZone(const char* start);
    std::uint32_t readDigits(int minDigits, int maxDigits, const char* context);
    void expectDelimiter(const char* start) const;

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    std::string_view m_filename;
    SDLangValue m_value;
    std::string m_scratch;
    std::vector<std::uint8_t> m_bytes;
};

} // namespace quillo
