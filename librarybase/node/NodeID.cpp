#include "librarybase/node/NodeID.h"

#include "core/Assert.h"

namespace quillo {

RuntimeNodeID::RuntimeNodeID(std::uint64_t library, std::uint64_t type, std::uint64_t node)
{
    QUILLO_ASSERT(library <= maxLibrary, "Library index too large.");
    QUILLO_ASSERT(type <= maxType, "Type index too large.");
    QUILLO_ASSERT(node < slotLimit, "Node index too large");
    m_integer = library << libraryShift | type << typeShift | node;
}

std::string RuntimeNodeID::toString() const { return fmt::format("{}", *this); }

} // namespace quillo
