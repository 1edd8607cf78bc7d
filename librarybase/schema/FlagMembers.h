#pragma once
// The named test and setter of every member of a flag enumeration
// (missing(), missing(bool), inTrash(), ...), mixed into the flag-field
// accessor. Self provides test(E) and set(E, bool).
//
// A flag enumeration is declared once, as a member list
//     #define QUILLO_FLAGS_FileFlag(X, E) X(E, hidden, 1) X(E, inTrash, 4)
// followed by QUILLO_FLAG_ENUM(FileFlag, std::uint16_t): that makes the
// enumeration (with the empty member "none"), its description, the FlagSet
// alias FileFlagSet and these accessors. QUILLO_FLAG_ENUM_WITHOUT_NONE
// leaves the empty member out.
#include <boost/describe/enum.hpp>

namespace quillo {

template <class Self, class E>
class FlagMemberAccessors;

} // namespace quillo

#define QUILLO_FLAG_ENUMERATOR(E, member, bit) member = bit,
#define QUILLO_FLAG_DESCRIPTOR(E, member, bit) BOOST_DESCRIBE_ENUM_ENTRY(E, member)
#define QUILLO_FLAG_MEMBER_ACCESSORS(E, member, bit)                                              \
    bool member() const { return static_cast<const Self&>(*this).test(E::member); }             \
    void member(bool value) const { static_cast<const Self&>(*this).set(E::member, value); }

#define QUILLO_FLAG_NONE(X, E) X(E, none, 0)
#define QUILLO_FLAG_NO_NONE(X, E)

// The enumeration E and its FlagSet alias need FlagSet.h where this expands.
#define QUILLO_FLAG_ENUM_PARTS(E, UInt, NONE)                                                                  \
    enum class E : UInt { NONE(QUILLO_FLAG_ENUMERATOR, E) QUILLO_FLAGS_##E(QUILLO_FLAG_ENUMERATOR, E) };       \
    BOOST_DESCRIBE_MAYBE_UNUSED BOOST_DESCRIBE_ENUM_BEGIN(E) NONE(QUILLO_FLAG_DESCRIPTOR, E)                   \
        QUILLO_FLAGS_##E(QUILLO_FLAG_DESCRIPTOR, E) BOOST_DESCRIBE_ENUM_END(E)                                 \
    using E##Set = FlagSet<E, UInt>;                                                                          \
    template <class Self>                                                                                     \
    class FlagMemberAccessors<Self, E> {                                                                      \
    public:                                                                                                   \
        QUILLO_FLAGS_##E(QUILLO_FLAG_MEMBER_ACCESSORS, E)                                                     \
    };

#define QUILLO_FLAG_ENUM(E, UInt) QUILLO_FLAG_ENUM_PARTS(E, UInt, QUILLO_FLAG_NONE)
#define QUILLO_FLAG_ENUM_WITHOUT_NONE(E, UInt) QUILLO_FLAG_ENUM_PARTS(E, UInt, QUILLO_FLAG_NO_NONE)
