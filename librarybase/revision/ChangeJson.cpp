/*
 * Converts edit scripts, and the value, node and tree changes built on them, to JSON and back.
 * Writers and readers mirror each other level by level: changed node, node diff, value diff,
 * change list, run, item. Where a value is one of several alternatives, it is written as an object
 * whose single key names the alternative, and the reader picks its branch by that key. Readers
 * check the JSON type before converting and throw std::runtime_error on a wrong shape, so a caller
 * gets a complete result or none.
 */
#include "librarybase/revision/ChangeJson.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "librarybase/serialize/SerializedNodeWire.h"

namespace quillo {

namespace {

using nlohmann::json;

// Field and key are separate because they can differ: the member version_ is read from the key
// "version", and the message names both.
[[noreturn]] void throwMissing(std::string_view field, std::string_view type, std::string_view key)
{
    throw std::runtime_error(
        fmt::format("Missing non-optional field '{}' of type '{}' (no key \"{}\" in the object).", field, type, key));
}

// The JSON library calls integers and fractions alike "number", so a version of 1.5 reads
// "expected an integer, got number".
[[noreturn]] void throwType(std::string_view what, std::string_view expected, const json& value)
{
    throw std::runtime_error(fmt::format("{}: expected {}, got {}.", what, expected, value.type_name()));
}

// A string, or an array of strings joined in order.
std::string readString(const json& value, std::string_view what)
{
    if (value.is_string())
        return value.get<std::string>();
    // ["ab", "cd"] reads as "abcd" and [] as the empty string. Nested arrays are refused. The
    // writers here emit plain strings only.
    if (value.is_array()) {
        std::string joined;
        for (const json& part : value) {
            if (!part.is_string())
                throwType(what, "a string", part);
            joined += part.get_ref<const std::string&>();
        }
        return joined;
    }
    throwType(what, "a string", value);
}

json itemToJson(const NodeID& item) { return item.toString(); }
json itemToJson(const NodeIDPair& item) { return json::array({item.first.toString(), item.second.toString()}); }
json itemToJson(const Text& item) { return item.view(); }

// Has no general body: each item type supplies a specialisation, which must be declared before its
// first use. The NodeID one therefore precedes the pair reader that calls it.
template <class T>
T itemFromJson(const json& value);

template <>
NodeID itemFromJson<NodeID>(const json& value)
{
    return NodeID::fromString(readString(value, "Node ID"));
}

template <>
NodeIDPair itemFromJson<NodeIDPair>(const json& value)
{
    if (!value.is_array())
        throwType("Node ID pair", "an array", value);
    // An empty array stands for the default pair. The writer does not use this short form: it puts
    // out two strings even for empty ids.
    if (value.empty())
        return {};
    if (value.size() != 2)
        throw std::runtime_error(fmt::format("Node ID pair: expected two IDs, got {}.", value.size()));
    return {itemFromJson<NodeID>(value[0]), itemFromJson<NodeID>(value[1])};
}

template <>
Text itemFromJson<Text>(const json& value)
{
    return Text(readString(value, "String item"));
}

ChangeKind changeKindFromText(const std::string& text)
{
    // Compares with the names the writer uses, so the two directions cannot drift apart. The match
    // is exact, and "invalid" is refused because only the three real kinds are tried.
    for (ChangeKind kind : {ChangeKind::insert, ChangeKind::remove, ChangeKind::match})
        if (changeKindName(kind) == text)
            return kind;
    throw std::runtime_error(fmt::format("Invalid change kind: {}", text));
}

// The result refers into the object, which must outlive it. Callers check is_object first, because
// find on any other JSON type just reports nothing found, and the error would then blame a missing
// key.
const json& member(const json& object, const char* key, std::string_view field, std::string_view type)
{
    const auto found = object.find(key);
    if (found == object.end())
        throwMissing(field, type, key);
    return *found;
}

NodeDiffField nodeDiffFieldFromJson(const json& value)
{
    if (!value.is_object())
        throw std::runtime_error(fmt::format("Expected JSON object, got {}", value.type_name()));
    // Both keys are looked up before either value is converted, so a missing "value" is reported
    // ahead of a malformed name.
    const json& name = member(value, "name", "name", "NodeDiffField");
    const json& diff = member(value, "value", "value", "NodeDiffField");
    return {Text(readString(name, "NodeDiffField.name")), valueDiffFromJson(diff)};
}

} // namespace

template <class T>
json changeToJson(const Change<T>& change)
{
    json out = json::object();
    out["kind"] = changeKindName(change.kind());
    // A run is written with items or with a count, never both: {"kind":"match","length":12}, or
    // "string" holding an array, for ids too. A run whose items were all dropped becomes length 0,
    // and reads back equal to it.
    if (change.hasItems()) {
        json items = json::array();
        for (const T& item : change.items())
            items.push_back(itemToJson(item));
        out["string"] = std::move(items);
    } else {
        out["length"] = change.length();
    }
    return out;
}

template <class T>
Change<T> changeFromJson(const json& value)
{
    if (!value.is_object())
        throwType("Change", "an object", value);
    const auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string())
        throw std::runtime_error("Change: \"kind\" must be a string.");
    const ChangeKind changeKind = changeKindFromText(kind->get<std::string>());
    // "string" takes precedence: when it is present, "length" is not looked at. An empty array is
    // accepted and gives a run covering nothing.
    if (const auto items = value.find("string"); items != value.end()) {
        if (!items->is_array())
            throwType("Change.string", "an array", *items);
        std::vector<T> read;
        read.reserve(items->size());
        for (const json& item : *items)
            read.push_back(itemFromJson<T>(item));
        return Change<T>::withItems(changeKind, std::move(read));
    }
    const auto length = value.find("length");
    // The test is on how the number is stored, so 3.0 is refused although its value is whole.
    if (length == value.end() || !length->is_number_integer())
        throw std::runtime_error("Change: \"length\" must be an integer.");
    // Must come before the signed reads below: 9223372036854775808 is one above INT64_MAX and
    // would turn negative when read as a signed value, giving the wrong error.
    if (length->is_number_unsigned() && length->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        throw std::runtime_error("Change: \"length\" is out of range.");
    if (length->get<std::int64_t>() < 0)
        throw std::runtime_error("Change: \"length\" is negative.");
    // Zero is allowed, and so is an insert given by count alone, which Change::insert does not
    // offer.
    return Change<T>::withLength(changeKind, length->get<std::int64_t>());
}

template <class T>
json changeListToJson(const ChangeList<T>& changes)
{
    json out = json::array();
    for (const Change<T>& change : changes)
        out.push_back(changeToJson(change));
    return out;
}

template <class T>
ChangeList<T> changeListFromJson(const json& value)
{
    if (!value.is_array())
        throw std::runtime_error(fmt::format("Expected JSON array, got {}", value.type_name()));
    ChangeList<T> changes;
    changes.reserve(value.size());
    // Order is kept, since a script is applied run by run. One bad run throws and discards the
    // whole list.
    for (const json& item : value)
        changes.push_back(changeFromJson<T>(item));
    return changes;
}

json valueDiffToJson(const ValueDiff& diff)
{
    // The payload's type selects the form: null for no payload, the value's own JSON, or a change
    // list for each of the three item types. The variable is initialised with = because braces
    // could wrap the payload in a one-element array.
    json payload = std::visit(
        [](const auto& p) -> json {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, std::monostate>)
                return nullptr;
            else if constexpr (std::is_same_v<P, SerializedValue>)
                return p.toJson();
            else
                return changeListToJson(p);
        },
        diff.payload());
    json out = json::object();
    out[std::string(valueDiffKindName(diff.kind()))] = std::move(payload);
    return out;
}

