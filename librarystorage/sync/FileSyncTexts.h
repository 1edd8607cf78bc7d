#pragma once
// The messages the file stages of a synchronisation report per file, looked
// up in the translation catalogs in the calling thread's language.
#include <string>

#include "base/translation/Locale.h"
#include "base/translation/TranslationSettings.h"

namespace quillo::sync {

template <FixedString Text>
std::string fileStageText()
{
    return Translation::translate<Text, "bramo.library.sync">(getLanguageLocale());
}

template <FixedString Format, class... Args>
std::string fileStageTextFormatted(const Args&... args)
{
    return Translation::translateFormatted<Format, "bramo.library.sync">(args...);
}

} // namespace quillo::sync
