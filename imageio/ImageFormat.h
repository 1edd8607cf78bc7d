#pragma once
// The codec-adapter contract. An adapter is a type with
//
//   static constexpr std::string_view name = "...";   // used in log lines
//   static ImageIOStatus load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
//                             const ImageLoadSettings& settings, ImageLoadResult& result);
//   static ImageIOStatus save(CountedRef<const ImageBuffer> image, ImageOutputStream& stream,
//                             std::string_view extension, const ImageSaveSettings& settings,
//                             const MetadataMap& metadata);
//
// load: the stream stands at the start of the data; the adapter may read and
// seek as it likes. The extension has no leading "." and keeps its case.
// The result is shared by the adapters of one run and handed in empty.
// unsupportedFormat lets the front end rewind the stream and ask the next
// adapter; every other status ends the run. save: unsupportedFormat when the
// adapter does not write that format (nothing is touched then).
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"
#include "base/metadata/MetadataField.h"
#include "imageio/ImageIOTypes.h"
#include "imageio/ImageStreams.h"
#include "imageio/MetadataHandlers.h"

namespace quillo {

// Native metadata fields to embed when saving, as raw bytes.
using MetadataMap = std::map<MetadataField, std::vector<std::uint8_t>>;

using ImageLoadFunction = ImageIOStatus (*)(ImageInputStream&, std::string_view, MetadataSink&,
                                            const ImageLoadSettings&, ImageLoadResult&);
using ImageSaveFunction = ImageIOStatus (*)(CountedRef<const ImageBuffer>, ImageOutputStream&, std::string_view,
                                            const ImageSaveSettings&, const MetadataMap&);

template <class F>
concept ImageFormatAdapter = requires {
    { F::name } -> std::convertible_to<std::string_view>;
    { static_cast<ImageLoadFunction>(&F::load) };
    { static_cast<ImageSaveFunction>(&F::save) };
};

// One adapter of the chain.
struct ImageFormatEntry {
    std::string_view name;
    ImageLoadFunction load;
    ImageSaveFunction save;
};

template <ImageFormatAdapter F>
constexpr ImageFormatEntry imageFormatEntry()
{
    return {F::name, &F::load, &F::save};
}

// The adapters in the order loading and saving ask them (ImageFormatChain.cpp).
std::span<const ImageFormatEntry> imageFormatChain();

// The save operation of an adapter that does not write.
inline ImageIOStatus saveNotSupported(CountedRef<const ImageBuffer>, ImageOutputStream&, std::string_view,
                                      const ImageSaveSettings&, const MetadataMap&)
{
    return ImageIOStatus::unsupportedFormat;
}

} // namespace quillo
