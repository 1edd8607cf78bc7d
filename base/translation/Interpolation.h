#pragma once
// Filling the $(expression) placeholders of a translated text.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/text/Format.h"

namespace quillo {

// One placeholder value: the expression as written between "$(" and ")"
// at the call site, and the value's text (integers in decimal).
struct InterpolationValue {
    std::string_view expression;
    std::string value;

    template <class T>
    InterpolationValue(std::string_view expression, const T& value) : expression(expression), value(toFormatText(value))
    {
    }
};

// Replaces every "$(expression)" of `translated` by the value given for that
// expression (matched byte for byte); a "$" not followed by "(" is dropped.
// Throws std::runtime_error for a malformed placeholder or an expression
// without a value.
std::string doApplyInterpolation(std::string_view translated, std::span<const InterpolationValue> expressions);

// Scans an expression starting at `pos` and returns the position of the
// first ")" that is not nested (or the end of the text). Brackets must
// balance and quoted strings must end. Throws std::runtime_error otherwise.
std::size_t skipExpression(std::string_view text, std::size_t pos);

} // namespace quillo
