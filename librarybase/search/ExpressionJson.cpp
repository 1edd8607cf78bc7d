// Reading an expression tree back from its JSON form: the kind dispatch and
// the JSON values under the fields' readers (ExpressionFields.h).
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>

#include "librarybase/search/Expressions.h"

namespace quillo {

namespace {

// Deeper trees are refused; a saved search is an "or" of "and"s of leaves.
constexpr int maxDepth = 32;

using Json = nlohmann::json;

using KindReader = ExpressionRef (*)(const ExpressionJsonReader&);

// The table is built once, on the first call, and then only read. Its keys are views of the
// classes' static kindTag constants, so they stay valid as long as the table does.
const std::unordered_map<std::string_view, KindReader>& kindReaders()
{
    static const std::unordered_map<std::string_view, KindReader> readers = [] {
        std::unordered_map<std::string_view, KindReader> table;
        // mp_for_each passes a value-initialized object of each list element. Wrapping every class
        // in mp_identity makes that an empty tag, so no expression is constructed just to learn
        // its type.
        boost::mp11::mp_for_each<boost::mp11::mp_transform<boost::mp11::mp_identity, ExpressionClasses>>(
            [&](auto type) {
                using E = typename decltype(type)::type;
                // emplace keeps the entry already there, so if two classes shared a kindTag, only
                // the one listed first in ExpressionClasses could be read.
                table.emplace(E::kindTag, &E::readJson);
            });
        return table;
    }();
    return readers;
}

// The root is read at depth 0 and each nested expression one deeper, so depth 32 is still accepted
// and 33 refused. An "or" of "and"s of leaves reaches depth 2.
ExpressionRef readExpression(const Json& json, Library& library, int depth)
{
    if (depth > maxDepth)
        throw std::runtime_error("Search expression is nested too deeply.");
    if (!json.is_object())
        throw std::runtime_error("A search expression must be a JSON object.");
    const auto kind = json.find("kind");
    if (kind == json.end() || !kind->is_string())
        throw std::runtime_error("A search expression must have a \"kind\" string.");
    const std::string& name = kind->get_ref<const std::string&>();
    const auto reader = kindReaders().find(name);
    if (reader == kindReaders().end())
        throw std::runtime_error(fmt::format("Unknown search expression kind \"{}\".", name));
    // The kind handed on is the table's key, not the string in the JSON, so it refers to static
    // text.
    return reader->second(ExpressionJsonReader(json, reader->first, library, depth));
}

} // namespace

ExpressionRef Expression::fromJson(const nlohmann::json& json, Library& library)
{
    return readExpression(json, library, 0);
}

// ---- ExpressionJsonReader ---------------------------------------------------------

void ExpressionJsonReader::fail(std::string_view message) const
{
    throw std::runtime_error(fmt::format("Invalid \"{}\" search expression: {}", m_kind, message));
}

// The reference points into the JSON being read and is valid only as long as that is. A key
// holding null counts as present; the callers' type checks then refuse it.
const Json& ExpressionJsonReader::member(const char* key) const
{
    const auto found = m_json.find(key);
    if (found == m_json.end())
        fail(fmt::format("the key \"{}\" is missing.", key));
    return *found;
}

bool ExpressionJsonReader::boolean(const char* key) const
{
    const Json& value = member(key);
    if (!value.is_boolean())
        fail(fmt::format("\"{}\" must be a boolean.", key));
    return value.get<bool>();
}

std::string ExpressionJsonReader::string(const char* key) const
{
    const Json& value = member(key);
    if (!value.is_string())
        fail(fmt::format("\"{}\" must be a string.", key));
    return value.get<std::string>();
}

std::int32_t ExpressionJsonReader::integer(const Json& value, std::string_view what) const
{
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // values, and a huge one read as int64 would wrap. 3000000000 ends here as out of range, being
    // above 2147483647.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return static_cast<std::int32_t>(number);
        fail(fmt::format("\"{}\" is out of range.", what));
    }
    // Parsed negative numbers arrive here. A number such as 1.0 is stored as floating point,
    // passes neither test and is refused, not rounded.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(number);
        fail(fmt::format("\"{}\" is out of range.", what));
    }
    fail(fmt::format("\"{}\" must be an integer.", what));
}

float ExpressionJsonReader::floating(const Json& value, std::string_view what) const
{
    if (value.is_number())
        return value.get<float>();
    // JSON has no literal for infinity or NaN, so these three exact spellings stand for them;
    // other strings, "INF" included, fall through to the error.
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "inf")
            return std::numeric_limits<float>::infinity();
        if (text == "-inf")
            return -std::numeric_limits<float>::infinity();
        if (text == "nan")
            return std::numeric_limits<float>::quiet_NaN();
    }
    fail(fmt::format("\"{}\" must be a number.", what));
}

ExpressionJsonReader ExpressionJsonReader::object(const char* key) const
{
    const Json& value = member(key);
    if (!value.is_object())
        fail(fmt::format("\"{}\" must be an object.", key));
    // The nested object belongs to the same expression, so it keeps the kind for error messages
    // and the depth; only expression() goes one level down.
    return ExpressionJsonReader(value, m_kind, m_library, m_depth);
}

RuntimeNodeID ExpressionJsonReader::nodeID(const char* key) const
{
    const NodeID id = NodeID::fromString(string(key));
    // An empty ID is a valid way to name no node and yields a null one. Only an ID that is not
    // empty must be found in the library.
    if (id.empty())
        return RuntimeNodeID();
    const RuntimeNodeID node = m_library.getRuntimeNodeID(id);
    if (!node)
        fail(fmt::format("it refers to the node {}, which the library does not hold.", id));
    return node;
}

ExpressionRef ExpressionJsonReader::expression(const Json& json) const
{
    return readExpression(json, m_library, m_depth + 1);
}

} // namespace quillo
