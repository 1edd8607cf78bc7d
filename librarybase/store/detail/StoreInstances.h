#pragma once
// The instantiations of the node store's templates over node types, declared
// here for every node type and defined once in the store's instantiation
// sources (StoreInstances*.cpp, a few node types each), so that a file that
// creates nodes and writes fields compiles none of them. Part of Library.h,
// which includes it; include that.
//
// Per node type: creation, owners and URL upkeep, the change signal; per
// field, from the schema table: the field write (value, flag and node
// fields), the commit after a modifier (every field) and the container
// writes (container fields).
#include <cstdint>
#include <type_traits>

#include <boost/mp11/algorithm.hpp>

namespace quillo::detail {
// Set for every node type below; checked to cover them all.
template <class T>
inline constexpr bool storeInstancesDeclared = false;
} // namespace quillo::detail

#define QUILLO_STORE_CAT_(a, b) a##b
#define QUILLO_STORE_CAT(a, b) QUILLO_STORE_CAT_(a, b)
// The root, the one type without owners.
#define QUILLO_STORE_IS_ROOT_RootNodeData 1

// The per-field instances; QUILLO_STORE_FIELD_PART and
// QUILLO_STORE_CONTAINER_PART keep or drop them (see StoreTypeInstances.h).
#define QUILLO_STORE_FIELD_INSTANCES(index, name, Type, role, scope, read, init)                           \
    QUILLO_STORE_FIELD_PART(QUILLO_STORE_PREFIX template void detail::commitFieldWrite<QUILLO_STORE_DATA, index>( \
        Library&, Node<QUILLO_STORE_DATA>, Type&&);)                                                        \
    QUILLO_STORE_FIELD_##role(index, Type)
#define QUILLO_STORE_FIELD_value(index, Type)                                                              \
    QUILLO_STORE_FIELD_PART(QUILLO_STORE_PREFIX template void detail::writeField<QUILLO_STORE_DATA, index, Type>( \
        const Node<QUILLO_STORE_DATA>&, Type);)
#define QUILLO_STORE_FIELD_flags(index, Type) QUILLO_STORE_FIELD_value(index, Type)
#define QUILLO_STORE_FIELD_ownedNode(index, Type) QUILLO_STORE_FIELD_value(index, Type)
#define QUILLO_STORE_FIELD_reference(index, Type) QUILLO_STORE_FIELD_value(index, Type)
#define QUILLO_STORE_FIELD_ownedContainer(index, Type) \
    QUILLO_STORE_CONTAINER_PART(QUILLO_STORE_PREFIX template struct detail::ContainerWrites<QUILLO_STORE_DATA, index>;)
#define QUILLO_STORE_FIELD_referenceContainer(index, Type) QUILLO_STORE_FIELD_ownedContainer(index, Type)

#define QUILLO_STORE_DECLARING 1
#define QUILLO_STORE_DATA RootNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ShoeBoxNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ShoeBoxFolderNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA InstanceNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA DeviceNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA TrashCanNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA FileNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA FileFamilyNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA AutoImportNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA EventNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA GroupNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA CollectionNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA TaxonomyCollectionNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ExportCollectionNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ExportedFileNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA SearchResultNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA FileRelationNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA ImportNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA KeywordNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#define QUILLO_STORE_DATA EditedFileNodeData
#include "librarybase/store/detail/StoreTypeInstances.h"
#undef QUILLO_STORE_DATA
#undef QUILLO_STORE_DECLARING

namespace quillo {
extern template class ChangeSignal<GenericNodeChange>;
} // namespace quillo

namespace quillo::detail {
template <class... T>
constexpr bool allStoreInstancesDeclared(boost::mp11::mp_list<T...>)
{
    return (storeInstancesDeclared<T> && ...);
}
static_assert(allStoreInstancesDeclared(NodeDataTypes{}), "every node type needs its store instantiations declared");
} // namespace quillo::detail
