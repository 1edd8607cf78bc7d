#pragma once
// Lookup in the compiled-in translation catalogs.
//
// A lookup takes a source text, a context and a locale code and gives the
// translation from the catalogs of the best-matching locale. A text without
// a translation comes back followed by "⁺" so that gaps show in the user
// interface; the pseudo-locale "-" gives the source text unchanged.
//
// TranslationContext is parameterised by a settings type naming the locales
// and the catalogs:
//   static std::span<const std::string_view> locales();
//   static std::span<const TranslationModule> importedModules();
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text/Format.h"
#include "base/translation/Interpolation.h"
#include "base/translation/Locale.h"
#include "base/translation/TranslationTypes.h"
#include "core/Assert.h"
#include "core/process/FatalError.h"

namespace quillo {

// Appended to a text that has no translation (U+207A SUPERSCRIPT PLUS SIGN).
inline constexpr std::string_view missingTranslationMark = "\xE2\x81\xBA";

// A string literal usable as a template argument, so that call sites fix
// their text and context when the program is built.
template <std::size_t N>
struct FixedString {
    char data[N] = {};
    constexpr FixedString(const char (&text)[N]) { std::copy_n(text, N, data); }
    constexpr std::string_view view() const { return {data, N - 1}; }
};

template <class Settings>
class TranslationContext {
public:
    TranslationContext() = delete;

    // Index of the locale for a code: the exact code, else the first locale
    // with the same language part (up to the first "_"), else 0.
    static std::uint64_t getBestLocaleIndex(std::string_view locale)
    {
        const auto codes = Settings::locales();
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (codes[i] == locale)
                return i;
        const std::string_view language = languagePart(locale);
        for (std::size_t i = 0; i < codes.size(); ++i)
            if (languagePart(codes[i]) == language)
                return i;
        return 0;
    }

    // Lookup through the calling thread's hash tables. Where a key occurs in
    // two catalogs of one locale, the later catalog's entry counts.
    static std::string translate(std::string_view text, std::string_view context, std::string_view locale)
    {
        QUILLO_ASSERT(context.find(':') == std::string_view::npos, "Translation context must not contain ':'");
        if (locale == "-")
            return std::string(text);
        const std::uint64_t index = getBestLocaleIndex(locale);
        const std::vector<Table>& tables = threadTables();
        if (index < tables.size()) {
            const auto it = tables[index].find(keyString({text, context, {}}));
            if (it != tables[index].end())
                return std::string(it->second.value.text);
        }
        return missing(text);
    }

    // The same lookup by scanning the constant catalogs; touches no
    // per-thread state. Where a key occurs in two catalogs of one locale,
    // the earlier catalog's entry counts.
    static std::string translateStatic(std::string_view text, std::string_view context, std::string_view locale)
    {
        QUILLO_ASSERT(context.find(':') == std::string_view::npos, "Translation context must not contain ':'");
        if (locale == "-")
            return std::string(text);
        const std::uint64_t index = getBestLocaleIndex(locale);
        for (const TranslationModule& module : Settings::importedModules()) {
            if (module.locale != index)
                continue;
            for (const TranslationPair& pair : module.map)
                if (pair.key.text == text && pair.key.context == context && pair.key.mtext.empty())
                    return std::string(pair.value.text);
        }
        return missing(text);
    }

    // Builds the calling thread's lookup tables now; a later call is a
    // no-op. Lookups build them on first use anyway.
    static void registerThread() { threadTables(); }

    // Call sites with a fixed text and context.

    // The translation of Text for a locale (callers pass getLanguageLocale()).
    template <FixedString Text, FixedString Context>
    static std::string translate(std::string_view locale)
    {
        return translateStatic(Text.view(), Context.view(), locale);
    }

    // The translation of Text in the thread's language, with its $(name)
    // placeholders filled from the given values.
    template <FixedString Text, FixedString Context>
    static std::string translateInterpolated(std::initializer_list<InterpolationValue> values)
    {
        return doApplyInterpolation(translateStatic(Text.view(), Context.view(), getLanguageLocale()),
                                    std::span<const InterpolationValue>(values.begin(), values.size()));
    }

    // Writes the translation of Format in the thread's language, formatted
    // with the arguments, into a text sink.
    template <FixedString Format, FixedString Context, class Sink, class... Args>
    static void translateFormattedTo(Sink& sink, const Args&... args)
    {
        const std::string format = translateStatic(Format.view(), Context.view(), getLanguageLocale());
        try {
            formatTo(sink, format, args...);
        } catch (const FormatError& e) {
            // The catalogs are program data: a format they break is our fault.
            internalError(std::string("Invalid translated format string: ") + e.what(), __FILE__, __LINE__);
        }
    }

    // The same, as a string.
    template <FixedString Format, FixedString Context, class... Args>
    static std::string translateFormatted(const Args&... args)
    {
        std::string result;
        translateFormattedTo<Format, Context>(result, args...);
        return result;
    }

private:
    using Table = std::unordered_map<std::string, TranslationRuntimeValue>;

    static std::string_view languagePart(std::string_view code) { return code.substr(0, code.find('_')); }

    static std::string missing(std::string_view text)
    {
        std::string result;
        result.reserve(text.size() + missingTranslationMark.size());
        result.append(text).append(missingTranslationMark);
        return result;
    }

    static void addModule(std::vector<Table>& tables, const TranslationModule& module)
    {
        std::uint64_t count = 0;
        const std::string_view text = module.pluralCountExpression;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), count);
        QUILLO_ASSERT(parsed.ec == std::errc() && parsed.ptr == text.data() + text.size(),
                      "Malformed plural count in a translation catalog");
        QUILLO_ASSERT(module.locale < tables.size(), "Translation catalog for an unknown locale");
        Table& table = tables[module.locale];
        for (const TranslationPair& pair : module.map) {
            const std::size_t forms = pair.value.mtext.size();
            QUILLO_ASSERT(forms == 0 || forms == count, "Plural message count mismatch");
            table.insert_or_assign(keyString(pair.key), TranslationRuntimeValue{pair.value, module.pluralIndex});
        }
    }

    static std::vector<Table> buildTables()
    {
        std::vector<Table> tables(Settings::locales().size());
        for (const TranslationModule& module : Settings::importedModules())
            addModule(tables, module);
        return tables;
    }

    // Built on a thread's first lookup rather than at its start, so threads
    // that never translate pay nothing.
    static const std::vector<Table>& threadTables()
    {
        thread_local const std::vector<Table> tables = buildTables();
        return tables;
    }
};

} // namespace quillo
