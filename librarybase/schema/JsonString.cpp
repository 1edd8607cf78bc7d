#include "librarybase/schema/JsonString.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/JsonNesting.h"

namespace quillo {

struct JsonString::Block {
    nlohmann::json value;
    std::string text; // compact

    explicit Block(nlohmann::json json) : value(std::move(json)), text(value.dump()) {}
};

JsonString::JsonString(nlohmann::json value)
{
    // Before the text is made, which recurses.
    checkJsonValueNesting(value);
    // A discarded tree is the undefined value, which holds no block.
    if (!value.is_discarded())
        m_block = std::make_shared<const Block>(std::move(value));
}

JsonString JsonString::fromJson(const nlohmann::json& value)
{
    // Before the copy, which recurses.
    checkJsonValueNesting(value);
    return JsonString(value);
}

const nlohmann::json& JsonString::toJson() const
{
    static const nlohmann::json undefined(nlohmann::json::value_t::discarded);
    return m_block ? m_block->value : undefined;
}

std::string JsonString::toString() const { return m_block ? m_block->text : std::string("undefined"); }

bool operator==(const JsonString& a, const JsonString& b) noexcept
{
    if (a.m_block == b.m_block)
        return true;
    if (!a.m_block || !b.m_block)
        return false;
    return a.m_block->text == b.m_block->text;
}

} // namespace quillo
