#pragma once
// Brings an export collection's target folder in line with the collection:
// plans one export per item, skips up-to-date ones, removes obsolete
// exports that are unchanged on disk, writes the rest and records them.
// Never deletes or overwrites a source or a foreign file: an existing
// target is replaced only when it is this collection's unchanged export;
// otherwise the export takes a free "name (n).ext" name.
#include <functional>
#include <vector>

#include "library/export/ExportContext.h"

namespace quillo {

using ExportProgress = std::function<bool(const ExportCollectionProgress&)>;

// Never throws; the failures are returned (and logged).
std::vector<FileExportError> refreshExportCollection(Node<ExportCollectionNodeData> collection,
                                                     ExportFileStorage& storage, ExportContext& context,
                                                     const ExportProgress& onProgress);

// Writes one planned export (its target set); answers the URL actually
// written. Throws on failure. An existing file is never removed first: with
// replaceExisting it is replaced through a temporary sibling, otherwise the
// context refuses or picks a free name.
URLNode exportFile(const ExportedFileInformation& plan, ExportContext& context, bool replaceExisting = false);

} // namespace quillo
