#pragma once
// Computes the file relations of a container (an event or a shoe-box
// folder) from its files and their cached metadata: weak image IDs,
// sidecars, RAW+JPEG pairs and edits, then the purge of relations the run
// did not make again. Never throws; failures are logged.
#include <cstdint>

#include "library/relations/FileRelationSources.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

enum class FileRelationComputationMode : std::int32_t {
    none = 0,
    determineSidecars = 1,
    determineEdits = 2,
    fullAdditive = 3,
    purgeOutdated = 4,
    full = 7,
};

constexpr bool hasMode(FileRelationComputationMode mode, FileRelationComputationMode bit)
{
    return (static_cast<std::int32_t>(mode) & static_cast<std::int32_t>(bit)) != 0;
}

constexpr FileRelationComputationMode operator|(FileRelationComputationMode a, FileRelationComputationMode b)
{
    return static_cast<FileRelationComputationMode>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}

// An event or a shoe-box folder named by its ID; nothing for other nodes.
void computeFileRelations(FileRelationSources& sources, RuntimeNodeID container, FileRelationComputationMode mode);

// Every event of the root, then every shoe-box folder, in set order.
void computeFileRelations(FileRelationSources& sources, FileRelationComputationMode mode);
void computeFileRelations(FileRelationSources& sources, Node<EventNodeData> container, FileRelationComputationMode mode);
void computeFileRelations(FileRelationSources& sources, Node<ShoeBoxFolderNodeData> container,
                          FileRelationComputationMode mode);

} // namespace quillo
