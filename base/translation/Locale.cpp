#include "base/translation/Locale.h"

#include <cstdlib>

#include "core/Assert.h"

namespace quillo {

namespace {

constexpr std::string_view fallbackLocale = "en_US";
constexpr std::string_view utf8Suffix = ".UTF-8";

// The variable's value when it is set and not empty.
const char* environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Drops a trailing ".UTF-8"; a code that is then empty becomes the fallback.
std::string withoutUtf8Suffix(std::string code)
{
    if (code.ends_with(utf8Suffix))
        code.resize(code.size() - utf8Suffix.size());
    if (code.empty())
        code = fallbackLocale;
    return code;
}

struct ThreadLocales {
    std::string language = getSystemLanguage();
    std::string region = getSystemRegion();
};

ThreadLocales& threadLocales()
{
    thread_local ThreadLocales locales;
    return locales;
}

} // namespace

std::string getSystemLanguage()
{
    const char* value = environmentValue("LANG");
    if (!value)
        value = environmentValue("LANGUAGE");
    return withoutUtf8Suffix(value ? value : std::string(fallbackLocale));
}

std::string getSystemRegion()
{
    const char* value = environmentValue("LC_TIME");
    if (!value)
        value = environmentValue("LC_ALL");
    return withoutUtf8Suffix(value ? value : getSystemLanguage());
}

const std::string& getLanguageLocale()
{
    const std::string& language = threadLocales().language;
    QUILLO_ASSERT(!language.empty(), "Language locale used before it was set");
    return language;
}

void setLanguageLocale(std::string_view code)
{
    QUILLO_ASSERT(!code.empty(), "Empty language locale");
    threadLocales().language = code;
}

void setRegionLocale(std::string_view code)
{
    QUILLO_ASSERT(!code.empty(), "Empty region locale");
    threadLocales().region = code;
}

} // namespace quillo
