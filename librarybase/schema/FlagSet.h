#pragma once
// A set of members of a flag enumeration whose members are bit masks, held
// as an unsigned integer of the field's stored width.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace quillo {

template <class E, std::unsigned_integral UInt>
    requires std::is_enum_v<E>
class FlagSet {
public:
    using Flag = E;
    using Bits = UInt;

    constexpr FlagSet() = default;
    constexpr FlagSet(E flag) : m_bits(maskOf(flag)) {}
    constexpr FlagSet(std::initializer_list<E> flags)
    {
        for (E flag : flags)
            m_bits |= maskOf(flag);
    }
    // Every bit is kept, also bits that name no member.
    static constexpr FlagSet fromBits(UInt bits)
    {
        FlagSet set;
        set.m_bits = bits;
        return set;
    }

    constexpr UInt bits() const { return m_bits; }
    constexpr bool empty() const { return m_bits == 0; }
    // Whether the member's bits are all set; false for a member of value 0.
    constexpr bool has(E flag) const { return maskOf(flag) != 0 && (m_bits & maskOf(flag)) == maskOf(flag); }

    constexpr void set(E flag, bool on)
    {
        m_bits = on ? UInt(m_bits | maskOf(flag)) : UInt(m_bits & UInt(~maskOf(flag)));
    }
    constexpr FlagSet with(E flag, bool on = true) const
    {
        FlagSet copy(*this);
        copy.set(flag, on);
        return copy;
    }

    friend constexpr bool operator==(const FlagSet&, const FlagSet&) = default;

private:
    static constexpr UInt maskOf(E flag) { return static_cast<UInt>(flag); }

    UInt m_bits = 0;
};

} // namespace quillo
