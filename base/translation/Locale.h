#pragma once
// The language and region locales of the calling thread, taken from the
// process environment when the thread first asks for them and fixed for the
// thread's life afterwards. A later change of the environment affects only
// threads that ask afterwards.
#include <string>
#include <string_view>

namespace quillo {

// LANG, else LANGUAGE (the whole value), else "en_US"; a trailing ".UTF-8"
// is removed, and a code that is then empty becomes "en_US".
std::string getSystemLanguage();

// LC_TIME, else LC_ALL, else getSystemLanguage(); a trailing ".UTF-8" is
// removed as for the language.
std::string getSystemRegion();

// The calling thread's language locale, which every translated call site uses.
const std::string& getLanguageLocale();

// Replace the calling thread's locales; the code must not be empty.
void setLanguageLocale(std::string_view code);
void setRegionLocale(std::string_view code);

} // namespace quillo
