#pragma once
// A set of members of one enumeration, one bit per member value: member v is
// bit v % 32 of word v / 32. The enumeration is described with
// BOOST_DESCRIBE_ENUM (or EnumSetTraits is specialised for it); its values
// must be non-negative.
#include "base/containers/RangeIterator.h"
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include "core/Assert.h"

namespace quillo {

// The largest member value and the members' bits of an enumeration.
template <class E>
struct EnumSetTraits {
    static_assert(boost::describe::has_describe_enumerators<E>::value,
                  "describe the enumeration with BOOST_DESCRIBE_ENUM or specialise EnumSetTraits");

    static constexpr std::uint64_t max = [] {
        std::uint64_t result = 0;
        boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto member) {
            static_assert(static_cast<std::underlying_type_t<E>>(decltype(member)::value) >= 0,
                          "enumeration values of an EnumSet must not be negative");
            result = std::max(result, static_cast<std::uint64_t>(decltype(member)::value));
        });
        return result;
    }();

    static constexpr bool isMember(std::uint64_t value)
    {
        bool found = false;
        boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto member) {
            found = found || static_cast<std::uint64_t>(decltype(member)::value) == value;
        });
        return found;
    }
};

template <class E>
class EnumSet {
public:
    static constexpr std::uint64_t maxValue = EnumSetTraits<E>::max;
    static constexpr std::size_t wordCount = static_cast<std::size_t>(maxValue / 32 + 1);
    using Words = std::array<std::uint32_t, wordCount>;

    // Members held in ascending order, over a copy of the words taken when
    // the range was made.
    class Range : public IterableRange<Range, E> {
    public:
        explicit Range(const Words& words) : m_words(words), m_position(nextFrom(words, 0)) {}

        bool empty() const { return m_position > maxValue; }
        E front() const
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            return static_cast<E>(m_position);
        }
        void popFront()
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            m_position = nextFrom(m_words, m_position + 1);
        }


    private:
        Words m_words;
        std::uint64_t m_position;
    };

    // Reads and writes one member, like a named flag.
    class Member {
    public:
        Member(EnumSet& set, E value) : m_set(set), m_value(value) {}
        operator bool() const { return m_set.contains(m_value); }
        bool operator=(bool present)
        {
            if (present)
                m_set.insert(m_value);
            else
                m_set.remove(m_value);
            return present;
        }

    private:
        EnumSet& m_set;
        E m_value;
    };

    EnumSet() = default;
    EnumSet(std::initializer_list<E> values)
    {
        for (E value : values)
            insert(value);
    }

    EnumSet& insert(E value)
    {
        const std::uint64_t v = checkedValue(value);
        m_bits[v / 32] |= bit(v);
        return *this;
    }

    EnumSet& remove(E value)
    {
        const std::uint64_t v = checkedValue(value);
        m_bits[v / 32] &= ~bit(v);
        return *this;
    }

    bool contains(E value) const
    {
        const auto v = toValue(value);
        return v <= maxValue && (m_bits[v / 32] & bit(v)) != 0;
    }

    Member operator[](E value) { return Member(*this, value); }
    bool operator[](E value) const { return contains(value); }

    void clear() { m_bits.fill(0); }
    bool empty() const
    {
        return std::all_of(m_bits.begin(), m_bits.end(), [](std::uint32_t w) { return w == 0; });
    }
    EnumSet dup() const { return *this; }

    bool operator==(const EnumSet& other) const = default;
    // Holds exactly this member.
    bool operator==(E value) const { return *this == EnumSet{value}; }

    Range byValue() const { return Range(m_bits); }

    // Visits the members in ascending order; a non-zero result stops the walk
    // and is returned.
    template <class F>
    int forEach(F&& visitor) const
    {
        for (std::uint64_t v = nextFrom(m_bits, 0); v <= maxValue; v = nextFrom(m_bits, v + 1))
            if (int result = visitor(static_cast<E>(v)))
                return result;
        return 0;
    }

    // Visits the members in descending order, with the same rules as forEach.
    template <class F>
    int forEachReverse(F&& visitor) const
    {
        for (std::uint64_t v = maxValue + 1; v-- > 0;)
            if ((m_bits[v / 32] & bit(v)) != 0)
                if (int result = visitor(static_cast<E>(v)))
                    return result;
        return 0;
    }

    std::vector<E> toArray() const
    {
        std::vector<E> result;
        for (std::uint64_t v = nextFrom(m_bits, 0); v <= maxValue; v = nextFrom(m_bits, v + 1))
            result.push_back(static_cast<E>(v));
        return result;
    }

    // The serialised form: the members held, ascending.
    std::vector<E> toRepresentation() const { return toArray(); }
    template <class Values>
    static EnumSet fromRepresentation(const Values& values)
    {
        EnumSet result;
        for (E value : values)
            result.insert(value);
        return result;
    }

    // Bit v is set for every member v held.
    template <std::unsigned_integral UInt = std::uint64_t>
    UInt toBitfield() const
    {
        static_assert(maxValue < sizeof(UInt) * CHAR_BIT, "bit field too narrow for this enumeration");
        UInt result = 0;
        for (std::uint64_t v = nextFrom(m_bits, 0); v <= maxValue; v = nextFrom(m_bits, v + 1))
            result |= UInt(1) << v;
        return result;
    }

    // The members whose bits are set; other bits are dropped.
    template <std::unsigned_integral UInt = std::uint64_t>
    static EnumSet fromBitfield(UInt bits)
    {
        EnumSet result;
        for (std::uint64_t v = 0; v <= maxValue && v < sizeof(UInt) * CHAR_BIT; ++v)
            if (((bits >> v) & 1u) != 0 && EnumSetTraits<E>::isMember(v))
                result.m_bits[v / 32] |= bit(v);
        return result;
    }

private:
    static std::uint64_t toValue(E value)
    {
        return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<std::underlying_type_t<E>>>(value));
    }

    static std::uint64_t checkedValue(E value)
    {
        const auto v = toValue(value);
        QUILLO_ASSERT(v <= maxValue, "Enum value out of range.");
        return v;
    }

    static constexpr std::uint32_t bit(std::uint64_t v) { return std::uint32_t(1) << (v % 32); }

    // The lowest member value at or above `from` that is held, or past the
    // largest member when there is none.
    static std::uint64_t nextFrom(const Words& words, std::uint64_t from)
    {
        while (from <= maxValue) {
            const std::uint32_t rest = words[from / 32] >> (from % 32);
            if (rest != 0)
                return from + static_cast<std::uint64_t>(std::countr_zero(rest));
            from = (from / 32 + 1) * 32;
        }
        return maxValue + 1;
    }

    Words m_bits{};
};

// A set of the given members.
template <class E, class... Es>
    requires(std::same_as<E, Es> && ...)
EnumSet<E> enumSet(E first, Es... rest)
{
    return EnumSet<E>{first, rest...};
}

} // namespace quillo
