#include "librarybase/schema/JsonString.h"

#include "core/json/JsonNesting.h"

namespace quillo {

JsonString::JsonString(nlohmann::json value) : m_value(std::move(value)) { checkJsonValueNesting(m_value); }

JsonString JsonString::fromJson(const nlohmann::json& value)
{
    // Before the copy, which recurses.
    checkJsonValueNesting(value);
    JsonString result;
    result.m_value = value;
    return result;
}

std::string JsonString::toString() const { return isUndefined() ? std::string("undefined") : m_value.dump(); }

bool operator==(const JsonString& a, const JsonString& b)
{
    if (a.isUndefined() || b.isUndefined())
        return a.isUndefined() == b.isUndefined();
    return a.m_value.dump() == b.m_value.dump();
}

} // namespace quillo
