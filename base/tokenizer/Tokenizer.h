#pragma once
// Splits a text held in memory into tokens for small hand-written parsers:
// end of line, string constant, number, identifier, keyword or operator from
// the caller's keyword table, comment. One current token, up to two pushed
// back. Errors are logged (channel "nurvel.text.tokenizer") and give false or
// kind-256 tokens; only the operations ending in "Ex" throw.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/tokenizer/Token.h"

namespace quillo {

class ParserException : public std::runtime_error {
public:
    ParserException() : std::runtime_error("Parser exception") {}
};

struct TokenizerFlags {
    static constexpr std::int32_t skipEndOfLine = 0x01;         // getNextToken skips end-of-line tokens
    static constexpr std::int32_t singleCharOperators = 0x02;   // an operator run is one byte
    static constexpr std::int32_t identifierToWhitespace = 0x04; // identifiers end only at blank, tab, CR, LF
    static constexpr std::int32_t caseInsensitive = 0x08;       // keywords match case-insensitively
    static constexpr std::int32_t pathIdentifiers = 0x10;       // "." and "/" are identifier characters
    static constexpr std::int32_t noNegativeNumbers = 0x20;     // "-" never starts a number
    static constexpr std::int32_t quiet = 0x40;                 // errors are not logged
    static constexpr std::int32_t returnComments = 0x80;        // comments come back as kind 261
    static constexpr std::int32_t silentInvalid = 0x100;        // kind-256 words are not reported
};

class Tokenizer {
public:
    // The keyword table is sorted here in the order its lookup uses.
    Tokenizer(std::string data, std::vector<TokenString> keywords, std::int32_t flags = 0, std::string filename = {});

    // The returned references stay valid until the next token is read.
    const Token& getCurrentToken() const { return currentToken(); }
    const Token& currentToken() const { return m_tokenHistory[m_historyIndex]; }
    const Token& getNextToken();
    // Pushes the current token back; at most two can be pushed back.
    bool ungetToken();

    std::string getTokenName(std::int32_t kind) const;

    // Reads up to the end of the current line; false when end-of-line tokens are skipped.
    bool skipLine();

    bool readToken(std::int32_t kind);
    bool tryReadToken(std::int32_t kind);
    bool readFloats(std::span<float> dst);
    bool readFloats(std::span<double> dst);
    bool readInts(std::span<std::int32_t> dst);
    bool readIndices(std::span<std::int32_t> dst, std::int32_t count);
    bool readIndex(std::int32_t& v, std::int32_t count);
    // The tokens read, or nothing as soon as one has another kind.
    std::vector<Token> readTokens(std::initializer_list<std::int32_t> kinds);

    void readTokenEx(std::int32_t kind);
    std::string readStringEx();
    std::string readIdentifierEx();
    std::int64_t readIntEx();
    double readDoubleEx();

    void errorUnexpToken(std::string_view expected = {});
    [[noreturn]] void errorUnexpTokenEx(std::string_view expected = {});

private:
    static constexpr std::size_t historySize = 3;

    template <class F>
    bool readNumbers(std::span<F> dst);
    void error(std::string_view message) const;

    enum class CommentResult { none, skipped, tokenMade };

    void lexToken();
    CommentResult lexComment();
    void lexEndOfLine();
    void lexString();
    void lexNumber();
    void lexWord();
    std::int64_t findKeyword(std::string_view word, bool operatorRun) const;
    int compareText(std::string_view a, std::string_view b) const;

    void beginToken();
    Token& pushToken(std::int32_t type, std::string text);

    bool isIdentifierStart(char c) const;
    bool isIdentifierChar(char c) const;

    std::string m_filename;
    std::int32_t m_flags;
    std::vector<TokenString> m_keywords;
    std::array<Token, historySize> m_tokenHistory{};
    std::uint64_t m_historyIndex = 0;
    std::string m_data;
    std::uint64_t m_ptr = 0;
    bool m_parseEnd = false;
    std::uint64_t m_startOfLinePtr = 0;
    std::uint64_t m_parseLine = 0;

    // Where the token being lexed starts.
    std::uint64_t m_tokenStart = 0;
    std::uint64_t m_tokenStartLine = 0;
    std::uint64_t m_tokenStartColumn = 0;
};

} // namespace quillo
