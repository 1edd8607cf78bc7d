#pragma once
// Leaf expressions that test texts of a file against a pattern: its file
// name, its camera and lens (case-insensitive substrings) and its custom
// metadata fields (key=value entries).
#include <cstdint>
#include <string>
#include <string_view>

#include "librarybase/search/ExpressionFields.h"

namespace quillo {

// A case-insensitive substring test of one text of the file. A text that
// cannot be compared (invalid UTF-8, a bad path escape) is logged and does
// not match.
template <class Derived>
class PatternExpression : public DescribedExpression<Derived, PatternExpression<Derived>> {
public:
    using Item = Expression::Item;
    using ContextBase = Expression::ContextBase;
    using FieldKind = Expression::FieldKind;

    PatternExpression() = default;
    explicit PatternExpression(std::string pattern) : pattern(std::move(pattern)) {}

    bool match(const Item& item, const ContextBase* context) const override;
    std::string getCategoryID() const override { return std::string(Derived::kindTag); }
    // The pattern itself, neither escaped nor translated.
    std::string getCaptionString(const CaptionInfixes*, const SearchContext&) const override { return pattern; }
    std::string toString() const override;

    std::string pattern;

    BOOST_DESCRIBE_CLASS(PatternExpression, (), (pattern), (), ())
};

class FilenameExpression final : public PatternExpression<FilenameExpression> {
public:
    static constexpr std::string_view kindTag = "filename";
    static constexpr std::string_view failureMessage = "Failed to match file name pattern";

    using PatternExpression::PatternExpression;

    // The decoded name of the last segment of the file's path.
    static std::string searchedText(const Item& item);
};

class CameraExpression final : public PatternExpression<CameraExpression> {
public:
    static constexpr std::string_view kindTag = "camera";
    static constexpr std::string_view failureMessage = "Failed to match camera pattern";

    using PatternExpression::PatternExpression;

    std::vector<FieldKind> getRequiredFields() const override { return {FieldKind::make, FieldKind::model}; }
    // Make, one blank, model.
    static std::string searchedText(const Item& item);
};

class LensExpression final : public PatternExpression<LensExpression> {
public:
    static constexpr std::string_view kindTag = "lens";
    static constexpr std::string_view failureMessage = "Failed to match lens pattern";

    using PatternExpression::PatternExpression;

    std::vector<FieldKind> getRequiredFields() const override { return {FieldKind::lensModel}; }
    static std::string searchedText(const Item& item);
};

// Tests the file's custom fields: NUL-separated "key=value" entries. The
// first entry whose key equals field decides; keys and values are
// compared trimmed and without regard to case.
class CustomFieldExpression final : public DescribedExpression<CustomFieldExpression> {
public:
    static constexpr std::string_view kindTag = "custom";

    bool match(const Item& item, const ContextBase* context) const override;
    std::vector<FieldKind> getRequiredFields() const override { return {FieldKind::userFields}; }
    std::string getCategoryID() const override { return "custom-field"; }
    std::string getCaptionString(const CaptionInfixes* infixes, const SearchContext& context) const override;
    std::string toString() const override;

    std::string field;
    std::string value;

    // The JSON form leaves field out.
    static constexpr std::array<std::string_view, 1> jsonLeavesOut = {"field"};
    BOOST_DESCRIBE_CLASS(CustomFieldExpression, (), (field, value), (), ())
};

extern template class PatternExpression<FilenameExpression>;
extern template class PatternExpression<CameraExpression>;
extern template class PatternExpression<LensExpression>;

} // namespace quillo
