#include "librarybase/search/RangeExpressions.h"

#include "base/math/Scalar.h"

namespace quillo {

std::int32_t ISOExpression::valueOf(const Item& item) { return roundToInt(detail::floatField<fieldKind>(item)); }

} // namespace quillo
