#include "librarybase/search/Expression.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace quillo {

Expression::ContextPtr Expression::prepare(Library&) const { return nullptr; }

std::vector<Expression::FieldKind> Expression::getRequiredFields() const { return {}; }

std::string Expression::getCategoryString() const
{
    return Translation::translateStatic(getCategoryID(), "search-category", getLanguageLocale());
}

std::string Expression::getPlainCaptionString(const SearchContext& context) const
{
    const std::string caption = getCaptionString(nullptr, context);
    std::string plain;
    plain.reserve(caption.size());
    for (std::size_t i = 0; i < caption.size(); ++i) {
        const char c = caption[i];
        if (c == '{' || c == '}')
            continue;
        if (c == '\\') {
            if (++i < caption.size())
                plain += caption[i];
            continue;
        }
        plain += c;
    }
    return plain;
}

std::string Expression::escapeCaptionString(std::string_view s)
{
    std::string result;
    result.reserve(s.size());
    for (const char c : s) {
        if (c == '{' || c == '}' || c == '\\')
            result += '\\';
        result += c;
    }
    return result;
}

std::string markCaptionInfix(const CaptionInfixes* infixes, std::string_view key, std::string_view caption)
{
    if (infixes) {
        const auto found = infixes->find(std::string(key));
        if (found != infixes->end() && !found->second.empty()) {
            const std::string_view infix = found->second;
            const std::size_t at = caption.find(infix);
            if (at != std::string_view::npos)
                return fmt::format("{}{{{}}}{}", Expression::escapeCaptionString(caption.substr(0, at)),
                                   Expression::escapeCaptionString(infix),
                                   Expression::escapeCaptionString(caption.substr(at + infix.size())));
        }
    }
    return Expression::escapeCaptionString(caption);
}

namespace {
constexpr std::uint64_t mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}
} // namespace

ExpressionHash& ExpressionHash::add(std::uint64_t value)
{
    m_value = mix(m_value ^ (value + 0x9E3779B97F4A7C15ull + (m_value << 6) + (m_value >> 2)));
    return *this;
}

ExpressionHash& ExpressionHash::add(std::string_view text)
{
    add(std::uint64_t{text.size()});
    std::uint64_t word = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::memcpy(&word, text.data() + i, 8);
        add(word);
    }
    word = 0;
    if (i < text.size())
        std::memcpy(&word, text.data() + i, text.size() - i);
    return add(word);
}

ExpressionHash& ExpressionHash::add(float value)
{
    // Equal floats hash equally: fold -0 into 0 and every NaN into one.
    if (std::isnan(value))
        return add(std::uint64_t{0x7FC00000u});
    return add(std::uint64_t{std::bit_cast<std::uint32_t>(value == 0.0f ? 0.0f : value)});
}

} // namespace quillo
