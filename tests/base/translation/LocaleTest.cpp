/*
 * Checks how the language and region are derived from the environment and how a thread keeps its
 * language once it has it. The fixture saves the variables before each test and restores them
 * afterwards, because the environment belongs to the whole process. Tests of the per-thread locale
 * run their checks on a new thread for each row, as a thread that already has a locale no longer
 * reacts to the environment.
 */
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/translation/Locale.h"
#include "base/translation/TranslationSettings.h"

namespace quillo {
namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironmentTest : public testing::Test {
protected:
    // SetUp and TearDown work from this list, so a variable that a test changes must appear here
    // or its new value leaks into later tests.
    static constexpr const char* names[] = {"LANG", "LANGUAGE", "LC_TIME", "LC_ALL"};

    void SetUp() override
    {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // The value is copied, since a later setenv may invalidate the pointer from getenv. An
            // empty optional stands for an unset variable, which differs from one set to "".
            m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved)
            set(name.c_str(), value ? value->c_str() : nullptr);
    }

    // Null unsets the variable.
    static void set(const char* name, const char* value)
    {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

    // Runs `body` on a thread started after the environment was set.
    template <class F>
    static void onNewThread(F body)
    {
        std::thread thread(body);
        thread.join();
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

TEST_F(LocaleEnvironmentTest, LanguageFromLangThenLanguage)
{
    struct Case {
        const char* lang;
        const char* language;
        const char* expected;
    };
    // An empty variable counts as unset, so the next one is tried. Only a trailing ".UTF-8" in
    // this exact spelling is cut off: "de_DE.utf8" and "de_DE.UTF-8@euro" stay whole. If nothing
    // is left after the cut, the result is en_US.
    const Case cases[] = {
        {"de_DE.UTF-8", nullptr, "de_DE"},
        {nullptr, "fr_FR", "fr_FR"},
        {nullptr, nullptr, "en_US"},
        {"", "", "en_US"},
        {"", "uk_UA.UTF-8", "uk_UA"},
        {"es_ES.UTF-8", "fr_FR", "es_ES"},
        {".UTF-8", nullptr, "en_US"},
        {"de_DE.utf8", nullptr, "de_DE.utf8"},
        {"de_DE.UTF-8@euro", nullptr, "de_DE.UTF-8@euro"},
        {"C.UTF-8", nullptr, "C"},
        {nullptr, "de:en", "de:en"},
    };
    for (const Case& c : cases) {
        set("LANG", c.lang);
        set("LANGUAGE", c.language);
        EXPECT_EQ(getSystemLanguage(), c.expected) << (c.lang ? c.lang : "(unset)") << " / "
                                                   << (c.language ? c.language : "(unset)");
    }
}

TEST_F(LocaleEnvironmentTest, RegionFromTimeThenAllThenLanguage)
{
    struct Case {
        const char* lcTime;
        const char* lcAll;
        const char* lang;
        const char* expected;
    };
    // In the last row LC_TIME is not empty and is therefore chosen; cutting ".UTF-8" leaves
    // nothing, and the result is en_US instead of a step on to LANG with fr_FR.
    const Case cases[] = {
        {"ru_RU.UTF-8", "de_DE", "fr_FR", "ru_RU"},
        {nullptr, "de_DE.UTF-8", "fr_FR", "de_DE"},
        {"", "de_DE", "fr_FR", "de_DE"},
        {nullptr, nullptr, "fr_FR.UTF-8", "fr_FR"},
        {nullptr, nullptr, nullptr, "en_US"},
        {"en_GB.utf8", nullptr, "fr_FR", "en_GB.utf8"},
        {".UTF-8", nullptr, "fr_FR", "en_US"},
    };
    for (const Case& c : cases) {
        set("LC_TIME", c.lcTime);
        set("LC_ALL", c.lcAll);
        set("LANG", c.lang);
        set("LANGUAGE", nullptr);
        EXPECT_EQ(getSystemRegion(), c.expected) << (c.lcTime ? c.lcTime : "(unset)");
    }
}

TEST_F(LocaleEnvironmentTest, ThreadsTakeTheLanguageOnceAndTranslateInIt)
{
    // This call also makes the test's own thread take its locale before the environment changes,
    // which the final check relies on.
    const std::string before = getLanguageLocale();

    struct Case {
        const char* lang;
        const char* language;
        const char* locale;
        const char* progress;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", nullptr, "de_DE", "3 von 10"},
        {"", "de_AT.UTF-8", "de_AT", "3 von 10"},
        // a list of languages is one code, which matches no locale
        {nullptr, "de:en", "de:en", "3 of 10"},
        {"C", nullptr, "C", "3 of 10"},
    };
    for (const Case& c : cases) {
        set("LANG", c.lang);
        set("LANGUAGE", c.language);
        std::string locale;
        std::string progress;
        std::string localeAfterChange;
        // The first call fixes the thread's locale, so the change of LANG below must come after it
        // to show that the second call ignores it. onNewThread joins before it returns, so the
        // captured strings can be read afterwards.
        onNewThread([&] {
            locale = getLanguageLocale();
            progress = Translation::translateInterpolated<"$(done) of $(total)", "bramo.library.locallibrary">(
                {{"done", 3}, {"total", 10}});
            ::setenv("LANG", "ru_RU.UTF-8", 1);
            localeAfterChange = getLanguageLocale();
        });
        EXPECT_EQ(locale, c.locale);
        EXPECT_EQ(progress, c.progress) << c.locale;
        EXPECT_EQ(localeAfterChange, c.locale);
    }
    // a thread that already has its locale keeps it
    EXPECT_EQ(getLanguageLocale(), before);
}

TEST(LocaleDeathTest, EmptyCodesAreRefused)
{
    // The statement runs in a child process that has to die, and the text is matched against what
    // that child writes to its error output.
    EXPECT_DEATH(setLanguageLocale(""), "Empty language locale");
    EXPECT_DEATH(setRegionLocale(""), "Empty region locale");
}

} // namespace
} // namespace quillo
