#include "base/translation/TranslationSettings.h"

#include "base/translation/TranslationLocales.h"

namespace quillo {

namespace detail {
// Defined by the source file generated from the PO catalogs.
std::span<const TranslationModule> compiledTranslationModules();
} // namespace detail

std::span<const std::string_view> TranslationSettings::locales() { return translationLocales; }

std::span<const TranslationModule> TranslationSettings::importedModules() { return detail::compiledTranslationModules(); }

template class TranslationContext<TranslationSettings>;

} // namespace quillo
