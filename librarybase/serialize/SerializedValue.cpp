/*
 * Converts a SerializedValue to and from its JSON object, and supplies its hash, equality and kind
 * names. Reading goes through readValue, a template instantiated for both the sorted and the
 * insertion-ordered nlohmann types, which turns the key into a Kind and checks the payload with
 * the helpers above it. Writing visits the variant and files the result under the name of the
 * active alternative. Both directions share one name table, so the names, the Kind values and the
 * variant's alternatives must stay in the same order. A failed check throws, so no partly read
 * value is returned.
 */
#include "librarybase/serialize/SerializedValue.h"

#include <array>
#include <charconv>
#include <functional>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/hash/HashCombine.h"

namespace quillo {

namespace {

// Indexed by the numeric Kind and also searched by name when reading, so an entry's position is
// its meaning. These strings are the JSON keys: changing one makes values written under the old
// name unreadable. A kind added without a name leaves an empty entry at the end and still
// compiles.
constexpr std::array<std::string_view, SerializedValue::kindCount> kindNames = {
    "null_", "boolean", "integer", "floating", "text", "bytes",
    "time",  "dateTime", "node",   "nodeList", "nodePairList", "stringList",
};

} // namespace

DateTime parseDateTimeText(std::string_view text)
{
    // Declared to return DateTime only so that callers can write "return fail();"; it always
    // throws. The quoted text is cut to 40 characters to bound the message.
    const auto fail = [&]() -> DateTime {
        throw std::runtime_error(fmt::format("Invalid date-time text: \"{}\".", text.substr(0, 40)));
    };
    std::size_t position = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        position = 1;
    }
    // The search starts after the sign, so the minus of a negative year is not taken for the dash
    // that ends the year. Four or five digits are allowed, which also keeps the sum below well
    // inside an int.
    const std::size_t yearEnd = text.find('-', position);
    if (yearEnd == std::string_view::npos || yearEnd - position < 4 || yearEnd - position > 5)
        return fail();
    int year = 0;
    for (std::size_t i = position; i < yearEnd; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return fail();
        year = year * 10 + (text[i] - '0');
    }
    if (negative)
        year = -year;
    const std::string_view rest = text.substr(yearEnd);
    // "-MM-DDTHH:MM:SS"
    static constexpr std::string_view shape = "-00-00T00:00:00";
    // An exact length rules out fractions and zone suffixes: the tail "-03-05T06:07:08" has 15
    // characters, and adding "Z" makes 16.
    if (rest.size() != shape.size())
        return fail();
    std::array<int, 5> parts{};
    // A '0' in the shape stands for any digit; other characters must match exactly. The part index
    // advances when the next shape character is not '0', so "-03-05T06:07:08" yields 3, 5, 6, 7,
    // 8. After the last digit it stays at 4, within the array.
    for (std::size_t i = 0, part = 0; i < shape.size(); ++i) {
        if (shape[i] == '0') {
            if (rest[i] < '0' || rest[i] > '9')
                return fail();
            parts[part] = parts[part] * 10 + (rest[i] - '0');
            if (i + 1 < shape.size() && shape[i + 1] != '0')
                ++part;
        } else if (rest[i] != shape[i]) {
            return fail();
        }
    }
    // Must come before the cast to 16 bits, where a five-digit year such as 40000 would wrap to
    // -25536.
    if (year < -32768 || year > 32767)
        return fail();
    DateTime value{static_cast<std::int16_t>(year), static_cast<std::uint8_t>(parts[0]),
                   static_cast<std::uint8_t>(parts[1]), static_cast<std::uint8_t>(parts[2]),
                   static_cast<std::uint8_t>(parts[3]), static_cast<std::uint8_t>(parts[4])};
    if (!value.valid())
        return fail();
    return value;
}

