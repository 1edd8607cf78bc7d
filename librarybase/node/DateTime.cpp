#include "librarybase/node/DateTime.h"

#include <fmt/format.h>

namespace quillo {

std::string DateTime::toString() const
{
    // A year below zero or beyond four digits carries its sign.
    const char* sign = year < 0 ? "-" : year > 9999 ? "+" : "";
    return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", sign, year < 0 ? -int{year} : int{year}, month, day,
                       hour, minute, second);
}

} // namespace quillo
