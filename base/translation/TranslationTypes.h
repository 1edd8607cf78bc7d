#pragma once
// Records of the compiled-in translation catalogs. The catalogs are constant
// program data, so their texts are views of static storage.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillo {

// Lookup key of one entry: source text, context (empty when absent) and the
// plural source text (empty for a singular entry).
struct TranslationKey {
    std::string_view text;
    std::string_view context;
    std::string_view mtext;
};

// A singular entry's translation in `text`, or a plural entry's forms in
// `mtext`, in form order.
struct TranslationValue {
    std::string_view text;
    std::span<const std::string_view> mtext;
};

struct TranslationPair {
    TranslationKey key;
    TranslationValue value;
};

// A catalog's plural rule: the form index for a count.
using PluralIndexFunction = std::uint64_t (*)(std::int64_t n);

// One compiled catalog.
struct TranslationModule {
    std::uint64_t locale = 0; // index into translationLocales
    std::string_view pluralCountExpression;
    std::string_view pluralIndexExpression;
    PluralIndexFunction pluralIndex = nullptr; // the compiled form of pluralIndexExpression
    std::span<const TranslationPair> map;      // entries in file order
};

// One value of the per-thread lookup tables.
struct TranslationRuntimeValue {
    TranslationValue value;
    PluralIndexFunction pluralIndex = nullptr;
};

// "context:text:mtext", the lookup key of an entry.
inline std::string keyString(const TranslationKey& key)
{
    std::string result;
    result.reserve(key.context.size() + key.text.size() + key.mtext.size() + 2);
    result.append(key.context).append(1, ':').append(key.text).append(1, ':').append(key.mtext);
    return result;
}

} // namespace quillo