namespace {

template <class J>
std::int64_t readInteger(const J& json, SerializedValue::Kind kind)
{
    // nlohmann reports unsigned numbers as integers too, so they are excluded here and
    // range-checked below. Parsed non-negative numbers are stored as unsigned, so a plain 5 takes
    // the second branch. Values above INT64_MAX, and floating numbers such as 1.0, reach the
    // throw.
    if (json.is_number_integer() && !json.is_number_unsigned())
        return json.template get<std::int64_t>();
    if (json.is_number_unsigned()) {
        const auto value = json.template get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(value);
    }
    throwPayload(kind, "a 64-bit integer");
}

template <class J>
const std::string& readString(const J& json, SerializedValue::Kind kind)
{
    if (!json.is_string())
        throwPayload(kind, "a string");
    return json.template get_ref<const std::string&>();
}

// J and T are named by the caller and F is deduced. An exception from readItem abandons the whole
// array.
template <class J, class T, class F>
SharedArray<T> readArray(const J& json, SerializedValue::Kind kind, F&& readItem)
{
    if (!json.is_array())
        throwPayload(kind, "an array");
    std::vector<T> items;
    items.reserve(json.size());
    for (const auto& item : json)
        items.push_back(readItem(item));
    return SharedArray<T>(std::move(items));
}

template <class J>
SerializedValue readValue(const J& json)
{
    using Kind = SerializedValue::Kind;
    if (!json.is_object())
        throw std::runtime_error("Expected JSON object.");
    if (json.empty())
        throw std::runtime_error("Missing SerializedValue key/value pair.");
    // Only the first member is read; others are ignored. "First" means smallest key for
    // nlohmann::json and earliest inserted for ordered_json.
    const auto pair = json.begin();
    const std::string& key = pair.key();
    const J& payload = pair.value();
    std::size_t index = 0;
    while (index < kindNames.size() && kindNames[index] != key)
        ++index;
    if (index == kindNames.size())
        throw std::runtime_error("Invalid SerializedValue kind: " + key);
    const auto kind = static_cast<Kind>(index);
    switch (kind) {
    // The payload is not inspected, so whatever stands beside this key gives the null value.
    case Kind::null_:
        return {};
    case Kind::boolean:
        if (!payload.is_boolean())
            throwPayload(kind, "true or false");
        return SerializedValue(payload.template get<bool>());
    case Kind::integer:
        return SerializedValue(readInteger(payload, kind));
    case Kind::floating:
        // Integers are accepted as well: 3 is read as 3.0.
        if (!payload.is_number())
            throwPayload(kind, "a number");
        return SerializedValue(payload.template get<double>());
    case Kind::text:
        return SerializedValue(Text(readString(payload, kind)));
    case Kind::bytes:
        return SerializedValue(readArray<J, std::uint8_t>(payload, kind, [&](const J& item) {
            // Read as 64 bits first so that 256 or -1 is rejected rather than truncated to a byte.
            const std::int64_t byte = readInteger(item, kind);
            if (byte < 0 || byte > 255)
                throwPayload(kind, "integers from 0 to 255");
            return static_cast<std::uint8_t>(byte);
        }));
    case Kind::time:
        return SerializedValue(LocalDateTime::fromJson(payload));
    case Kind::dateTime:
        return SerializedValue(parseDateTimeText(readString(payload, kind)));
    case Kind::node:
        return SerializedValue(NodeID::fromString(readString(payload, kind)));
    case Kind::nodeList:
        return SerializedValue(readArray<J, NodeID>(
            payload, kind, [&](const J& item) { return NodeID::fromString(readString(item, kind)); }));
    case Kind::nodePairList:
        return SerializedValue(readArray<J, NodeIDPair>(payload, kind, [&](const J& item) {
            if (!item.is_array() || item.size() != 2)
                throwPayload(kind, "pairs of two node IDs");
            return NodeIDPair(NodeID::fromString(readString(item[0], kind)),
                              NodeID::fromString(readString(item[1], kind)));
        }));
    case Kind::stringList:
        return SerializedValue(
            readArray<J, Text>(payload, kind, [&](const J& item) { return Text(readString(item, kind)); }));
    }
    // Every kind returns inside the switch; this closes the function for a Kind value outside the
    // enumerators.
    throw std::runtime_error("Invalid SerializedValue kind: " + key);
}

struct HashVisitor {
    std::size_t operator()(std::monostate) const { return 0; }
    std::size_t operator()(bool value) const { return value ? 1 : 2; }
    std::size_t operator()(std::int64_t value) const { return std::hash<std::int64_t>{}(value); }
    // 0.0 and -0.0 compare equal, so both are hashed as 0.0 to keep equal values on equal hashes.
    std::size_t operator()(double value) const { return std::hash<double>{}(value == 0.0 ? 0.0 : value); }
    std::size_t operator()(const Text& value) const { return std::hash<std::string_view>{}(value.view()); }
    std::size_t operator()(const LocalDateTime& value) const
    {
        return combineHash(std::hash<std::int64_t>{}(value.stdTime), std::hash<std::int64_t>{}(value.utcOffset));
    }
    std::size_t operator()(const DateTime& value) const
    {
        // Each field gets its own bits, so different date-times pack to different words:
        // 2024-03-05T06:07:08 becomes 0x07E80305060708. The year passes through 16 unsigned bits,
        // making -1 0xFFFF rather than a sign-extended value.
        return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(static_cast<std::uint16_t>(value.year)) << 40
                                          | std::uint64_t{value.month} << 32 | std::uint64_t{value.day} << 24
                                          | std::uint64_t{value.hour} << 16 | std::uint64_t{value.minute} << 8
                                          | value.second);
    }
    std::size_t operator()(const NodeID& value) const { return static_cast<std::size_t>(value.toHash()); }
    std::size_t operator()(const NodeIDPair& value) const { return combineHash((*this)(value.first), (*this)(value.second)); }
    // Needed for the elements of Bytes: without an exact match, a byte would convert equally well
    // to bool, int64 or double and the call would be ambiguous.
    std::size_t operator()(std::uint8_t value) const { return value; }
    template <class T>
    std::size_t operator()(const SharedArray<T>& items) const
    {
        // Starting from the length gives an empty array the hash 0, the same as null; toHash tells
        // them apart by mixing in the kind.
        std::size_t seed = items.size();
        for (const T& item : items)
            seed = combineHash(seed, (*this)(item));
        return seed;
    }
};

} // namespace

