#pragma once
// Path patterns: user-editable relative paths in which "<name>" stands for
// a value (event and shoe-box folder patterns, export file names). Users
// split a pattern at "/" and "\", expand each segment with replaceVars and
// make it safe with sanitizeSegment.
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillo {

// Expands the placeholders of one pattern segment: "<" starts a name (taken
// unchanged, may be empty or hold "<"), the next ">" ends it; all other text
// is literal. appendVariable(std::string& out, std::string_view name)
// appends the variable's value and throws for a name it does not know.
// Throws std::runtime_error "Missing closing '>'." for a "<" without a
// later ">".
template <class AppendVariable>
std::string replaceVars(AppendVariable&& appendVariable, std::string_view segment)
{
    std::string out;
    out.reserve(segment.size());
    while (true) {
        const std::size_t open = segment.find('<');
        if (open == std::string_view::npos) {
            out.append(segment);
            return out;
        }
        out.append(segment.substr(0, open));
        const std::size_t close = segment.find('>', open + 1);
        if (close == std::string_view::npos)
            throw std::runtime_error("Missing closing '>'.");
        appendVariable(out, segment.substr(open + 1, close - open - 1));
        segment.remove_prefix(close + 1);
    }
}

// Any text as one folder or file name that is safe on the common file
// systems: control bytes become blanks, double quotes apostrophes, runs of
// the characters <>:\/|?* one "-"; blanks, dots and the Unicode line breaks
// U+2028, U+2029 and U+0085 are stripped from both ends; an empty result or
// "~" becomes "-", and a reserved device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, in any case, with or without one extension) gets a leading "_".
// The result is the decoded name, never empty. Does not fail.
std::string sanitizeSegment(std::string_view text);

} // namespace quillo
