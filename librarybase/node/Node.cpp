#include "librarybase/node/Node.h"

#include "core/Assert.h"

namespace quillo::detail {

void failNodeTypeMismatch(std::string_view typeName, RuntimeNodeID)
{
    QUILLO_UNREACHABLE(fmt::format("Instantiating Node!({}) with mismatching runtime ID.", typeName));
}

} // namespace quillo::detail
