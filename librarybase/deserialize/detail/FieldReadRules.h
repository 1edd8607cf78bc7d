#pragma once
// What the readers do per field, beyond the schema table's columns: which
// fields a scope writes into an existing node, the fields an older schema
// version could not carry (their upgrade results stand in for missing data
// and never overwrite a stored value), and the one container that a record
// adds to instead of replacing.
#include <cstddef>
#include <cstdint>

#include "librarybase/schema/NodeData.h"
#include "librarybase/serialize/NodeGraphSerializer.h"

namespace quillo::graphreader {

// Read from records of the scope and written into an existing node.
template <class Field>
constexpr bool writtenIn(NodeGraphScope scope)
{
    return Field::read != FieldRead::notRead && (Field::scope != FieldScope::local || scope == NodeGraphScope::local);
}

// The first schema version whose records carry field F; 1 for most.
template <auto F>
inline constexpr std::uint32_t carriedFrom = 1;
template <>
inline constexpr std::uint32_t carriedFrom<RootNodeData::Field::photoStreamAllFilesSortingMode> = 3;
template <>
inline constexpr std::uint32_t carriedFrom<FileNodeData::Field::checksum> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<FileRelationNodeData::Field::from> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<FileRelationNodeData::Field::to> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<ImportNodeData::Field::instance> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<ImportNodeData::Field::sourceDirectory> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<ImportNodeData::Field::flags> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<AutoImportNodeData::Field::volumeName> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<AutoImportNodeData::Field::lastKnownPath> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<AutoImportNodeData::Field::driveKind> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<EventNodeData::Field::journalSortingMode> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<EventNodeData::Field::allFilesSortingMode> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<CollectionNodeData::Field::journalSortingMode> = 2;
template <>
inline constexpr std::uint32_t carriedFrom<CollectionNodeData::Field::allFilesSortingMode> = 2;

template <class Field>
constexpr bool carriedBy(std::uint32_t version)
{
    return version >= carriedFrom<static_cast<typename Field::Data::Field>(Field::index)>;
}

// An owning container that a record adds to: no child leaves it.
template <auto F>
inline constexpr bool mergedOnRead = false;
template <>
inline constexpr bool mergedOnRead<ShoeBoxNodeData::Field::folders> = true;

template <class Field>
constexpr bool isMergedOnRead()
{
    return mergedOnRead<static_cast<typename Field::Data::Field>(Field::index)>;
}

} // namespace quillo::graphreader
