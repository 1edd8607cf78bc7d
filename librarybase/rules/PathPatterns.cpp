/*
 * Turns arbitrary text into a single file or folder name in three passes: replace characters,
 * strip both ends, then repair names that are empty or reserved. The order matters, because
 * stripping can empty the text or expose a reserved name: " con.txt." becomes "con.txt" and then
 * "_con.txt".
 */
#include "librarybase/rules/PathPatterns.h"

#include <array>

namespace quillo {

namespace {

constexpr std::string_view forbiddenCharacters = "<>:\\/|?*";

// Must stay upper case, as equalsIgnoringASCIICase folds only its first argument.
constexpr std::array<std::string_view, 22> reservedNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// The length of the strippable code point at the start of the text, 0 if none.
std::size_t strippableAtFront(std::string_view text)
{
    if (text.starts_with(' ') || text.starts_with('.'))
        return 1;
    // Lengths are UTF-8 bytes: three for U+2028 and U+2029, two for U+0085.
    if (text.starts_with("\u2028") || text.starts_with("\u2029"))
        return 3;
    if (text.starts_with("\u0085"))
        return 2;
    return 0;
}

// The same at the end of the text.
std::size_t strippableAtBack(std::string_view text)
{
    if (text.ends_with(' ') || text.ends_with('.'))
        return 1;
    if (text.ends_with("\u2028") || text.ends_with("\u2029"))
        return 3;
    if (text.ends_with("\u0085"))
        return 2;
    return 0;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != b[i])
            return false;
    }
    return true;
}

bool isReservedName(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    // Only the last extension is cut off, so "aux.h" is compared as "aux".
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    for (const std::string_view reserved : reservedNames)
        if (equalsIgnoringASCIICase(stem, reserved))
            return true;
    return false;
}

} // namespace

std::string sanitizeSegment(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // True while the last character written is a dash, including one from the text itself: "a-:b"
    // gives "a-b", but "a:-b" gives "a--b" because literal dashes are always kept.
    bool afterDash = false;
    for (const char c : text) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // turn into blanks.
        if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
            afterDash = false;
        } else if (c == '"') {
            out += '\'';
            afterDash = false;
        } else if (forbiddenCharacters.find(c) != std::string_view::npos) {
            if (!afterDash)
                out += '-';
            afterDash = true;
        } else {
            out += c;
            afterDash = c == '-';
        }
    }

    std::string_view result = out;
    while (const std::size_t length = strippableAtFront(result))
        result.remove_prefix(length);
    while (const std::size_t length = strippableAtBack(result))
        result.remove_suffix(length);

    // Text made only of strippable characters, such as "...", ends up here.
    if (result.empty() || result == "~")
        return "-";
    if (isReservedName(result))
        return std::string("_").append(result);
    return std::string(result);
}

} // namespace quillo