void throwPayload(SerializedValue::Kind kind, std::string_view expected)
{
    throw std::runtime_error(fmt::format("SerializedValue {}: expected {}.", kindName(kind), expected));
}

std::string_view kindName(SerializedValue::Kind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    // A variant left without a value has index npos, which becomes Kind -1 and then a huge index
    // here, so it is named "unknown" instead of reading past the table.
    return index < kindNames.size() ? kindNames[index] : std::string_view("unknown");
}

void SerializedValue::throwWrongKind(Kind expected) const
{
    throw std::runtime_error(
        fmt::format("Expected a SerializedValue of kind {}, found {}.", kindName(expected), kindName(kind())));
}

nlohmann::json SerializedValue::toJson() const
{
    nlohmann::json payload = std::visit(
        [](const auto& value) -> nlohmann::json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, Text>) {
                return value.str();
            } else if constexpr (std::is_same_v<T, LocalDateTime>) {
                return value.toJson();
            } else if constexpr (std::is_same_v<T, DateTime>) {
                return value.toString();
            } else if constexpr (std::is_same_v<T, NodeID>) {
                return value.toString();
            } else if constexpr (std::is_same_v<T, Bytes>) {
                nlohmann::json out = nlohmann::json::array();
                for (std::uint8_t byte : value)
                    out.push_back(byte);
                return out;
            } else if constexpr (std::is_same_v<T, NodeList>) {
                nlohmann::json out = nlohmann::json::array();
                for (const NodeID& id : value)
                    out.push_back(id.toString());
                return out;
            } else if constexpr (std::is_same_v<T, NodePairList>) {
                nlohmann::json out = nlohmann::json::array();
                for (const NodeIDPair& pair : value)
                    out.push_back(nlohmann::json::array({pair.first.toString(), pair.second.toString()}));
                return out;
            } else if constexpr (std::is_same_v<T, StringList>) {
                nlohmann::json out = nlohmann::json::array();
                for (const Text& text : value)
                    out.push_back(text.str());
                return out;
            } else {
                // Reached by bool, int64 and double, which nlohmann stores directly.
                return value;
            }
        },
        m_payload);
    nlohmann::json out = nlohmann::json::object();
    out[std::string(kindName(kind()))] = std::move(payload);
    return out;
}

SerializedValue SerializedValue::fromJson(const nlohmann::json& json) { return readValue(json); }

SerializedValue SerializedValue::fromJson(const nlohmann::ordered_json& json) { return readValue(json); }

// dump writes NaN and infinities as null, and throws if a string is not valid UTF-8.
std::string SerializedValue::toString() const { return toJson().dump(); }

std::size_t SerializedValue::toHash() const noexcept
{
    // The alternative's index is mixed in because payload hashes overlap between kinds: true, for
    // one, hashes to 1 in the visitor, and empty arrays of every element type hash to 0.
    return combineHash(m_payload.index(), std::visit(HashVisitor{}, m_payload));
}

bool operator==(const SerializedValue& a, const SerializedValue& b)
{
    // variant equality: same alternative and equal payloads; double uses ==.
    return a.m_payload == b.m_payload;
}

} // namespace quillo
