#pragma once
// The texts that the library payload's and the registry's activities show,
// looked up in the translation catalogs in the calling thread's language.
#include <string>

#include "base/translation/Locale.h"
#include "base/translation/TranslationSettings.h"

namespace quillo::registry {

// A text of the library payload's own activities.
template <FixedString Text>
std::string libraryText()
{
    return Translation::translate<Text, "bramo.library.locallibrary">(getLanguageLocale());
}

// A printf-style text of the library payload's activities, filled in.
template <FixedString Format, class... Args>
std::string libraryTextFormatted(const Args&... args)
{
    return Translation::translateFormatted<Format, "bramo.library.locallibrary">(args...);
}

// A text of the registry's activities.
template <FixedString Text>
std::string registryText()
{
    return Translation::translate<Text, "bramo.library.locallibraryregistry">(getLanguageLocale());
}

template <FixedString Format, class... Args>
std::string registryTextFormatted(const Args&... args)
{
    return Translation::translateFormatted<Format, "bramo.library.locallibraryregistry">(args...);
}

} // namespace quillo::registry
