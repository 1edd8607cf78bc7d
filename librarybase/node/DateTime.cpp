#include "librarybase/node/DateTime.h"

#include <fmt/format.h>

namespace quillo {

std::string DateTime::toString() const
{
    return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year < 0 ? "-" : "", year < 0 ? -int{year} : int{year},
                       month, day, hour, minute, second);
}

} // namespace quillo
