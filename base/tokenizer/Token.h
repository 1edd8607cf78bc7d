#pragma once
// One token of the text tokenizer.
#include <cstdint>
#include <limits>
#include <string>

namespace quillo {

// Token kinds; keyword kinds are chosen by the caller's keyword table.
struct TokenKind {
    static constexpr std::int32_t endOfFile = 0;
    static constexpr std::int32_t invalid = 256;
    static constexpr std::int32_t endOfLine = 257;
    static constexpr std::int32_t string = 258;
    static constexpr std::int32_t number = 259;
    static constexpr std::int32_t identifier = 260;
    static constexpr std::int32_t comment = 261;
};

class Token {
public:
    // Lines and columns count from 0; the end is the position just after the token.
    struct Position {
        std::uint64_t column = 0;
        std::uint64_t line = 0;
        bool operator==(const Position&) const = default;
    };

    std::int32_t type() const { return m_type; }
    // For a string constant its value after escapes; for a keyword the keyword's text.
    const std::string& getString() const { return m_string; }
    std::int64_t getInteger() const { return m_numInteger; }
    double getFloat() const { return m_numFloat; }
    bool isFloat() const { return m_isFloat; }

    std::uint64_t getStartLine() const { return m_start.line; }
    std::uint64_t getStartColumn() const { return m_start.column; }
    std::uint64_t getEndLine() const { return m_end.line; }
    std::uint64_t getEndColumn() const { return m_end.column; }
    std::uint64_t startOffset() const { return m_startOffset; }
    std::uint64_t endOffset() const { return m_endOffset; }

    void setStart(std::uint64_t line, std::uint64_t column, std::uint64_t offset)
    {
        m_start = {column, line};
        m_startOffset = offset;
    }
    void setEnd(std::uint64_t line, std::uint64_t column, std::uint64_t offset)
    {
        m_end = {column, line};
        m_endOffset = offset;
    }

private:
    friend class Tokenizer;

    std::int32_t m_type = TokenKind::invalid;
    Position m_start;
    Position m_end;
    std::uint64_t m_startOffset = 0;
    std::uint64_t m_endOffset = 0;
    bool m_isFloat = false;
    std::int64_t m_numInteger = 0;
    double m_numFloat = std::numeric_limits<double>::quiet_NaN();
    std::string m_string;
};

// An entry of a tokenizer's keyword table.
struct TokenString {
    std::int32_t mID = 0;
    std::string m_string;
};

} // namespace quillo
