#pragma once
// The named test and setter of every member of each flag enumeration
// (missing(), missing(bool), inTrash(), ...), mixed into the flag-field
// accessor. Self provides test(E) and set(E, bool). The member lists are
// checked against the enumerations' described members, so a member added to
// an enumeration must be added here too.
#include <cstddef>

#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

#include "librarybase/schema/SchemaEnums.h"

namespace quillo {

template <class Self, class E>
class FlagMemberAccessors;

namespace detail {
// Described members other than the empty set.
template <class E>
constexpr std::size_t flagMemberCount()
{
    std::size_t count = 0;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto member) {
        if (static_cast<unsigned long long>(member.value) != 0)
            ++count;
    });
    return count;
}
} // namespace detail

#define QUILLO_FLAGS_LocalShoeBoxFlag(X) X(locationPatternConfirmed)
#define QUILLO_FLAGS_ShoeBoxFolderFlag(X) X(referenced)
#define QUILLO_FLAGS_LocalShoeBoxFolderFlag(X) X(missing)
#define QUILLO_FLAGS_RuntimeShoeBoxFolderFlag(X) X(dirty) X(storeLocally) X(storeRemotely)
#define QUILLO_FLAGS_InstanceFlag(X) X(skipThumbnails)
#define QUILLO_FLAGS_RuntimeInstanceFlag(X) X(online)
#define QUILLO_FLAGS_AutoImportFlags(X) \
    X(keepImportSource) X(allowDuplicates) X(importRecursively) X(jitCache) X(flattenDirectories) X(suspended)
#define QUILLO_FLAGS_LocalFileFlag(X)                                                                        \
    X(missing) X(removeIfDuplicate) X(checkForChanges) X(importing) X(keepImportSource) X(jitCache)          \
    X(deferChecksum) X(notDownloaded) X(temporaryEditVariant)
#define QUILLO_FLAGS_FileFlag(X) X(hidden) X(deduplicatedFilename) X(inTrash)
#define QUILLO_FLAGS_LocalEventFlag(X) X(missing) X(referenced) X(keepLocally)
#define QUILLO_FLAGS_EventFlag(X) X(hidden) X(inTrash)
#define QUILLO_FLAGS_RuntimeEventFlag(X) X(dirty) X(storeLocally) X(storeRemotely)
#define QUILLO_FLAGS_LocalGroupFlag(X) X(collapsed)
#define QUILLO_FLAGS_LocalCollectionFlag(X) X(collapsed)
#define QUILLO_FLAGS_ImportFlags(X) X(finished) X(keepImportSource) X(keepDuplicates)
#define QUILLO_FLAGS_KeywordFlag(X) X(fixed)

#define QUILLO_FLAG_MEMBER_ACCESSORS(member)                                                      \
    bool member() const { return static_cast<const Self&>(*this).test(Flag::member); }          \
    void member(bool value) const { static_cast<const Self&>(*this).set(Flag::member, value); }
#define QUILLO_FLAG_MEMBER_COUNT(member) +1
#define QUILLO_FLAG_ACCESSORS(E)                                                                          \
    template <class Self>                                                                                 \
    class FlagMemberAccessors<Self, E> {                                                                  \
        using Flag = E;                                                                                   \
                                                                                                          \
    public:                                                                                               \
        QUILLO_FLAGS_##E(QUILLO_FLAG_MEMBER_ACCESSORS)                                                    \
    };                                                                                                    \
    static_assert(detail::flagMemberCount<E>() == 0 QUILLO_FLAGS_##E(QUILLO_FLAG_MEMBER_COUNT),          \
                  "every member of " #E " needs its accessors");

QUILLO_FLAG_ACCESSORS(LocalShoeBoxFlag)
QUILLO_FLAG_ACCESSORS(ShoeBoxFolderFlag)
QUILLO_FLAG_ACCESSORS(LocalShoeBoxFolderFlag)
QUILLO_FLAG_ACCESSORS(RuntimeShoeBoxFolderFlag)
QUILLO_FLAG_ACCESSORS(InstanceFlag)
QUILLO_FLAG_ACCESSORS(RuntimeInstanceFlag)
QUILLO_FLAG_ACCESSORS(AutoImportFlags)
QUILLO_FLAG_ACCESSORS(LocalFileFlag)
QUILLO_FLAG_ACCESSORS(FileFlag)
QUILLO_FLAG_ACCESSORS(LocalEventFlag)
QUILLO_FLAG_ACCESSORS(EventFlag)
QUILLO_FLAG_ACCESSORS(RuntimeEventFlag)
QUILLO_FLAG_ACCESSORS(LocalGroupFlag)
QUILLO_FLAG_ACCESSORS(LocalCollectionFlag)
QUILLO_FLAG_ACCESSORS(ImportFlags)
QUILLO_FLAG_ACCESSORS(KeywordFlag)

#undef QUILLO_FLAG_ACCESSORS
#undef QUILLO_FLAG_MEMBER_COUNT
#undef QUILLO_FLAG_MEMBER_ACCESSORS

} // namespace quillo
