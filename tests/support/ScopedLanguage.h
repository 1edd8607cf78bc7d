#pragma once
// Sets the calling thread's language for a test, and restores it after.
#include <string>

#include "base/translation/Locale.h"

namespace quillo::test {

class ScopedLanguage {
public:
    explicit ScopedLanguage(const char* code) : m_old(getLanguageLocale()) { setLanguageLocale(code); }
    ~ScopedLanguage() { setLanguageLocale(m_old); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

private:
    std::string m_old;
};

} // namespace quillo::test
