#pragma once
// Reader of the gettext PO catalogs that are compiled into the program.
// Header-only and free of the rest of the code base, because the build-time
// catalog compiler uses it before any library exists.
//
// The subset read: blank lines separate entries; lines starting with "#" are
// comments (a fuzzy flag changes nothing); an entry is an optional msgctxt,
// msgid, then msgstr or msgid_plural with msgstr[0..n-1]; a quoted string may
// continue on lines holding only a quoted string; inside quotes "\n" is a line
// feed and a backslash takes the next character literally.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::po {

class PoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PoEntry {
    std::string context; // empty when absent
    std::string id;
    std::string idPlural; // empty for a singular entry
    std::string str;      // singular translation
    std::vector<std::string> plurals; // plural forms in index order
    bool isPlural = false;
    std::size_t line = 0; // line of the entry's first keyword
};

struct PoCatalog {
    std::string language;         // header field "Language"
    std::string pluralCount;      // the number after "nplurals="
    std::string pluralExpression; // the expression after "plural=", without the final ";"
    std::vector<PoEntry> entries; // file order, header entry included
};

namespace detail {

inline std::string_view trim(std::string_view text)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

[[noreturn]] inline void fail(std::size_t line, std::string_view message)
{
    throw PoError("line " + std::to_string(line) + ": " + std::string(message));
}

// The content of a quoted string that makes up the whole (trimmed) text.
inline std::string unquote(std::string_view text, std::size_t line)
{
    if (text.size() < 2 || text.front() != '"')
        fail(line, "expected a quoted string");
    std::string result;
    std::size_t i = 1;
    for (;; ++i) {
        if (i >= text.size())
            fail(line, "unterminated string");
        const char c = text[i];
        if (c == '"')
            break;
        if (c == '\\') {
            if (++i >= text.size())
                fail(line, "unterminated string");
            result += text[i] == 'n' ? '\n' : text[i];
        } else {
            result += c;
        }
    }
    if (i + 1 != text.size())
        fail(line, "unexpected text after a quoted string");
    return result;
}

} // namespace detail

// Every entry of a PO text, in file order.
inline std::vector<PoEntry> parsePoEntries(std::string_view text)
{
    std::vector<PoEntry> entries;
    std::optional<PoEntry> entry;
    std::string* target = nullptr; // string that continuation lines extend
    bool hasId = false;
    bool hasStr = false;

    const auto finish = [&]() {
        if (!entry)
            return;
        if (!hasId)
            detail::fail(entry->line, "entry without msgid");
        if (!hasStr)
            detail::fail(entry->line, "entry without translation");
        if (entry->isPlural && entry->plurals.empty())
            detail::fail(entry->line, "plural entry without msgstr[0]");
        entries.push_back(std::move(*entry));
        entry.reset();
        target = nullptr;
        hasId = hasStr = false;
    };

    std::size_t lineNumber = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = detail::trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNumber;

        if (line.empty()) {
            finish();
            continue;
        }
        if (line.front() == '#')
            continue;
        if (line.front() == '"') {
            if (!target)
                detail::fail(lineNumber, "string continuation without a keyword");
            *target += detail::unquote(line, lineNumber);
            continue;
        }

        const std::size_t blank = line.find_first_of(" \t");
        if (blank == std::string_view::npos)
            detail::fail(lineNumber, "keyword without a string");
        const std::string_view keyword = line.substr(0, blank);
        std::string value = detail::unquote(detail::trim(line.substr(blank)), lineNumber);

        // A new msgctxt or msgid after a complete entry starts the next one.
        if ((keyword == "msgctxt" || keyword == "msgid") && entry && hasStr)
            finish();
        if (!entry) {
            entry.emplace();
            entry->line = lineNumber;
        }

        if (keyword == "msgctxt") {
            if (hasId)
                detail::fail(lineNumber, "msgctxt after msgid");
            entry->context = std::move(value);
            target = &entry->context;
        } else if (keyword == "msgid") {
            if (hasId)
                detail::fail(lineNumber, "second msgid in one entry");
            hasId = true;
            entry->id = std::move(value);
            target = &entry->id;
        } else if (keyword == "msgid_plural") {
            if (!hasId || hasStr || entry->isPlural)
                detail::fail(lineNumber, "misplaced msgid_plural");
            entry->isPlural = true;
            entry->idPlural = std::move(value);
            target = &entry->idPlural;
        } else if (keyword == "msgstr") {
            if (!hasId || hasStr || entry->isPlural)
                detail::fail(lineNumber, "misplaced msgstr");
            hasStr = true;
            entry->str = std::move(value);
            target = &entry->str;
        } else if (keyword.starts_with("msgstr[") && keyword.ends_with("]")) {
            if (!entry->isPlural)
                detail::fail(lineNumber, "msgstr[n] in a singular entry");
            const std::string expected = "msgstr[" + std::to_string(entry->plurals.size()) + "]";
            if (keyword != expected)
                detail::fail(lineNumber, "plural forms out of order: expected " + expected);
            hasStr = true;
            entry->plurals.push_back(std::move(value));
            target = &entry->plurals.back();
        } else {
            detail::fail(lineNumber, "unknown keyword '" + std::string(keyword) + "'");
        }
    }
    finish();
    return entries;
}

