#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "base/translation/TranslationSettings.h"

namespace quillo::translation_lookup_test {
namespace {

using namespace std::literals;

const std::string plus = "\u207A";

TEST(TranslationLookupTest, BothLookupsAgree)
{
    struct Case {
        const char* text;
        const char* context;
        const char* locale;
        std::string expected;
    };
    const Case cases[] = {
        {"ratingGroup", "bramo-standardnode", "en_US", "Rating"},
        {"ratingFive", "bramo-standardnode", "en_US", "★★★★★"},
        {"ratingGroup", "bramo-standardnode", "pt_BR", "Rating"},
        {"ratingGroup", "bramo-standardnode", "", "Rating"},
        {"ratingGroup", "bramo-standardnode", "de_DE", "ratingGroup" + plus},
        {"Rating", "bramo-standardnode", "en_US", "Rating" + plus},
        {"ratingGroup", "search-category", "en_US", "ratingGroup" + plus},
        {"shoebox", "search-category", "en_US", "STORAGE"},
        {"keyword", "search-category", "en_US", "keyword" + plus},
        {"keyword", "search-category", "uk_UA", "keyword" + plus},
        {"keyword", "search-category", "-", "keyword"},
        {"not in any catalog", "nowhere", "-", "not in any catalog"},
        {"$(done) of $(total)", "bramo.library.locallibrary", "en_US", "$(done) of $(total)"},
        {"$(done) of $(total)", "bramo.library.locallibrary", "de_DE", "$(done) von $(total)"},
        {"$(done) of $(total)", "bramo.library.locallibrary", "de_AT", "$(done) von $(total)"},
        {"$(done) of $(total)", "bramo.library.locallibrary", "de", "$(done) von $(total)"},
        {"$(done) of $(total)", "bramo.library.locallibrary", "de_DE.ISO-8859-1", "$(done) von $(total)"},
        {"$(done) of $(total)", "bramo.library.locallibrary", "fr_FR", "$(done) of $(total)" + plus},
        {"$(done) of $(total)", "bramo.library.sync", "de_DE", "$(done) of $(total)" + plus},
        {"Failed to fetch preview", "bramo.library.sync", "en_US", "Failed to fetch preview"},
        {"Cloning library “%s”", "bramo.web.app", "en_US", "Cloning library “%s”"},
        {"en_US", "locale-en_US", "en_US", "English (United States)"},
        {"-", "locale--", "en_US", "Dummy Locale"},
        {"date.numeric", "l10n", "de_DE", "%d.%m.%Y"},
        {"date.pretty", "l10n", "es_ES", "el %A %-d de %B de %Y"},
        {"datetime.pretty", "l10n", "uk_UA", "%A, %-d %B %Y г. в %-H:%M:%S"},
        {"time.numeric", "l10n", "C", "%-I:%M:%S %p"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Translation::translate(c.text, c.context, c.locale), c.expected) << c.text << " @ " << c.locale;
        EXPECT_EQ(Translation::translateStatic(c.text, c.context, c.locale), c.expected) << c.text << " @ " << c.locale;
    }
}

TEST(TranslationLookupTest, BestLocaleIndex)
{
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"en_US", 0}, {"de_DE", 1}, {"es_ES", 2}, {"fr_FR", 3},  {"ru_RU", 4},
        {"uk_UA", 5}, {"de_AT", 1}, {"de", 1},    {"fr_CA", 3},  {"de_DE.ISO-8859-1", 1},
        {"uk", 5},    {"C", 0},     {"", 0},      {"pt_BR", 0},  {"de-DE", 0},
        {"DE_de", 0}, {"en_GB", 0}, {"de:en", 0}, {"ru_UA", 4},
    };
    for (const auto& [locale, index] : cases)
        EXPECT_EQ(Translation::getBestLocaleIndex(locale), index) << locale;
}

TEST(TranslationLookupTest, HeaderOfTheEmptyKeyDependsOnTheLookup)
{
    const std::string perThread = Translation::translate("", "", "de_DE");
    const std::string scanned = Translation::translateStatic("", "", "de_DE");
    EXPECT_NE(perThread.find("Project-Id-Version: Quillo Web\n"), std::string::npos) << perThread;
    EXPECT_NE(perThread.find("Language: de_DE\n"), std::string::npos);
    EXPECT_NE(scanned.find("Project-Id-Version: Quillo Web date and time formats\n"), std::string::npos) << scanned;
}

