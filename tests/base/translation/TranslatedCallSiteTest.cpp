#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/translation/Interpolation.h"
#include "base/translation/Locale.h"
#include "base/translation/TranslationSettings.h"

namespace quillo {
namespace {

const std::string plus = "\u207A";

TEST(InterpolationTest, FillsPlaceholders)
{
    const std::vector<InterpolationValue> values = {
        {"done", 3},
        {"total", 10},
        {"name", std::string("Böhm")},
        {"f(a, b[1])", "call"},
        {"s(\")\")", "quoted"},
        {"{x: 'y\\'z'}", "braces"},
    };
    const std::pair<const char*, const char*> cases[] = {
        {"$(done) von $(total)", "3 von 10"},
        {"$(total) / $(done)", "10 / 3"},
        {"no placeholder", "no placeholder"},
        {"", ""},
        {"a$b", "ab"},
        {"end$", "end"},
        {"$$(done)", "3"},
        {"$(done)$(done)", "33"},
        {"Hallo $(name)!", "Hallo Böhm!"},
        {"<$(f(a, b[1]))>", "<call>"},
        {"$(s(\")\"))", "quoted"},
        {"$({x: 'y\\'z'})", "braces"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(doApplyInterpolation(text, values), expected) << text;
}

TEST(InterpolationTest, MalformedPlaceholdersAreErrors)
{
    const std::vector<InterpolationValue> values = {{"done", 3}, {"a(b", 1}};
    const std::pair<const char*, const char*> cases[] = {
        {"$(other) left", "Unmatched expression 'other' in translated interpolated string"},
        {"$()", "Unmatched expression '' in translated interpolated string"},
        {"$(done", "Expected ')' after interpolated expression"},
        {"$(a(b", "Mismatched parenthesis in interpolated string"},
        {"$(a])", "Unexpected closing clamp in interpolated expression"},
        {"$(a[})", "Unexpected closing clamp in interpolated expression"},
        {"$('x)", "Unterminated string literal in interpolated string"},
        {"$(\"x\\\")", "Unterminated string literal in interpolated string"},
        {"$('x\\", "'\\' must be followed by something (escaped character)!"},
    };
    for (const auto& [text, message] : cases) {
        try {
            doApplyInterpolation(text, values);
            ADD_FAILURE() << "no error for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

// Runs the call sites of one test in a given language and restores the
// thread's language afterwards.
class TranslatedCallSiteTest : public testing::Test {
protected:
    void TearDown() override { setLanguageLocale(m_saved); }
    void language(const char* code) { setLanguageLocale(code); }

private:
    std::string m_saved = getLanguageLocale();
};

TEST_F(TranslatedCallSiteTest, PlainAndInterpolatedTexts)
{
    struct Case {
        const char* locale;
        const char* caption;
        const char* progress;
    };
    const Case cases[] = {
        {"en_US", "Rating", "3 of 10"},
        {"de_DE", "ratingGroup⁺", "3 von 10"},
        {"-", "ratingGroup", "3 of 10"},
        {"pt_BR", "Rating", "3 of 10"},
    };
    for (const Case& c : cases) {
        language(c.locale);
        EXPECT_EQ((Translation::translate<"ratingGroup", "bramo-standardnode">(getLanguageLocale())), c.caption);
        EXPECT_EQ((Translation::translateInterpolated<"$(done) of $(total)", "bramo.library.locallibrary">(
                      {{"done", 3}, {"total", 10}})),
                  c.progress)
            << c.locale;
    }
}

TEST_F(TranslatedCallSiteTest, FormattedTexts)
{
    language("en_US");
    EXPECT_EQ((Translation::translateFormatted<"Fetching Remote Changes (%1$s/%2$s)", "bramo.library.locallibrary">(2, 6)),
              "Fetching Remote Changes (2/6)");
    EXPECT_EQ((Translation::translateFormatted<"Cloning library “%s”", "bramo.web.app">("Holiday")),
              "Cloning library “Holiday”");
    EXPECT_EQ((Translation::translateFormatted<"Loading libraries", "bramo.web.app">()), "Loading libraries");
    EXPECT_EQ((Translation::translateFormatted<"‘{%-(%s %)}’", "bramo.library.search.expressions">(
                  std::vector<std::string>{"sea", "sun"})),
              "‘{sea sun}’");
    // missing from the catalogs: formatted like the source, then marked
    EXPECT_EQ((Translation::translateFormatted<"Moved %s of %s", "bramo.library.sync">(1, 2)), "Moved 1 of 2" + plus);

    std::ostringstream sink;
    Translation::translateFormattedTo<"Failed to move file to %s", "bramo.library.sync">(sink, "/a/b");
    EXPECT_EQ(sink.str(), "Failed to move file to /a/b");

    language("de_DE");
    EXPECT_EQ((Translation::translateFormatted<"Fetching Remote Changes (%1$s/%2$s)", "bramo.library.locallibrary">(2, 6)),
              "Fetching Remote Changes (2/6)" + plus);
}

TEST(TranslatedCallSiteDeathTest, BrokenTranslatedFormatStops)
{
    EXPECT_DEATH((Translation::translateFormatted<"%d files", "bramo.library.sync">(3)),
                 "Invalid translated format string: Unknown format specifier '%d'");
    EXPECT_DEATH((Translation::translateFormatted<"%s and %s", "bramo.library.sync">(3)),
                 "Invalid translated format string: Missing argument");
}

} // namespace
} // namespace quillo
