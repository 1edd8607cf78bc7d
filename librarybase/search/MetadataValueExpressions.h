#pragma once
// Leaf expressions that test one value of a file's metadata: a text field
// of the extended metadata (the colour label), and the capture time's time
// of day and year.
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/translation/TranslationContext.h"
#include "librarybase/search/Bound.h"
#include "librarybase/search/ExpressionFields.h"
#include "librarybase/search/SearchText.h"

namespace quillo {

// A text field of the extended metadata compared with value, trimmed and
// without regard to case; Name is the category, JSON kind and text form.
template <FixedString Name, ExtendedMetadataField::Kind Kind>
class StringMDExpression final : public DescribedExpression<StringMDExpression<Name, Kind>> {
public:
    using Item = Expression::Item;
    using ContextBase = Expression::ContextBase;
    using FieldKind = Expression::FieldKind;

    static constexpr std::string_view kindTag = Name.view();

    bool match(const Item& item, const ContextBase*) const override
    {
        const std::string* text = item.find<Kind>();
        return equalFolded(trimWhiteSpace(text ? std::string_view(*text) : std::string_view()),
                           trimWhiteSpace(value));
    }
    std::vector<FieldKind> getRequiredFields() const override { return {Kind}; }
    std::string getCategoryID() const override { return std::string(Name.view()); }
    // value, marked under the key "value".
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext&) const override
    {
        return markCaptionInfix(infixes, "value", value);
    }
    // "label(red)": value trimmed and lower-cased.
    std::string toString() const override;

    std::string value;

    BOOST_DESCRIBE_CLASS(StringMDExpression, (), (value), (), ())
};

template <FixedString Name, ExtendedMetadataField::Kind Kind>
std::string StringMDExpression<Name, Kind>::toString() const
{
    std::string text;
    try {
        text = lowerCase(trimWhiteSpace(value));
    } catch (const std::exception&) {
        text = trimWhiteSpace(value); // not UTF-8: shown as it is
    }
    return fmt::format("{}({})", Name.view(), text);
}

using LabelExpression = StringMDExpression<"label", ExtendedMetadataField::Kind::label>;

// Matches a capture time whose time of day, in the capture time's own zone,
// is strictly later than timeMin's value (whatever its inclusive flag).
class TimeExpression final : public DescribedExpression<TimeExpression> {
public:
    static constexpr std::string_view kindTag = "time";

    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "time"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override { return fmt::format("time({})", timeMin.minString()); }

    Bound<TimeOfDay> timeMin;

    BOOST_DESCRIBE_CLASS(TimeExpression, (), (timeMin), (), ())
};

// Matches a capture time whose year, in its own zone, is year.
class YearExpression final : public DescribedExpression<YearExpression> {
public:
    static constexpr std::string_view kindTag = "year";

    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return "year"; }
    std::string getCaptionString(const CaptionInfixes*, const SearchContext&) const override
    {
        return fmt::format("{}", year);
    }
    std::string toString() const override { return fmt::format("year({})", year); }

    std::int32_t year = 0;

    BOOST_DESCRIBE_CLASS(YearExpression, (), (year), (), ())
};

} // namespace quillo
