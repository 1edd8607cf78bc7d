#pragma once
// The program's catalog selection: the six locales and the twelve compiled
// catalogs (date/time formats, then application texts, each in locale order).
#include <span>
#include <string_view>

#include "base/translation/TranslationContext.h"
#include "base/translation/TranslationTypes.h"

namespace quillo {

struct TranslationSettings {
    static std::span<const std::string_view> locales();
    static std::span<const TranslationModule> importedModules();
};

// No locales and no catalogs: every lookup falls back.
struct EmptySettings {
    static std::span<const std::string_view> locales() { return {}; }
    static std::span<const TranslationModule> importedModules() { return {}; }
};

extern template class TranslationContext<TranslationSettings>;

// The program's translation context.
using Translation = TranslationContext<TranslationSettings>;

} // namespace quillo
