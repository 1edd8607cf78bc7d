#pragma once
// Images made by the tests themselves: colour ramps in any pixel format,
// encoded by our own savers (FreeImage and libjxl), and a metadata handler
// that records what it receives.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/PixelCodec.h"
#include "base/metadata/XMPLazyValue.h"
#include "imageio/ImageFormat.h"
#include "imageio/freeimage/FreeImageImageFormat.h"
#include "imageio/jxl/JXLImageFormat.h"

struct FIBITMAP;

namespace quillo::test::formats {

using Bytes = std::vector<std::uint8_t>;

inline RGBColor rampColour(int x, int y, int w, int h)
{
    return RGBColor(float(x) / float(std::max(1, w - 1)), float(y) / float(std::max(1, h - 1)), 0.5f,
                    0.25f + 0.5f * float(x % 2));
}

inline CountedRef<ImageBuffer> rampBuffer(int width, int height, PixelFormat format)
{
    auto buffer = CountedRef<ImageBuffer>::create(width, height, format);
    std::vector<RGBColor> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            row[std::size_t(x)] = rampColour(x, y, width, height);
        encode(format, buffer->getScanline(y), row);
    }
    return buffer;
}

// The file bytes our saver writes, or empty when it fails.
inline Bytes encodeImage(const CountedRef<ImageBuffer>& image, std::string_view extension,
                         const ImageSaveSettings& settings = {}, const MetadataMap& metadata = {})
{
    MemoryOutputStream out;
    ImageIOStatus status = JXLImageFormat::save(image, out, extension, settings, metadata);
    if (status == ImageIOStatus::unsupportedFormat)
        status = FreeImageImageFormat::save(image, out, extension, settings, metadata);
    if (status != ImageIOStatus::ok)
        return {};
    return out.bytes();
}

// Every native field and XMP property it receives, in order.
struct FieldRecorder {
    std::vector<std::pair<MetadataField, Bytes>> fields;
    std::vector<std::string> xmpKeys;

    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian)
    {
        fields.emplace_back(field, Bytes(bytes.begin(), bytes.end()));
        return true;
    }
    bool set(std::string_view key, const XMPLazyValue&)
    {
        xmpKeys.emplace_back(key);
        return true;
    }
    std::optional<Bytes> last(MetadataField field) const
    {
        for (auto it = fields.rbegin(); it != fields.rend(); ++it)
            if (it->first == field)
                return it->second;
        return std::nullopt;
    }
    int count(MetadataField field) const
    {
        return static_cast<int>(std::count_if(fields.begin(), fields.end(), [&](auto& f) { return f.first == field; }));
    }
};

struct LoadOutcome {
    ImageIOStatus status;
    ImageLoadResult result;
};

template <class Adapter, class Handler>
LoadOutcome loadWith(std::span<const std::uint8_t> bytes, std::string_view extension, Handler& handler,
                     const ImageLoadSettings& settings)
{
    MemoryInputStream stream(bytes);
    MetadataSink sink(handler);
    LoadOutcome outcome{ImageIOStatus::error, {}};
    outcome.status = Adapter::load(stream, extension, sink, settings, outcome.result);
    return outcome;
}

inline ImageLoadSettings srgbSettings()
{
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    return settings;
}

inline PixelFormat formatOf(const ImageLoadResult& result)
{
    return result.image ? result.image->internalFormat() : PixelFormat::invalid;
}

// A file FreeImage writes from a bitmap made by the test; frees the bitmap.
Bytes saveBitmap(FIBITMAP* bitmap, int format, int flags = 0);

// The pixels of a loaded tile.
CountedRef<const ImageBuffer> pixelsOf(const CountedRef<ImageTile>& tile);

} // namespace quillo::test::formats
