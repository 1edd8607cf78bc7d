#pragma once
// The picture a RAW file carries beside its RAW data, delivered instead of a
// development when its size suits the caller's range of representations.
#include <libraw/libraw_types.h>

#include "base/math/Vector.h"
#include "imageio/ImageIOTypes.h"
#include "imageio/MetadataHandlers.h"

namespace quillo {

// Whether a preview this many pixels wide serves the settings: thumbnail
// sized (below 1024) for callers that accept a thumbnail, larger otherwise.
bool rawPreviewServes(const ImageLoadSettings& settings, int previewWidth);

// The caller's crop, given in full-size coordinates, in the coordinates of a
// preview of "previewSize" of a picture of "fullSize"; widened outwards.
Recti scaleCropToPreview(const Recti& crop, Vector2i fullSize, Vector2i previewSize);

// Takes the embedded preview into "result" when it serves the settings; a
// JPEG preview's metadata reaches "metadata" in any case. The result's size
// and crop are those of the preview. Failures of the extraction and the JPEG
// adapter pass on as exceptions; a preview that cannot be unpacked leaves
// the result alone.
void loadRawPreview(libraw_data_t& data, Vector2i fullSize, const ImageLoadSettings& settings,
                    ImageLoadResult& result, MetadataSink& metadata);

} // namespace quillo
