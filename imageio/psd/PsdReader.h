#pragma once
// Our reader of Photoshop documents (PSD and PSB). It checks every length
// and count against the input that remains before using it, and reports
// every problem as a status; it never throws and never aborts.
#include "imageio/psd/PsdDocument.h"
#include "imageio/psd/PsdSource.h"
#include "imageio/psd/PsdStatus.h"

namespace quillo {

enum class PsdReadScope {
    metadata,  // header and image resources
    composite, // header, resources and the stored composite image
    document,  // the layers with their pixels, and the composite only when there are no layers
};

// Reads from the source's start. On failure "document" holds what was read
// before the failure and must not be used for pixels.
PsdStatus readPsd(PsdSource& source, PsdReadScope scope, PsdDocument& document);

// Composes the drawn layers over a transparent background inside "area"
// clipped to the document, into document.blended covering that clipped
// area (document.blendedArea); blend_empty_rect when the area misses the
// document, image_too_large beyond maxPsdBlendPixels (or
// maxPsdUnbackedBlendPixels, see below).
PsdStatus blendPsdLayers(PsdDocument& document, PsdRect area);

// Document limits: wider or taller documents give invalid_image_dimension.
inline constexpr int maxPsdDimension = 30000;
inline constexpr int maxPsbDimension = 300000;
// Pixels per decoded image; larger ones give image_too_large.
inline constexpr std::uint64_t maxPsdPixels = std::uint64_t(1) << 30;
// Pixels of one composed area. Unlike a stored image, its size is not backed
// by the layers' data, so a small file could ask for any size: beyond the
// smaller limit only a document whose stored composite could fill its
// canvas is composed.
inline constexpr std::uint64_t maxPsdBlendPixels = std::uint64_t(1) << 28;
inline constexpr std::uint64_t maxPsdUnbackedBlendPixels = std::uint64_t(1) << 23;

} // namespace quillo
