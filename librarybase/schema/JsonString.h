#pragma once
// A free JSON value in a node field (user properties, saved-search queries).
// Two values are equal when their compact JSON texts are equal; the initial
// value is the undefined JSON value, which differs from null.
//
// Immutable and shared: the value is one pointer to a counted block holding
// the JSON tree and its compact text, made once when the value is made, so
// copies (getters) copy the pointer and comparisons compare texts. The
// undefined value holds no block. Counts are atomic: a copy may travel to
// another thread.
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quillo {

class JsonString {
public:
    JsonString() noexcept = default;
    // Both throw std::runtime_error for arrays and objects nested deeper than
    // maxJsonNesting levels.
    explicit JsonString(nlohmann::json value);

    static JsonString fromJson(const nlohmann::json& value);
    // The JSON tree; the discarded value for the undefined value.
    const nlohmann::json& toJson() const;

    bool isUndefined() const noexcept { return !m_block; }
    // The compact text; "undefined" for the undefined value.
    std::string toString() const;

    // Both values share one block.
    bool sharesWith(const JsonString& other) const noexcept { return m_block == other.m_block; }

    friend bool operator==(const JsonString& a, const JsonString& b) noexcept;

private:
    struct Block;

    std::shared_ptr<const Block> m_block;
};

} // namespace quillo