// Whether an entry carries a translation; gettext leaves untranslated entries
// with empty strings, and those are not compiled.
inline bool isTranslated(const PoEntry& entry)
{
    if (!entry.isPlural)
        return !entry.str.empty();
    return std::any_of(entry.plurals.begin(), entry.plurals.end(), [](const std::string& s) { return !s.empty(); });
}

// The value of a header field ("Name: value" lines), if present.
inline std::optional<std::string> headerField(std::string_view header, std::string_view name)
{
    std::size_t pos = 0;
    while (pos < header.size()) {
        const std::size_t end = std::min(header.find('\n', pos), header.size());
        const std::string_view line = header.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':')
            return std::string(detail::trim(line.substr(name.size() + 1)));
    }
    return std::nullopt;
}

// Whether a plural rule uses only what a C expression over n needs.
inline bool isPluralExpression(std::string_view expression)
{
    if (detail::trim(expression).empty())
        return false;
    return std::all_of(expression.begin(), expression.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == 'n' || std::string_view(" ()!=<>&|?:%+-*/").find(c) != std::string_view::npos;
    });
}

// A whole catalog: its entries, its language and its plural definition.
// Every plural entry must have as many forms as the catalog declares.
inline PoCatalog parsePoCatalog(std::string_view text)
{
    PoCatalog catalog;
    catalog.entries = parsePoEntries(text);
    if (catalog.entries.empty() || !catalog.entries.front().id.empty() || !catalog.entries.front().context.empty() ||
        catalog.entries.front().isPlural)
        throw PoError("catalog without a header entry");
    const std::string& header = catalog.entries.front().str;

    const std::optional<std::string> language = headerField(header, "Language");
    if (!language || language->empty())
        throw PoError("catalog header without Language");
    catalog.language = *language;

    const std::optional<std::string> pluralForms = headerField(header, "Plural-Forms");
    if (!pluralForms)
        throw PoError("catalog header without Plural-Forms");
    const std::string_view forms = *pluralForms;
    const std::size_t countPos = forms.find("nplurals=");
    const std::size_t rulePos = forms.find("plural=", countPos == std::string_view::npos ? 0 : countPos + 9);
    if (countPos == std::string_view::npos || rulePos == std::string_view::npos)
        throw PoError("malformed Plural-Forms: " + *pluralForms);
    const std::size_t countEnd = forms.find(';', countPos);
    catalog.pluralCount = std::string(detail::trim(forms.substr(countPos + 9, countEnd - (countPos + 9))));
    std::string_view rule = detail::trim(forms.substr(rulePos + 7));
    if (rule.ends_with(';'))
        rule.remove_suffix(1);
    catalog.pluralExpression = std::string(detail::trim(rule));

    if (catalog.pluralCount.empty() ||
        !std::all_of(catalog.pluralCount.begin(), catalog.pluralCount.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        catalog.pluralCount.size() > 2)
        throw PoError("malformed plural count: " + catalog.pluralCount);
    if (!isPluralExpression(catalog.pluralExpression))
        throw PoError("malformed plural rule: " + catalog.pluralExpression);

    const std::size_t count = std::stoul(catalog.pluralCount);
    for (const PoEntry& entry : catalog.entries)
        if (entry.isPlural && entry.plurals.size() != count)
            detail::fail(entry.line, "Plural message count mismatch");
    return catalog;
}

} // namespace quillo::po
