#pragma once
// The neutral value of one serialised node field: a kind and its payload.
// Array payloads are immutable and shared between copies.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "librarybase/node/DateTime.h"
#include "librarybase/node/LocalDateTime.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/node/Text.h"
#include "librarybase/serialize/SharedArray.h"

namespace quillo {

using NodeIDPair = std::pair<NodeID, NodeID>;

class SerializedValue {
public:
    enum class Kind : std::int32_t {
        null_ = 0,
        boolean = 1,
        integer = 2,
        floating = 3,
        text = 4,
        bytes = 5,
        time = 6,
        dateTime = 7,
        node = 8,
        nodeList = 9,
        nodePairList = 10,
        stringList = 11,
    };
    static constexpr int kindCount = 12;

    using Bytes = SharedArray<std::uint8_t>;
    using NodeList = SharedArray<NodeID>;
    using NodePairList = SharedArray<NodeIDPair>;
    using StringList = SharedArray<Text>;
    // Alternatives in the order of the kinds.
    using Payload = std::variant<std::monostate, bool, std::int64_t, double, Text, Bytes, LocalDateTime, DateTime,
                                 NodeID, NodeList, NodePairList, StringList>;

    SerializedValue() noexcept = default;
    SerializedValue(bool value) noexcept : m_payload(value) {}
    SerializedValue(std::int64_t value) noexcept : m_payload(value) {}
    SerializedValue(double value) noexcept : m_payload(value) {}
    SerializedValue(Text value) noexcept : m_payload(std::move(value)) {}
    SerializedValue(std::string_view value) : m_payload(Text(value)) {}
    SerializedValue(const char* value) : m_payload(Text(value)) {}
    SerializedValue(const std::string& value) : m_payload(Text(value)) {}
    SerializedValue(Bytes value) noexcept : m_payload(std::move(value)) {}
    SerializedValue(const LocalDateTime& value) noexcept : m_payload(value) {}
    SerializedValue(const DateTime& value) noexcept : m_payload(value) {}
    SerializedValue(const NodeID& value) noexcept : m_payload(value) {}
    SerializedValue(NodeList value) noexcept : m_payload(std::move(value)) {}
    SerializedValue(NodePairList value) noexcept : m_payload(std::move(value)) {}
    SerializedValue(StringList value) noexcept : m_payload(std::move(value)) {}
    SerializedValue(const std::vector<NodeID>& value) : m_payload(NodeList(value)) {}
    SerializedValue(const std::vector<NodeIDPair>& value) : m_payload(NodePairList(value)) {}
    SerializedValue(const std::vector<Text>& value) : m_payload(StringList(value)) {}
    SerializedValue(const std::vector<std::uint8_t>& value) : m_payload(Bytes(value)) {}
    // Narrower integers are widened by the caller; these catch accidental
    // conversions to bool or double.
    SerializedValue(int) = delete;
    SerializedValue(unsigned) = delete;
    SerializedValue(std::uint64_t) = delete;
    SerializedValue(float) = delete;

    static SerializedValue null_() noexcept { return {}; }

    Kind kind() const noexcept { return static_cast<Kind>(m_payload.index()); }
    bool isNull() const noexcept { return kind() == Kind::null_; }
    const Payload& payload() const noexcept { return m_payload; }

    // The payload of the value's own kind; any other type throws.
    template <class T>
    const T& get() const
    {
        if (const T* value = std::get_if<T>(&m_payload))
            return *value;
        throwWrongKind(kindOf<T>());
    }

    // {kind name: payload}.
    nlohmann::json toJson() const;
    // The inverse of toJson. Throws "Expected JSON object.", "Missing
    // SerializedValue key/value pair.", "Invalid SerializedValue kind: <key>"
    // or an error naming the payload's expected form.
    static SerializedValue fromJson(const nlohmann::json& json);
    static SerializedValue fromJson(const nlohmann::ordered_json& json);

    // Diagnostics only: the compact JSON form.
    std::string toString() const;

    std::size_t toHash() const noexcept;

    // Same kind and equal payloads; doubles compare as doubles (NaN is
    // unequal to itself, 0.0 equals -0.0).
    friend bool operator==(const SerializedValue& a, const SerializedValue& b);

    template <class T>
    static constexpr Kind kindOf()
    {
        return static_cast<Kind>(indexOf<T>(std::make_index_sequence<kindCount>()));
    }

private:
    template <class T, std::size_t... I>
    static constexpr std::size_t indexOf(std::index_sequence<I...>)
    {
        std::size_t index = kindCount;
        ((std::is_same_v<T, std::variant_alternative_t<I, Payload>> ? (index = I) : 0), ...);
        return index;
    }

    [[noreturn]] void throwWrongKind(Kind expected) const;

    Payload m_payload;
};

// "YYYY-MM-DDTHH:MM:SS" (a year of at least four digits, signed when
// negative or beyond four digits) as DateTime::toString writes it; throws for
// any other text and for dates that do not exist.
DateTime parseDateTimeText(std::string_view text);

// The name of a kind ("null_", "boolean", ...), the key of its JSON form.
std::string_view kindName(SerializedValue::Kind kind);
// Throws "SerializedValue <kind>: expected <expected>." for a payload of the wrong form.
[[noreturn]] void throwPayload(SerializedValue::Kind kind, std::string_view expected);

} // namespace quillo

template <>
struct std::hash<quillo::SerializedValue> {
    std::size_t operator()(const quillo::SerializedValue& value) const noexcept { return value.toHash(); }
};
