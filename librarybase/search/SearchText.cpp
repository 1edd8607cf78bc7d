#include "librarybase/search/SearchText.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>

#include <utf8proc.h>

namespace quillo {

namespace {

// Decodes one code point at text[i]; 0 bytes for invalid UTF-8.
std::size_t decode(std::string_view text, std::size_t i, utf8proc_int32_t& c)
{
    const auto size = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                       static_cast<utf8proc_ssize_t>(text.size() - i), &c);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

bool isWhiteSpace(utf8proc_int32_t c)
{
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const auto category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::optional<std::string> caseFolded(std::string_view text)
{
    utf8proc_uint8_t* folded = nullptr;
    const auto size = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                   static_cast<utf8proc_ssize_t>(text.size()), &folded, UTF8PROC_CASEFOLD);
    if (size < 0)
        return std::nullopt;
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(folded, &std::free);
    return std::string(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(size));
}

} // namespace

std::string_view trimWhiteSpace(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        utf8proc_int32_t c = 0;
        const std::size_t size = decode(text, begin, c);
        if (size == 0 || !isWhiteSpace(c))
            break;
        begin += size;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        utf8proc_int32_t c = 0;
        if (decode(text, start, c) != end - start || !isWhiteSpace(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::u32string lowerCaseCodePoints(std::string_view text)
{
    std::u32string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        utf8proc_int32_t c = 0;
        const std::size_t size = decode(text, i, c);
        if (size == 0)
            throw std::runtime_error("Invalid UTF-8 sequence in text.");
        result += static_cast<char32_t>(utf8proc_tolower(c));
        i += size;
    }
    return result;
}

std::string lowerCase(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char32_t c : lowerCaseCodePoints(text)) {
        utf8proc_uint8_t buffer[4];
        const auto size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
        result.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
    }
    return result;
}

bool containsIgnoringCase(std::string_view text, std::string_view pattern)
{
    const std::u32string lowerPattern = lowerCaseCodePoints(pattern);
    return lowerCaseCodePoints(text).find(lowerPattern) != std::u32string::npos;
}

bool equalFolded(std::string_view a, std::string_view b)
{
    const auto foldedA = caseFolded(a);
    const auto foldedB = caseFolded(b);
    if (!foldedA || !foldedB)
        return a == b;
    return *foldedA == *foldedB;
}

} // namespace quillo
