#include "librarybase/schema/JsonString.h"

namespace quillo {

std::string JsonString::toString() const { return isUndefined() ? std::string("undefined") : m_value.dump(); }

bool operator==(const JsonString& a, const JsonString& b)
{
    if (a.isUndefined() || b.isUndefined())
        return a.isUndefined() == b.isUndefined();
    return a.m_value.dump() == b.m_value.dump();
}

} // namespace quillo
