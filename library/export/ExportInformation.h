#pragma once
// Plans the export of one file: target, copy or render, size,
// reorientation and the metadata to embed.
#include <functional>

#include "base/metadata/XMPWriter.h"
#include "library/export/ExportPlanning.h"

namespace quillo {

class MetadataAccess;

using FolderCounter = std::function<std::uint64_t(URLNode folder)>;

// The target, format and encoder settings alone, from the cached metadata:
// no file content is read. Throws on failure.
ExportedFileInformation planExportTarget(Node<FileNodeData> file, URLNode targetDirectory,
                                         const ExportSettings& settings, const FolderCounter& allocateCounter,
                                         const Metadata& cachedMetadata);
// The rest from the source's full metadata: output size, reorientation and
// the XMP packet. Throws on failure; the source's sidecar may gain document IDs.
void completeExportPlan(ExportedFileInformation& info, const ExportSettings& settings, MetadataAccess& access);

// Both steps. Throws on failure.
ExportedFileInformation collectExportedFileInformation(Node<FileNodeData> file, URLNode targetDirectory,
                                                       const ExportSettings& settings,
                                                       const FolderCounter& allocateCounter,
                                                       const Metadata& cachedMetadata, MetadataAccess& access);

// Turns the file's XMP into that of a rendition derived from it.
void makeRendition(XMPFields& md, URLNode sourceURL, const std::string& renditionKind);

// The entries kept by the metadata mode; never tiff:Orientation.
XMPFields filterExportMetadata(const XMPFields& md, ExportMetadataMode mode, bool includeGPS);

} // namespace quillo
