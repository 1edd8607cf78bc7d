#pragma once
// The two identities of a node: NodeID, the persistent 16-byte ULID written
// to catalogs and sent to peers, and RuntimeNodeID, the 64-bit in-process
// handle naming library, node type and slot.
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "filesystem/ULID.h"

namespace quillo {

struct NodeID {
    ULID id;

    constexpr NodeID() = default;
    explicit constexpr NodeID(const ULID& ulid) : id(ulid) {}

    // A fresh ID; within one millisecond on one thread each is the previous plus one.
    static NodeID generate() { return NodeID(ULID::generate()); }
    // Throws std::runtime_error for text that is no ULID ("ULID must have a
    // length of 26 characters." for a wrong length).
    static NodeID fromString(std::string_view text) { return NodeID(ULID::fromString(text)); }

    std::string toString() const { return id.toString(); }
    // All 16 bytes zero: no ID.
    bool empty() const { return id.isEmpty(); }
    std::uint64_t toHash() const { return id.toHash(); }

    friend bool operator==(const NodeID&, const NodeID&) = default;
    friend std::strong_ordering operator<=>(const NodeID& a, const NodeID& b) { return a.id <=> b.id; }
};

// Library key in bits 48-63, type index in bits 38-47, slot index in bits
// 0-37. All bits set is the null ID, which orders after every other; a key
// of all 16 bits set is no library's.
class RuntimeNodeID {
public:
    static constexpr std::uint64_t nullValue = ~std::uint64_t{0};
    static constexpr std::uint64_t maxLibrary = 0xFFFE;
    static constexpr std::uint64_t maxType = 1023;
    static constexpr unsigned libraryShift = 48;
    static constexpr unsigned typeShift = 38;
    // Slot indices lie below this value; all 38 bits set is no slot index.
    static constexpr std::uint64_t slotLimit = (std::uint64_t{1} << typeShift) - 1;
    static constexpr std::uint64_t hashMultiplier = 0x916AA5B8ADC7B213ull;

    constexpr RuntimeNodeID() = default;
    // Internal error when a part is out of range (library, then type, then slot).
    RuntimeNodeID(std::uint64_t library, std::uint64_t type, std::uint64_t node);

    static constexpr RuntimeNodeID fromInteger(std::uint64_t value)
    {
        RuntimeNodeID id;
        id.m_integer = value;
        return id;
    }

    constexpr std::uint16_t library() const
    {
        return isNull() ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(m_integer >> libraryShift);
    }
    constexpr std::uint16_t type() const
    {
        return isNull() ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>((m_integer >> typeShift) & maxType);
    }
    constexpr std::uint64_t node() const { return isNull() ? nullValue : (m_integer & slotLimit); }
    constexpr std::uint64_t asInteger() const { return m_integer; }

    constexpr bool isNull() const { return m_integer == nullValue; }
    constexpr explicit operator bool() const { return !isNull(); }

    constexpr std::uint64_t toHash() const { return m_integer * hashMultiplier; }
    // "(library:type:slot)" in decimal; the null ID gives its null parts.
    std::string toString() const;

    friend constexpr bool operator==(RuntimeNodeID, RuntimeNodeID) = default;
    friend constexpr std::strong_ordering operator<=>(RuntimeNodeID a, RuntimeNodeID b)
    {
        return a.m_integer <=> b.m_integer;
    }

private:
    std::uint64_t m_integer = nullValue;
};

} // namespace quillo

template <>
struct std::hash<quillo::NodeID> {
    std::size_t operator()(const quillo::NodeID& id) const noexcept { return static_cast<std::size_t>(id.toHash()); }
};

template <>
struct std::hash<quillo::RuntimeNodeID> {
    std::size_t operator()(quillo::RuntimeNodeID id) const noexcept { return static_cast<std::size_t>(id.toHash()); }
};

template <>
struct fmt::formatter<quillo::NodeID> : fmt::formatter<quillo::ULID> {
    template <class Context>
    auto format(const quillo::NodeID& id, Context& ctx) const
    {
        return fmt::formatter<quillo::ULID>::format(id.id, ctx);
    }
};

template <>
struct fmt::formatter<quillo::RuntimeNodeID> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(quillo::RuntimeNodeID id, Context& ctx) const
    {
        return fmt::format_to(ctx.out(), "({}:{}:{})", id.library(), id.type(), id.node());
    }
};
