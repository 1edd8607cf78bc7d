#pragma once
// Leaf expressions that test one number of a file's extended metadata
// against a range: aperture, focal length, ISO and the star rating.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/translation/TranslationContext.h"
#include "librarybase/search/Bound.h"
#include "librarybase/search/ExpressionFields.h"

namespace quillo {

// The shared body of the range expressions. Derived provides kindTag,
// categoryID, textName, fieldKind, valueOf(item), lowerOpen(min value),
// upperOpen(max value) and formatValue(float).
template <class Derived, class T>
class RangeExpression : public DescribedExpression<Derived, RangeExpression<Derived, T>> {
public:
    using Item = Expression::Item;
    using ContextBase = Expression::ContextBase;
    using FieldKind = Expression::FieldKind;
    using Value = T;

    bool match(const Item& item, const ContextBase*) const override
    {
        const T v = Derived::valueOf(item);
        return min.matchesMin(v) && max.matchesMax(v);
    }
    std::vector<FieldKind> getRequiredFields() const override { return {Derived::fieldKind}; }
    std::string getCategoryID() const override { return std::string(Derived::categoryID); }
    // "…" with both ends open, "≤ x" / "< x" or "≥ x" / "> x" with one, "x"
    // for a single value, else the translation of "%s to %s".
    std::string getCaptionString(const CaptionInfixes*, const SearchContext&) const override
    {
        const bool lowerOpen = Derived::lowerOpen(min.value);
        const bool upperOpen = Derived::upperOpen(max.value);
        const auto text = [](T value) { return Derived::formatValue(static_cast<float>(value)); };
        if (lowerOpen && upperOpen)
            return "\u2026";
        if (lowerOpen)
            return fmt::format("{} {}", max.inclusive ? "\u2264" : "<", text(max.value));
        if (upperOpen)
            return fmt::format("{} {}", min.inclusive ? "\u2265" : ">", text(min.value));
        if (min.value == max.value && min.inclusive == max.inclusive)
            return text(min.value);
        return Translation::translateFormatted<"%s to %s", "bramo.library.search.expressions">(text(min.value),
                                                                                             text(max.value));
    }
    // "name([min, max)" and the like.
    std::string toString() const override
    {
        return fmt::format("{}({}, {})", Derived::textName, min.minString(), max.maxString());
    }

    Bound<T> min;
    Bound<T> max;

    BOOST_DESCRIBE_CLASS(RangeExpression, (), (min, max), (), ())

protected:
    RangeExpression(Bound<T> min, Bound<T> max) : min(min), max(max) {}
};

namespace detail {
inline constexpr float infinity = std::numeric_limits<float>::infinity();

// The item's float of kind K; an item without it reads as an unset field (0).
template <ExtendedMetadataField::Kind K>
float floatField(const Expression::Item& item)
{
    const float* value = item.find<K>();
    return value ? *value : 0.0f;
}
} // namespace detail

class ApertureExpression final : public RangeExpression<ApertureExpression, float> {
public:
    static constexpr std::string_view kindTag = "aperture";
    static constexpr std::string_view categoryID = "aperture";
    static constexpr std::string_view textName = "aperture";
    static constexpr FieldKind fieldKind = FieldKind::aperture;

    ApertureExpression() : RangeExpression({0.0f, false}, {detail::infinity, false}) {}

    static float valueOf(const Item& item) { return detail::floatField<fieldKind>(item); }
    static bool lowerOpen(float value) { return value == 0.0f; }
    static bool upperOpen(float value) { return value >= detail::infinity; }
    // "f/2.8"
    static std::string formatValue(float value) { return "f/" + boundValueText(value); }
};

class FocalLengthExpression final : public RangeExpression<FocalLengthExpression, float> {
public:
    static constexpr std::string_view kindTag = "focallength";
    static constexpr std::string_view categoryID = "focalLength";
    static constexpr std::string_view textName = "focalLength";
    static constexpr FieldKind fieldKind = FieldKind::focalLength;

    FocalLengthExpression() : RangeExpression({0.0f, false}, {detail::infinity, false}) {}

    static float valueOf(const Item& item) { return detail::floatField<fieldKind>(item); }
    static bool lowerOpen(float value) { return value == 0.0f; }
    static bool upperOpen(float value) { return value >= detail::infinity; }
    // "35mm"
    static std::string formatValue(float value) { return boundValueText(value) + "mm"; }
};

class ISOExpression final : public RangeExpression<ISOExpression, std::int32_t> {
public:
    static constexpr std::string_view kindTag = "iso";
    static constexpr std::string_view categoryID = "iso";
    static constexpr std::string_view textName = "iso";
    static constexpr FieldKind fieldKind = FieldKind::isoRating;
    static constexpr std::int32_t unbounded = std::numeric_limits<std::int32_t>::max();

    ISOExpression() : RangeExpression({0, false}, {unbounded, false}) {}

    // The ISO rating rounded to the nearest integer, halves away from zero.
    static std::int32_t valueOf(const Item& item);
    static bool lowerOpen(std::int32_t value) { return value == 0; }
    static bool upperOpen(std::int32_t value) { return value == unbounded; }
    static std::string formatValue(float value) { return boundValueText(value); }
};

// A range over a float field of the extended metadata, named by Name
// (category, JSON kind and text form).
template <FixedString Name, ExtendedMetadataField::Kind Kind>
class NumericMDExpression final : public RangeExpression<NumericMDExpression<Name, Kind>, float> {
public:
    static constexpr std::string_view kindTag = Name.view();
    static constexpr std::string_view categoryID = Name.view();
    static constexpr std::string_view textName = Name.view();
    static constexpr ExtendedMetadataField::Kind fieldKind = Kind;

    NumericMDExpression()
        : RangeExpression<NumericMDExpression, float>({-detail::infinity, false}, {detail::infinity, false})
    {
    }

    static float valueOf(const Expression::Item& item) { return detail::floatField<Kind>(item); }
    static bool lowerOpen(float value) { return value <= -detail::infinity; }
    static bool upperOpen(float value) { return value >= detail::infinity; }
    static std::string formatValue(float value) { return boundValueText(value); }
};

using RatingExpression = NumericMDExpression<"rating", ExtendedMetadataField::Kind::rating>;

} // namespace quillo