ValueDiff valueDiffFromJson(const json& value)
{
    if (!value.is_object())
        throw std::runtime_error("Expected JSON object.");
    if (value.empty())
        throw std::runtime_error("Missing ValueDiff key/value pair.");
    // Only the first entry is considered, and the library's default object keeps its keys sorted,
    // so first means lowest key and not first in the source text.
    const auto entry = value.begin();
    const std::string& key = entry.key();
    // The value beside this key is ignored. The writer puts null there.
    if (key == "unchanged")
        return {};
    if (key == "newValue")
        return ValueDiff(SerializedValue::fromJson(entry.value()));
    if (key == "nodeListChanges")
        return ValueDiff(changeListFromJson<NodeID>(entry.value()));
    if (key == "nodePairListChanges")
        return ValueDiff(changeListFromJson<NodeIDPair>(entry.value()));
    if (key == "stringListChanges")
        return ValueDiff(changeListFromJson<Text>(entry.value()));
    throw std::runtime_error("Invalid ValueDiff kind: " + key);
}

json nodeDiffToJson(const NodeDiff& diff)
{
    json fields = json::array();
    // The braces yield an object, not an array, because every inner list is a pair starting with a
    // string. Fields go into an array, which keeps their order.
    for (const NodeDiffField& field : diff.fields)
        fields.push_back(json{{"name", field.name.view()}, {"value", valueDiffToJson(field.value)}});
    json removed = json::array();
    for (const Text& name : diff.removedFields)
        removed.push_back(name.view());
    json out = json::object();
    out["type"] = diff.type.view();
    out["version"] = diff.version_;
    out["id"] = diff.id.toString();
    out["fields"] = std::move(fields);
    out["removedFields"] = std::move(removed);
    return out;
}

