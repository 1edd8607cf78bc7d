#pragma once
// A free JSON value in a node field (user properties, saved-search queries).
// Two values are equal when their compact JSON texts are equal; the initial
// value is the undefined JSON value, which differs from null.
#include <string>

#include <nlohmann/json.hpp>

namespace quillo {

class JsonString {
public:
    JsonString() = default;
    // Both throw std::runtime_error for arrays and objects nested deeper than
    // maxJsonNesting levels.
    explicit JsonString(nlohmann::json value);
    static JsonString fromJson(const nlohmann::json& value);

    const nlohmann::json& toJson() const { return m_value; }

    bool isUndefined() const { return m_value.is_discarded(); }
    // The compact text; "undefined" for the undefined value.
    std::string toString() const;

    friend bool operator==(const JsonString& a, const JsonString& b);

private:
    nlohmann::json m_value = nlohmann::json(nlohmann::json::value_t::discarded);
};

} // namespace quillo
