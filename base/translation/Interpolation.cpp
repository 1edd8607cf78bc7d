#include "base/translation/Interpolation.h"

#include <stdexcept>
#include <vector>

namespace quillo {

namespace {

// Skips a string quoted with text[pos]; returns the position after its closing quote.
std::size_t skipAttribString(std::string_view text, std::size_t pos)
{
    const char quote = text[pos];
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 >= text.size())
                throw std::runtime_error("'\\' must be followed by something (escaped character)!");
            ++i;
        } else if (text[i] == quote) {
            return i + 1;
        }
    }
    throw std::runtime_error("Unterminated string literal in interpolated string");
}

} // namespace

std::size_t skipExpression(std::string_view text, std::size_t pos)
{
    std::vector<char> closers;
    std::size_t i = pos;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ')' && closers.empty())
            return i;
        switch (c) {
        case '(':
            closers.push_back(')');
            break;
        case '[':
            closers.push_back(']');
            break;
        case '{':
            closers.push_back('}');
            break;
        case ')':
        case ']':
        case '}':
            if (closers.empty() || closers.back() != c)
                throw std::runtime_error("Unexpected closing clamp in interpolated expression");
            closers.pop_back();
            break;
        case '"':
        case '\'':
            i = skipAttribString(text, i);
            continue;
        default:
            break;
        }
        ++i;
    }
    if (!closers.empty())
        throw std::runtime_error("Mismatched parenthesis in interpolated string");
    return i;
}

std::string doApplyInterpolation(std::string_view translated, std::span<const InterpolationValue> expressions)
{
    if (translated.find('$') == std::string_view::npos)
        return std::string(translated);

    std::string result;
    result.reserve(translated.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t dollar = translated.find('$', pos);
        if (dollar == std::string_view::npos) {
            result.append(translated.substr(pos));
            return result;
        }
        result.append(translated.substr(pos, dollar - pos));
        pos = dollar + 1;
        if (pos >= translated.size() || translated[pos] != '(')
            continue;

        const std::size_t start = pos + 1;
        const std::size_t end = skipExpression(translated, start);
        if (end >= translated.size() || translated[end] != ')')
            throw std::runtime_error("Expected ')' after interpolated expression");
        const std::string_view expression = translated.substr(start, end - start);
        const InterpolationValue* match = nullptr;
        for (const InterpolationValue& candidate : expressions) {
            if (candidate.expression == expression) {
                match = &candidate;
                break;
            }
        }
        if (!match)
            throw std::runtime_error("Unmatched expression '" + std::string(expression) +
                                     "' in translated interpolated string");
        result.append(match->value);
        pos = end + 1;
    }
}

} // namespace quillo
