#include "base/tokenizer/Tokenizer.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/math/Scalar.h"
#include "core/Assert.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.text.tokenizer");

constexpr std::uint64_t noPosition = 4294967295u;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }
unsigned char lowerAscii(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// The reason a number text does not convert, or empty when it does.
template <class T>
std::string convertNumber(std::string_view text, T& value, int base = 10)
{
    std::from_chars_result result;
    if constexpr (std::is_floating_point_v<T>)
        result = std::from_chars(text.data(), text.data() + text.size(), value);
    else
        result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (result.ec == std::errc::result_out_of_range)
        return "number out of range";
    if (result.ec != std::errc())
        return "not a number";
    if (result.ptr != text.data() + text.size())
        return fmt::format("unexpected character '{}'", *result.ptr);
    return {};
}

} // namespace

Tokenizer::Tokenizer(std::string data, std::vector<TokenString> keywords, std::int32_t flags, std::string filename)
    : m_filename(std::move(filename)), m_flags(flags), m_keywords(std::move(keywords)), m_data(std::move(data))
{
    std::stable_sort(m_keywords.begin(), m_keywords.end(), [this](const TokenString& a, const TokenString& b) {
        return compareText(a.m_string, b.m_string) < 0;
    });
}

int Tokenizer::compareText(std::string_view a, std::string_view b) const
{
    if (!(m_flags & TokenizerFlags::caseInsensitive))
        return a.compare(b);
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = lowerAscii(a[i]);
        const auto y = lowerAscii(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool Tokenizer::isIdentifierStart(char c) const
{
    return isLetter(c) || c == '_' || ((m_flags & TokenizerFlags::pathIdentifiers) && (c == '.' || c == '/'));
}

bool Tokenizer::isIdentifierChar(char c) const { return isIdentifierStart(c) || isDigit(c); }

// ---- reading tokens ---------------------------------------------------------

const Token& Tokenizer::getNextToken()
{
    if (m_historyIndex > 0) {
        --m_historyIndex;
        return currentToken();
    }
    if (m_parseEnd) {
        m_tokenStart = m_data.size();
        Token& token = pushToken(TokenKind::endOfFile, {});
        token.setStart(noPosition, noPosition, m_data.size());
        token.setEnd(noPosition, noPosition, m_data.size());
        return token;
    }
    do
        lexToken();
    while (currentToken().type() == TokenKind::endOfLine && (m_flags & TokenizerFlags::skipEndOfLine));
    return currentToken();
}

bool Tokenizer::ungetToken()
{
    if (m_historyIndex + 1 < historySize) {
        ++m_historyIndex;
        return true;
    }
    return false;
}

std::string Tokenizer::getTokenName(std::int32_t kind) const
{
    switch (kind) {
    case TokenKind::endOfFile: return "end of file";
    case TokenKind::invalid: return "invalid";
    case TokenKind::endOfLine: return "end of line";
    case TokenKind::string: return "string";
    case TokenKind::number: return "number";
    case TokenKind::identifier: return "identifier";
    default: break;
    }
    for (const TokenString& keyword : m_keywords)
        if (keyword.mID == kind)
            return keyword.m_string;
    return "[unknown]";
}

bool Tokenizer::skipLine()
{
    if (m_flags & TokenizerFlags::skipEndOfLine)
        return false;
    const auto atLineEnd = [this] {
        const std::int32_t type = currentToken().type();
        return type == TokenKind::endOfFile || type == TokenKind::endOfLine;
    };
    while (!atLineEnd()) {
        getNextToken();
        if (!atLineEnd())
            logger.debug("skipping tokens");
    }
    return true;
}

bool Tokenizer::readToken(std::int32_t kind)
{
    if (getNextToken().type() == kind)
        return true;
    errorUnexpToken(getTokenName(kind));
    return false;
}

bool Tokenizer::tryReadToken(std::int32_t kind)
{
    if (getNextToken().type() == kind)
        return true;
    ungetToken();
    return false;
}

template <class F>
bool Tokenizer::readNumbers(std::span<F> dst)
{
    for (F& value : dst) {
        const Token& token = getNextToken();
        if (token.type() != TokenKind::number) {
            errorUnexpToken(std::is_floating_point_v<F> ? "float number" : "integer number");
            return false;
        }
        if constexpr (std::is_floating_point_v<F>)
            value = static_cast<F>(token.m_numFloat);
        else
            value = static_cast<F>(static_cast<std::uint32_t>(token.m_numInteger));
    }
    return true;
}

bool Tokenizer::readFloats(std::span<float> dst) { return readNumbers(dst); }
bool Tokenizer::readFloats(std::span<double> dst) { return readNumbers(dst); }
bool Tokenizer::readInts(std::span<std::int32_t> dst) { return readNumbers(dst); }

bool Tokenizer::readIndices(std::span<std::int32_t> dst, std::int32_t count)
{
    bool result = true;
    for (std::int32_t& v : dst) {
        result = readIndex(v, count);
        if (!result)
            break;
    }
    return result;
}

bool Tokenizer::readIndex(std::int32_t& v, std::int32_t count)
{
    v = 0;
    const Token& token = getNextToken();
    if (token.type() != TokenKind::number) {
        errorUnexpToken("integer index");
        return false;
    }
    if (token.m_numInteger < 0 || token.m_numInteger >= count) {
        error(fmt::format("index out of range 0..{}", count));
        return false;
    }
    v = static_cast<std::int32_t>(token.m_numInteger);
    return true;
}

std::vector<Token> Tokenizer::readTokens(std::initializer_list<std::int32_t> kinds)
{
    std::vector<Token> tokens;
    for (std::int32_t kind : kinds) {
        if (!readToken(kind))
            return {};
        tokens.push_back(currentToken());
    }
    return tokens;
}

void Tokenizer::readTokenEx(std::int32_t kind)
{
    if (!readToken(kind))
        throw ParserException();
}

std::string Tokenizer::readStringEx()
{
    readTokenEx(TokenKind::string);
    return currentToken().getString();
}

std::string Tokenizer::readIdentifierEx()
{
    readTokenEx(TokenKind::identifier);
    return currentToken().getString();
}

std::int64_t Tokenizer::readIntEx()
{
    readTokenEx(TokenKind::number);
    if (currentToken().isFloat())
        errorUnexpTokenEx("integer number");
    return currentToken().getInteger();
}

double Tokenizer::readDoubleEx()
{
    readTokenEx(TokenKind::number);
    return currentToken().getFloat();
}

void Tokenizer::errorUnexpToken(std::string_view expected)
{
    const Token& token = currentToken();
    if (token.type() == TokenKind::identifier) {
        if (expected.empty())
            error(fmt::format("unexpected identifier \"{}\"", token.getString()));
        else
            error(fmt::format("unexpected identifier \"{}\", expected {}", token.getString(), expected));
    } else if (expected.empty()) {
        error(fmt::format("unexpected token <{}>", getTokenName(token.type())));
    } else {
        error(fmt::format("unexpected token '{}', expected {}", getTokenName(token.type()), expected));
    }
}

void Tokenizer::errorUnexpTokenEx(std::string_view expected)
{
    errorUnexpToken(expected);
    throw ParserException();
}

void Tokenizer::error(std::string_view message) const
{
    if (m_flags & TokenizerFlags::quiet)
        return;
    const Token& token = currentToken();
    const std::uint64_t line = token.getStartLine() + 1;
    const std::uint64_t column = token.getStartColumn() + 1;
    if (m_filename.empty())
        logger.error("({}:{}): error: {}", line, column, message);
    else
        logger.error("{} ({}:{}): error: {}", m_filename, line, column, message);
}

// ---- lexing -----------------------------------------------------------------

void Tokenizer::beginToken()
{
    m_tokenStart = m_ptr;
    m_tokenStartLine = m_parseLine;
    m_tokenStartColumn = m_ptr - m_startOfLinePtr;
}

// Makes the token that starts at the marked position and ends at the read
// offset the current one, the older ones moving down the history.
Token& Tokenizer::pushToken(std::int32_t type, std::string text)
{
    QUILLO_ASSERT(m_historyIndex == 0, "A token was made while tokens are pushed back");
    std::move_backward(m_tokenHistory.begin(), m_tokenHistory.end() - 1, m_tokenHistory.end());
    Token& token = m_tokenHistory[0];
    token = Token();
    token.m_type = type;
    token.m_string = std::move(text);
    token.setStart(m_tokenStartLine, m_tokenStartColumn, m_tokenStart);
    token.setEnd(m_parseLine, m_ptr - m_startOfLinePtr, m_ptr);
    return token;
}

void Tokenizer::lexToken()
{
    for (;;) {
        while (m_ptr < m_data.size() && (m_data[m_ptr] == ' ' || m_data[m_ptr] == '\t'))
            ++m_ptr;
        beginToken();
        const CommentResult comment = lexComment();
        if (comment == CommentResult::tokenMade)
            return;
        if (comment == CommentResult::none)
            break;
    }
    if (m_parseEnd || m_ptr >= m_data.size()) {
        m_parseEnd = true;
        pushToken(TokenKind::endOfFile, {});
        return;
    }
    const char c = m_data[m_ptr];
    if (isLineBreak(c))
        lexEndOfLine();
    else if (c == '"')
        lexString();
    else if (isDigit(c) || (c == '.' && m_ptr + 1 < m_data.size() && isDigit(m_data[m_ptr + 1])) ||
             (c == '-' && !(m_flags & TokenizerFlags::noNegativeNumbers)))
        lexNumber();
    else
        lexWord();
}

// Consumes a comment at the read offset, if there is one.
Tokenizer::CommentResult Tokenizer::lexComment()
{
    if (m_data.size() - m_ptr < 3 || m_data[m_ptr] != '/' || (m_data[m_ptr + 1] != '*' && m_data[m_ptr + 1] != '/'))
        return CommentResult::none;
    if (m_data[m_ptr + 1] == '*') {
        m_ptr += 2;
        bool closed = false;
        while (m_ptr < m_data.size()) {
            const char c = m_data[m_ptr];
            if (c == '*' && m_ptr + 1 < m_data.size() && m_data[m_ptr + 1] == '/') {
                m_ptr += 2;
                closed = true;
                break;
            }
            ++m_ptr;
            if (isLineBreak(c)) {
                if (m_ptr < m_data.size() && isLineBreak(m_data[m_ptr]) && m_data[m_ptr] != c)
                    ++m_ptr;
                ++m_parseLine;
                m_startOfLinePtr = m_ptr;
            }
        }
        if (!closed) {
            m_parseEnd = true;
            pushToken(TokenKind::invalid, m_data.substr(m_tokenStart, m_ptr - m_tokenStart));
            error("Non-terminated comment");
            return CommentResult::tokenMade;
        }
    } else {
        while (m_ptr < m_data.size() && !isLineBreak(m_data[m_ptr]))
            ++m_ptr;
    }
    if (!(m_flags & TokenizerFlags::returnComments))
        return CommentResult::skipped;
    pushToken(TokenKind::comment, m_data.substr(m_tokenStart, m_ptr - m_tokenStart));
    return CommentResult::tokenMade;
}

void Tokenizer::lexEndOfLine()
{
    const char first = m_data[m_ptr++];
    if (m_ptr < m_data.size() && isLineBreak(m_data[m_ptr]) && m_data[m_ptr] != first)
        ++m_ptr;
    ++m_parseLine;
    m_startOfLinePtr = m_ptr;
    pushToken(TokenKind::endOfLine, {});
}

void Tokenizer::lexString()
{
    ++m_ptr; // opening quote
    std::string value;
    bool closed = false;
    while (m_ptr < m_data.size()) {
        const char c = m_data[m_ptr++];
        if (c == '"') {
            closed = true;
            break;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (m_ptr >= m_data.size())
            break;
        switch (m_data[m_ptr++]) {
        case '"': value += '"'; break;
        case '\\': value += '\\'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        default: break; // an unknown escape drops both bytes
        }
    }
    if (!closed) {
        m_parseEnd = true;
        pushToken(TokenKind::invalid, m_data.substr(m_tokenStart, m_ptr - m_tokenStart));
        error(fmt::format("unterminated string constant \"{}", std::string_view(m_data).substr(m_tokenStart + 1, 8)));
        return;
    }
    pushToken(TokenKind::string, std::move(value));
}

void Tokenizer::lexNumber()
{
    const std::string_view data = m_data;
    const auto at = [&](std::uint64_t p) { return p < data.size() ? data[p] : '\0'; };
    std::uint64_t p = m_ptr;
    if (at(p) == '-' || at(p) == '+')
        ++p;
    bool exponentAllowed = true;
    if (at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X')) {
        p += 2;
        while (isHexDigit(at(p)))
            ++p;
        exponentAllowed = false;
    } else if (at(p) == '0' && isDigit(at(p + 1))) {
        p += 2;
        while (at(p) >= '0' && at(p) <= '7')
            ++p;
        exponentAllowed = false;
    } else {
        while (isDigit(at(p)))
            ++p;
        if (at(p) == '.') {
            ++p;
            while (isDigit(at(p)))
                ++p;
        }
    }
    if (exponentAllowed && (at(p) == 'e' || at(p) == 'E')) {
        ++p;
        if (at(p) == '-' || at(p) == '+')
            ++p;
        while (isDigit(at(p)))
            ++p;
    }
    const std::string_view text = data.substr(m_ptr, p - m_ptr);
    m_ptr = p;

    std::int64_t integer = 0;
    double floating = 0;
    bool isFloat = false;
    std::string failure;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        failure = convertNumber(text.substr(2), integer, 16);
        floating = static_cast<double>(integer);
    } else if (text.find_first_of(".eE") != std::string_view::npos) {
        failure = convertNumber(text, floating);
        integer = floorToInt(floating);
        isFloat = true;
    } else {
        failure = convertNumber(text, integer);
        floating = static_cast<double>(integer);
    }
    if (!failure.empty()) {
        pushToken(TokenKind::invalid, std::string(text));
        error(fmt::format("Failed to parse numeric token '{}': {}", text, failure));
        return;
    }
    Token& token = pushToken(TokenKind::number, std::string(text));
    token.m_isFloat = isFloat;
    token.m_numInteger = integer;
    token.m_numFloat = floating;
}

void Tokenizer::lexWord()
{
    const std::string_view data = m_data;
    const bool identifierStart = isIdentifierStart(data[m_ptr]);
    const bool pathIdentifiers = m_flags & TokenizerFlags::pathIdentifiers;
    std::uint64_t p = m_ptr + 1; // a word has at least one byte
    if (identifierStart && (m_flags & TokenizerFlags::identifierToWhitespace)) {
        while (p < data.size() && data[p] != ' ' && data[p] != '\t' && !isLineBreak(data[p]))
            ++p;
    } else if (identifierStart) {
        while (p < data.size() && isIdentifierChar(data[p]))
            ++p;
    } else if (!(m_flags & TokenizerFlags::singleCharOperators)) {
        while (p < data.size()) {
            const char c = data[p];
            if (isWhite(c) || c == '_' || isDigit(c) || isLetter(c) || (pathIdentifiers && (c == '.' || c == '/')))
                break;
            ++p;
        }
    }
    const std::string_view word = data.substr(m_ptr, p - m_ptr);

    const std::int64_t found = findKeyword(word, !identifierStart);
    if (found >= 0) {
        const TokenString& keyword = m_keywords[static_cast<std::size_t>(found)];
        m_ptr += std::min<std::uint64_t>(keyword.m_string.size(), word.size());
        pushToken(keyword.mID, keyword.m_string);
        return;
    }
    m_ptr = p;
    if (identifierStart) {
        pushToken(TokenKind::identifier, std::string(word));
        return;
    }
    pushToken(TokenKind::invalid, std::string(word));
    if (!(m_flags & TokenizerFlags::silentInvalid))
        error(fmt::format("invalid token {}/{} {} {} {} '{}", m_ptr, data.size(), m_flags & TokenizerFlags::caseInsensitive,
                          word.size(), identifierStart, data.substr(m_tokenStart, 8)));
}

// Index of the keyword for the word, or -1. An operator run that is no
// keyword as a whole matches the longest keyword it starts with.
std::int64_t Tokenizer::findKeyword(std::string_view word, bool operatorRun) const
{
    std::int64_t lower = 0;
    std::int64_t upper = static_cast<std::int64_t>(m_keywords.size()) - 1;
    while (lower <= upper) {
        const std::int64_t middle = (lower + upper) / 2;
        const int order = compareText(m_keywords[static_cast<std::size_t>(middle)].m_string, word);
        if (order == 0)
            return middle;
        if (order < 0)
            lower = middle + 1;
        else
            upper = middle - 1;
    }
    if (!operatorRun || word.empty())
        return -1;
    for (std::int64_t i = upper; i >= 0; --i) {
        const std::string& text = m_keywords[static_cast<std::size_t>(i)].m_string;
        if (text.empty() || text.size() > word.size())
            continue;
        if (compareText(text.substr(0, 1), word.substr(0, 1)) != 0)
            break;
        if (compareText(text, word.substr(0, text.size())) == 0)
            return i;
    }
    return -1;
}

} // namespace quillo
