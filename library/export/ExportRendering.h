#pragma once
// Rendering a planned export: the source decoded at the planned size,
// turned into sRGB and reoriented, then encoded in the planned format with
// the plan's encoder settings and XMP packet.
#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"
#include "base/storage/FileStream.h"
#include "library/export/ExportRecords.h"

namespace quillo {

class ExportContext;

// The decoded size is the output size with the axes exchanged back when the
// reorientation exchanges them. Throws "Failed to load source image" when
// the context delivers no image.
CountedRef<const ImageBuffer> renderExportImage(const ExportedFileInformation& plan, ExportContext& context);

// Writes from the stream's position. Throws "Failed to write image file"
// when no encoder writes the format.
void writeExportImage(const CountedRef<const ImageBuffer>& image, const ExportedFileInformation& plan,
                      FileStream& output);

} // namespace quillo
