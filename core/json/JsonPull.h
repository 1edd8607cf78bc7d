#pragma once
// A one-pass JSON reader that hands out one token at a time straight from
// the text, and a compact JSON writer into a growing string. Neither builds
// a tree. Nesting is bounded; failures throw std::runtime_error naming the
// byte offset and what was expected.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/JsonNesting.h"

namespace quillo {

class JsonPullReader {
public:
    enum class Kind { object, array, string, number, boolean, null };

    explicit JsonPullReader(std::string_view text, std::size_t maxDepth = maxJsonNesting);

    // The kind of the next value (white space skipped); fails at the end of
    // the text or at a character that starts no value.
    Kind peek();

    // Objects: beginObject, then nextKey until it returns false (it has
    // consumed the closing brace); read or skip one value after each key.
    void beginObject();
    bool nextKey(std::string& key);

    // Arrays: beginArray, then nextElement until it returns false; read or
    // skip one value after each true.
    void beginArray();
    bool nextElement();

    std::string readString();
    void readString(std::string& out);
    // Integers only: a fraction or exponent fails, so does a value out of range.
    std::int64_t readInt64();
    std::uint64_t readUInt64();
    double readDouble();
    bool readBool();
    // Consumes a null literal when one comes next.
    bool readNull();

    // Skips one whole value of any kind, without recursion.
    void skipValue();
    // Skips one whole value and returns its text.
    std::string_view rawValue();

    // Bytes read so far.
    std::size_t offset() const { return m_pos; }

    [[noreturn]] void fail(std::string_view expected) const;

private:
    void skipSpace();
    char next(std::string_view expected);
    void expect(char c, std::string_view expected);
    void expectLiteral(std::string_view literal);
    void push(char closing);
    bool continueContainer(char closing);
    // The text of a number; sets integral when it has no fraction or exponent.
    std::string_view scanNumber(bool& integral);

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_maxDepth;
    struct Frame {
        char closing;
        bool first; // the first member is still to come
    };
    std::vector<Frame> m_stack;
};

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : m_out(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // Inside an object, before each value.
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(std::int64_t number);
    void value(std::uint64_t number);
    void value(std::int32_t number) { value(static_cast<std::int64_t>(number)); }
    void value(bool flag);
    void null();
    // A complete JSON text written as it is.
    void raw(std::string_view json);
    // An array of the bytes as integers 0..255.
    void bytes(const std::uint8_t* data, std::size_t size);

private:
    void separate();

    std::string& m_out;
    // One entry per open container: whether a value was written in it.
    std::vector<bool> m_hasValue;
    bool m_afterKey = false;
};

// Writes a JSON string literal (quotes included) with the standard escapes.
void appendJsonString(std::string& out, std::string_view text);

} // namespace quillo