TEST(TranslationLookupTest, CatalogsInOrderWithTheirPluralRules)
{
    const auto modules = TranslationSettings::importedModules();
    ASSERT_EQ(modules.size(), 12u);
    for (std::size_t i = 0; i < modules.size(); ++i) {
        EXPECT_EQ(modules[i].locale, i % 6) << i;
        EXPECT_EQ(modules[i].pluralCountExpression, modules[i].locale >= 4 ? "3" : "2") << i;
        EXPECT_FALSE(modules[i].map.empty()) << i;
    }
    EXPECT_EQ(modules[3].pluralIndexExpression, "(n != 1)");
    EXPECT_EQ(modules[9].pluralIndexExpression, "(n > 1)");

    struct Case {
        std::size_t module;
        std::int64_t n;
        std::uint64_t form;
    };
    const Case cases[] = {
        // en_US, de_DE: (n != 1)
        {0, 1, 0}, {0, 0, 1}, {0, 2, 1}, {7, 1, 0}, {7, 5, 1}, {7, -1, 1},
        // fr_FR application catalog: (n > 1); its date/time catalog keeps (n != 1)
        {9, 0, 0}, {9, 1, 0}, {9, 2, 1}, {9, -3, 0}, {3, 0, 1},
        // ru_RU, uk_UA
        {10, 1, 0}, {10, 2, 1}, {10, 5, 2}, {10, 11, 2}, {10, 21, 0}, {10, 22, 1},
        {11, 112, 2}, {11, 0, 2}, {11, 104, 1}, {11, 111, 2}, {4, 1001, 0}, {5, -1, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modules[c.module].pluralIndex(c.n), c.form) << "catalog " << c.module << " n=" << c.n;
}

TEST(TranslationLookupTest, EveryCompiledEntryIsFoundByBothLookups)
{
    for (const TranslationModule& module : TranslationSettings::importedModules()) {
        const std::string_view locale = TranslationSettings::locales()[module.locale];
        for (const TranslationPair& pair : module.map) {
            if (pair.key.text.empty() || !pair.key.mtext.empty())
                continue;
            EXPECT_EQ(Translation::translate(pair.key.text, pair.key.context, locale), pair.value.text);
            EXPECT_EQ(Translation::translateStatic(pair.key.text, pair.key.context, locale), pair.value.text);
        }
    }
}

TEST(TranslationLookupTest, OtherThreadsBuildTheirOwnTables)
{
    std::string fromThread;
    std::thread worker([&] { fromThread = Translation::translate("likedItems", "bramo-standardnode", "en_GB"); });
    worker.join();
    EXPECT_EQ(fromThread, "Favorites");
}

TEST(TranslationLookupTest, EmptySettingsFallBack)
{
    using Empty = TranslationContext<EmptySettings>;
    EXPECT_EQ(Empty::getBestLocaleIndex("de_DE"), 0u);
    EXPECT_EQ(Empty::translate("x", "c", "de_DE"), "x" + plus);
    EXPECT_EQ(Empty::translateStatic("x", "c", "de_DE"), "x" + plus);
    EXPECT_EQ(Empty::translate("x", "c", "-"), "x");
}

// Two locales whose catalogs hold plural entries and a key present twice.
constexpr std::string_view testLocales[] = {"en_US", "ru_RU"};
constexpr std::string_view ruForms[] = {"файл", "файла", "файлов"};
constexpr std::string_view enForms[] = {"file", "files"};
constexpr std::string_view badForms[] = {"only one"};
std::uint64_t twoForms(std::int64_t n) { return n != 1; }
std::uint64_t threeForms(std::int64_t n)
{
    return n % 10 == 1 && n % 100 != 11 ? 0 : n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14) ? 1 : 2;
}
constexpr TranslationPair firstEn[] = {
    {{"same", "c", ""}, {"first", {}}},
};
constexpr TranslationPair secondEn[] = {
    {{"same", "c", ""}, {"second", {}}},
    {{"%s file", "c", "%s files"}, {"", enForms}},
};
constexpr TranslationPair ru[] = {
    {{"%s file", "c", "%s files"}, {"", ruForms}},
    {{"open", "c", ""}, {"открыть", {}}},
};
constexpr TranslationPair broken[] = {
    {{"%s file", "c", "%s files"}, {"", badForms}},
};

struct PluralSettings {
    static std::span<const std::string_view> locales() { return testLocales; }
    static std::span<const TranslationModule> importedModules()
    {
        static const TranslationModule modules[] = {
            {0, "2", "(n != 1)", &twoForms, firstEn},
            {0, "2", "(n != 1)", &twoForms, secondEn},
            {1, "3", "three-form rule", &threeForms, ru},
        };
        return modules;
    }
};

struct BrokenSettings {
    static std::span<const std::string_view> locales() { return testLocales; }
    static std::span<const TranslationModule> importedModules()
    {
        static const TranslationModule modules[] = {{0, "2", "(n != 1)", &twoForms, broken}};
        return modules;
    }
};

TEST(TranslationLookupTest, PluralEntriesNeverMatchSingularLookups)
{
    using Plural = TranslationContext<PluralSettings>;
    EXPECT_EQ(Plural::translate("%s file", "c", "en_US"), "%s file" + plus);
    EXPECT_EQ(Plural::translateStatic("%s file", "c", "ru_RU"), "%s file" + plus);
    EXPECT_EQ(Plural::translate("open", "c", "ru"), "открыть");
    EXPECT_EQ(Plural::translate("open", "c", "en_US"), "open" + plus);
    // a key in two catalogs of one locale: the tables keep the later one,
    // the scan finds the earlier one
    EXPECT_EQ(Plural::translate("same", "c", "en_US"), "second");
    EXPECT_EQ(Plural::translateStatic("same", "c", "en_US"), "first");
}

TEST(TranslationLookupDeathTest, ContractViolations)
{
    EXPECT_DEATH(Translation::translate("x", "a:b", "en_US"), "Translation context must not contain ':'");
    EXPECT_DEATH(Translation::translateStatic("x", "a:b", "-"), "Translation context must not contain ':'");
    EXPECT_DEATH(TranslationContext<BrokenSettings>::translate("x", "c", "en_US"), "Plural message count mismatch");
}

} // namespace
} // namespace quillo::translation_lookup_test
