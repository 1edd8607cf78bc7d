#pragma once
// Conversions of node field values that hold no nodes into SerializedValues:
// enums by member name, flag sets as the names of their set members, byte
// arrays, unsigned and single-precision numbers, texts, paths, URLs, times,
// free JSON and export settings. They read only the value and never fail.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include "librarybase/node/DateTime.h"
#include "librarybase/node/LocalDateTime.h"
#include "librarybase/node/Text.h"
#include "librarybase/schema/FlagSet.h"
#include "librarybase/serialize/SerializedValue.h"

namespace quillo {

class URLNode;
class JsonString;
struct ExportSettings;

SerializedValue serializeValue(bool value);
// The same 64 bits read as a signed integer.
SerializedValue serializeValue(std::uint64_t value);
// Widened exactly to double precision.
SerializedValue serializeValue(float value);
// Texts and paths unchanged, also when empty.
SerializedValue serializeValue(const Text& value);
SerializedValue serializeValue(const LocalDateTime& value);
SerializedValue serializeValue(const DateTime& value);
// The URL text; null_ for the null handle.
SerializedValue serializeValue(const URLNode& value);
// The compact JSON text; "null" for a value that holds no JSON.
SerializedValue serializeValue(const JsonString& value);
// The record's JSON text.
SerializedValue serializeValue(const ExportSettings& value);

// A bytes value holding every byte, also when all are zero.
SerializedValue serializeBytes(std::span<const std::uint8_t> bytes);

template <std::size_t N>
SerializedValue serializeValue(const std::array<std::uint8_t, N>& value)
{
    return serializeBytes(value);
}

namespace detail {
// The decimal text of a value that names no member.
Text unnamedEnumText(long long value);

// The described members of E other than 0, with their names made once.
template <class E>
struct DescribedMembers {
    using List = boost::describe::describe_enumerators<E>;
    static constexpr std::size_t size = boost::mp11::mp_size<List>::value;
    struct Member {
        E value;
        Text name;
    };

    static const std::array<Member, size>& all()
    {
        static const std::array<Member, size> members = [] {
            std::array<Member, size> result{};
            std::size_t i = 0;
            boost::mp11::mp_for_each<List>([&](auto member) { result[i++] = Member{member.value, Text(member.name)}; });
            return result;
        }();
        return members;
    }
};
} // namespace detail

// The member's name as declared.
template <class E>
    requires std::is_enum_v<E>
SerializedValue serializeValue(E value)
{
    for (const auto& member : detail::DescribedMembers<E>::all())
        if (member.value == value)
            return SerializedValue(member.name);
    return SerializedValue(detail::unnamedEnumText(static_cast<long long>(value)));
}

// The names of the set members in declaration order; a member of value 0
// and bits that name no member are not written.
template <class E, class Bits>
SerializedValue serializeValue(const FlagSet<E, Bits>& flags)
{
    const auto& members = detail::DescribedMembers<E>::all();
    std::array<Text, detail::DescribedMembers<E>::size> names;
    std::size_t count = 0;
    for (const auto& member : members) {
        const auto mask = static_cast<Bits>(member.value);
        if (mask != 0 && (flags.bits() & mask) != 0)
            names[count++] = member.name;
    }
    return SerializedValue(SerializedValue::StringList(std::span<const Text>(names.data(), count)));
}

} // namespace quillo
