#pragma once
// How one field value changed: not at all, to a whole new value, or by an
// edit script of a list value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "librarybase/revision/Change.h"
#include "librarybase/serialize/SerializedValue.h"

namespace quillo {

class ValueDiff {
public:
    enum class Kind : std::int32_t {
        unchanged = 0,
        newValue = 1,
        nodeListChanges = 2,
        nodePairListChanges = 3,
        stringListChanges = 4,
    };
    using Payload = std::variant<std::monostate, SerializedValue, ChangeList<NodeID>, ChangeList<NodeIDPair>,
                                 ChangeList<Text>>;

    ValueDiff() = default;
    ValueDiff(SerializedValue value) : m_payload(std::move(value)) {}
    ValueDiff(ChangeList<NodeID> changes) : m_payload(std::move(changes)) {}
    ValueDiff(ChangeList<NodeIDPair> changes) : m_payload(std::move(changes)) {}
    ValueDiff(ChangeList<Text> changes) : m_payload(std::move(changes)) {}

    Kind kind() const noexcept { return static_cast<Kind>(m_payload.index()); }
    const Payload& payload() const noexcept { return m_payload; }
    // The new value; only for kind newValue.
    const SerializedValue& newValue() const { return std::get<SerializedValue>(m_payload); }
    // The change list of element type T, or nullptr for another kind.
    template <class T>
    const ChangeList<T>* changes() const noexcept
    {
        return std::get_if<ChangeList<T>>(&m_payload);
    }

    // "unchanged", or "(kind: payload)".
    std::string toString() const;
    std::size_t toHash() const noexcept;

    friend bool operator==(const ValueDiff&, const ValueDiff&) = default;

private:
    Payload m_payload;
};

std::string_view valueDiffKindName(ValueDiff::Kind kind);

} // namespace quillo
