#include "librarybase/search/MetadataValueExpressions.h"

#include "librarybase/node/LocalDateTime.h"

namespace quillo {

namespace {
// The wall-clock date and time of the capture time in its own zone.
DateTime captureDateTime(const Metadata& md) { return LocalDateTime(md.captureTime).toDateTime(); }
} // namespace

bool TimeExpression::match(const Item& item, const ContextBase*) const
{
    const DateTime time = captureDateTime(item.md);
    return TimeOfDay{time.hour, time.minute, time.second} > timeMin.value;
}

std::string TimeExpression::getCaptionString(const CaptionInfixes*, const SearchContext&) const
{
    return Translation::translateFormatted<"later than %s", "bramo.library.search.expressions">(
        timeMin.value.toString());
}

bool YearExpression::match(const Item& item, const ContextBase*) const
{
    return captureDateTime(item.md).year == year;
}

} // namespace quillo