NodeDiff nodeDiffFromJson(const json& value)
{
    if (!value.is_object())
        throw std::runtime_error(fmt::format("Expected JSON object, got {}", value.type_name()));
    constexpr std::string_view type = "NodeDiff";
    // All five keys are required, even when a list is empty, and are fetched before any
    // conversion. A missing key is thus reported before a wrong type, and additional keys are
    // ignored.
    const json& typeName = member(value, "type", "type", type);
    const json& version = member(value, "version", "version_", type);
    const json& id = member(value, "id", "id", type);
    const json& fields = member(value, "fields", "fields", type);
    const json& removed = member(value, "removedFields", "removedFields", type);
    NodeDiff diff;
    diff.type = Text(readString(typeName, "NodeDiff.type"));
    if (!version.is_number_integer())
        throwType("NodeDiff.version", "an integer", version);
    // Unsigned and signed storage are tested separately, since a huge unsigned number could wrap
    // into range if read as signed. 2147483647 passes, 2147483648 is refused, and -2147483648
    // passes through the signed branch. After this the narrowing cast cannot change the value.
    if (version.is_number_unsigned() ? version.get<std::uint64_t>() > INT32_MAX
                                     : !std::in_range<std::int32_t>(version.get<std::int64_t>()))
        throw std::runtime_error("NodeDiff.version: out of range.");
    diff.version_ = static_cast<std::int32_t>(version.get<std::int64_t>());
    diff.id = NodeID::fromString(readString(id, "NodeDiff.id"));
    if (!fields.is_array())
        throwType("NodeDiff.fields", "an array", fields);
    for (const json& field : fields)
        diff.fields.push_back(nodeDiffFieldFromJson(field));
    if (!removed.is_array())
        throwType("NodeDiff.removedFields", "an array", removed);
    for (const json& name : removed)
        diff.removedFields.emplace_back(readString(name, "NodeDiff.removedFields"));
    return diff;
}

json changedNodeToJson(const ChangedNode& change)
{
    json out = json::object();
    // A removed node is reduced to its id, an added one is written in full, and a modified one
    // carries only its diff.
    switch (change.kind()) {
    case ChangedNode::Kind::removed:
        out["removed"] = change.removed().toString();
        break;
    case ChangedNode::Kind::added:
        out["added"] = json(serializedNodeToJson(change.added()));
        break;
    case ChangedNode::Kind::modified:
        out["modified"] = nodeDiffToJson(change.modified());
        break;
    }
    return out;
}

ChangedNode changedNodeFromJson(const json& value)
{
    if (!value.is_object())
        throw std::runtime_error("Expected JSON object.");
    if (value.empty())
        throw std::runtime_error("Missing ChangedNode key/value pair.");
    // As with value diffs, the first key decides. The type handed to the constructor then sets the
    // kind: a full node means added, a bare id removed, a diff modified.
    const auto entry = value.begin();
    const std::string& key = entry.key();
    if (key == "added")
        return ChangedNode(serializedNodeFromJson(entry.value()));
    if (key == "removed")
        return ChangedNode(NodeID::fromString(readString(entry.value(), "ChangedNode.removed")));
    if (key == "modified")
        return ChangedNode(nodeDiffFromJson(entry.value()));
    throw std::runtime_error("Invalid ChangedNode kind: " + key);
}

// Emits the four run and list converters for one item type, because their bodies are in this file
// and other files can only link to them. A further type also needs an itemToJson overload and an
// itemFromJson specialisation.
#define QUILLO_CHANGE_JSON(T)                                                                                         \
    template json changeToJson(const Change<T>&);                                                                     \
    template Change<T> changeFromJson(const json&);                                                                    \
    template json changeListToJson(const ChangeList<T>&);                                                              \
    template ChangeList<T> changeListFromJson(const json&);
QUILLO_CHANGE_JSON(NodeID)
QUILLO_CHANGE_JSON(NodeIDPair)
QUILLO_CHANGE_JSON(Text)
#undef QUILLO_CHANGE_JSON

} // namespace quillo
