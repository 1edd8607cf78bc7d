// The instantiations of the node store's templates for one node type,
// generated from its schema table. QUILLO_STORE_DATA names the type. With
// QUILLO_STORE_DECLARING set to 1 they are the declarations that Library.h
// makes (StoreInstances.h); with 0 they are the definitions in the store's
// instantiation sources. Included once per node type, hence no include guard.
//
// QUILLO_STORE_PART splits a heavy type over two sources: 1 for the type's
// own templates and its field writes, 2 for its container writes; unset or
// 0 for all of them.
#ifndef QUILLO_STORE_DATA
#error "QUILLO_STORE_DATA must name a node data type"
#endif
#ifndef QUILLO_STORE_PART
#define QUILLO_STORE_PART 0
#endif

#undef QUILLO_STORE_FIELD_PART
#undef QUILLO_STORE_CONTAINER_PART
#if QUILLO_STORE_PART != 2
#define QUILLO_STORE_FIELD_PART(...) __VA_ARGS__
#else
#define QUILLO_STORE_FIELD_PART(...)
#endif
#if QUILLO_STORE_PART != 1
#define QUILLO_STORE_CONTAINER_PART(...) __VA_ARGS__
#else
#define QUILLO_STORE_CONTAINER_PART(...)
#endif

#undef QUILLO_STORE_PREFIX
#if QUILLO_STORE_DECLARING
#define QUILLO_STORE_PREFIX extern
#else
#define QUILLO_STORE_PREFIX
#endif

namespace quillo {

#if QUILLO_STORE_PART != 2
QUILLO_STORE_PREFIX template Node<QUILLO_STORE_DATA> Library::create<QUILLO_STORE_DATA>(QUILLO_STORE_DATA, NodeID);
QUILLO_STORE_PREFIX template Node<QUILLO_STORE_DATA> Library::createReserved<QUILLO_STORE_DATA>(QUILLO_STORE_DATA,
                                                                                                const NodeID&);
QUILLO_STORE_PREFIX template void Library::updateURLMap<QUILLO_STORE_DATA>(Node<QUILLO_STORE_DATA>);
QUILLO_STORE_PREFIX template bool Library::hasChangeListeners<QUILLO_STORE_DATA>() const;
QUILLO_STORE_PREFIX template void Library::emitChange<QUILLO_STORE_DATA>(Node<QUILLO_STORE_DATA>, std::uint64_t,
                                                                         PreviousValueReader);
QUILLO_STORE_PREFIX template Signal<NodeChange<Node<QUILLO_STORE_DATA>>>&
Library::nodeChangeSignal<QUILLO_STORE_DATA>();
QUILLO_STORE_PREFIX template class Signal<NodeChange<Node<QUILLO_STORE_DATA>>>;
QUILLO_STORE_PREFIX template class ChangeSignal<NodeChange<Node<QUILLO_STORE_DATA>>>;

// Every type but the root has owners.
#if !QUILLO_STORE_CAT(QUILLO_STORE_IS_ROOT_, QUILLO_STORE_DATA)
QUILLO_STORE_PREFIX template void Library::setOwner<QUILLO_STORE_DATA>(Node<QUILLO_STORE_DATA>, RuntimeNodeID);
QUILLO_STORE_PREFIX template OwnerOf<QUILLO_STORE_DATA> Library::getOwner<QUILLO_STORE_DATA>(Node<QUILLO_STORE_DATA>);
#endif
#endif

QUILLO_STORE_CAT(QUILLO_FIELDS_, QUILLO_STORE_DATA)(QUILLO_STORE_FIELD_INSTANCES)

#undef QUILLO_STORE_PART

#if QUILLO_STORE_DECLARING
template <>
inline constexpr bool detail::storeInstancesDeclared<QUILLO_STORE_DATA> = true;
#endif

} // namespace quillo
