#pragma once
// The locales that the compiled-in catalogs are written for. A locale is
// known by its index in this list; index 0 is the fallback.
#include <array>
#include <string_view>

namespace quillo {

inline constexpr std::array<std::string_view, 6> translationLocales = {
    "en_US", "de_DE", "es_ES", "fr_FR", "ru_RU", "uk_UA",
};

} // namespace quillo
