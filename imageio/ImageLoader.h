#pragma once
// The one entry through which images are decoded and their metadata read:
// by URL, by virtual path, or over a stream with a format extension. The
// stream is offered to the codec adapters in chain order until one claims
// it. No level returns a status: the empty result means nothing was loaded.
#include <string_view>

#include "base/storage/FileStream.h"
#include "base/storage/VirtualPath.h"
#include "base/url/URL.h"
#include "imageio/ImageIOTypes.h"
#include "imageio/ImageStreams.h"
#include "imageio/MetadataHandlers.h"

namespace quillo {

// Extensions tried, in order, for a file whose name has none.
inline constexpr std::string_view imageProbeExtensions[] = {"jpg", "jpeg", "png", "tga", "webp"};

ImageLoadResult loadImage(const URL& url, MetadataSink& metadata, const ImageLoadSettings& settings);
ImageLoadResult loadImage(const VirtualPath& path, MetadataSink& metadata, const ImageLoadSettings& settings);
// An opened file: read through a buffered stream, which the call drops; the
// file is not closed.
ImageLoadResult loadImage(FileStream& file, std::string_view extension, MetadataSink& metadata,
                          const ImageLoadSettings& settings);
// Any input stream, used as it is (an in-memory stream, or a buffered one
// the caller made).
ImageLoadResult loadImage(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                          const ImageLoadSettings& settings);

template <NativeMetadataHandler H>
ImageLoadResult loadImage(const URL& url, H& handler, const ImageLoadSettings& settings)
{
    MetadataSink sink(handler);
    return loadImage(url, sink, settings);
}

template <NativeMetadataHandler H>
ImageLoadResult loadImage(const VirtualPath& path, H& handler, const ImageLoadSettings& settings)
{
    MetadataSink sink(handler);
    return loadImage(path, sink, settings);
}

template <NativeMetadataHandler H>
ImageLoadResult loadImage(FileStream& file, std::string_view extension, H& handler, const ImageLoadSettings& settings)
{
    MetadataSink sink(handler);
    return loadImage(file, extension, sink, settings);
}

template <NativeMetadataHandler H>
ImageLoadResult loadImage(ImageInputStream& stream, std::string_view extension, H& handler,
                          const ImageLoadSettings& settings)
{
    MetadataSink sink(handler);
    return loadImage(stream, extension, sink, settings);
}

// The extension of a file name as loading settles it: the text after the
// last "." unless that dot is the name's first character.
std::string_view fileNameExtension(std::string_view fileName);

} // namespace quillo
