/*
 * Answers questions about a format by splitting its code into component type and layout and
 * switching over one or both. pixelSize builds on componentCount, while hasAlpha looks at the
 * layout alone. The switches have no default label, so a value outside the enumerations reaches
 * the QUILLO_UNREACHABLE behind them.
 */
#include "base/image/PixelFormat.h"

namespace quillo {

unsigned componentCount(ComponentLayout layout)
{
    switch (layout) {
    case ComponentLayout::invalid:
        return 0;
    case ComponentLayout::r:
    case ComponentLayout::alpha:
    case ComponentLayout::luminance:
        return 1;
    case ComponentLayout::rgb:
    case ComponentLayout::bgr:
        return 3;
    case ComponentLayout::rgba:
    case ComponentLayout::bgra:
        return 4;
    }
    QUILLO_UNREACHABLE("Unknown component layout.");
}

unsigned componentCount(PixelFormat format)
{
    return componentCount(componentLayout(format));
}

unsigned pixelSize(PixelFormat format)
{
    const unsigned count = componentCount(format);
    // rgb48f is 0x60321: layout 0x321 gives three channels and type 6 two bytes for each, so 6.
    // Compressed types yield 0 because their bytes belong to blocks, not to single pixels.
    switch (componentType(format)) {
    case ComponentType::invalid:
    case ComponentType::dxt1:
    case ComponentType::dxt3:
    case ComponentType::dxt5:
        return 0;
    case ComponentType::uint8:
        return count;
    case ComponentType::uint16:
    case ComponentType::float16:
        return 2 * count;
    case ComponentType::uint32:
    case ComponentType::int32:
    case ComponentType::float32:
        return 4 * count;
    case ComponentType::uint10_2:
        // All four channels share one 32-bit word, so the size is not multiplied by count.
        QUILLO_ASSERT(count == 4, "Packed 10-bit components need four channels.");
        return 4;
    }
    QUILLO_UNREACHABLE("Unknown component type.");
}

bool hasAlpha(PixelFormat format)
{
    switch (componentLayout(format)) {
    case ComponentLayout::alpha:
    case ComponentLayout::rgba:
    case ComponentLayout::bgra:
        return true;
    case ComponentLayout::invalid:
    case ComponentLayout::r:
    case ComponentLayout::luminance:
    case ComponentLayout::rgb:
    case ComponentLayout::bgr:
        return false;
    }
    QUILLO_UNREACHABLE("Unknown component layout.");
}

std::string_view pixelFormatName(PixelFormat format)
{
    // rgbaDXT1 is absent from the list because it has the value of rgbDXT1, and a repeated case
    // label would not compile.
    switch (format) {
#define QUILLO_PIXEL_FORMAT_NAME(name, value) \
    case PixelFormat::name:                   \
        return #name;
        QUILLO_PIXEL_FORMATS(QUILLO_PIXEL_FORMAT_NAME)
#undef QUILLO_PIXEL_FORMAT_NAME
    }
    QUILLO_UNREACHABLE("Unknown pixel format.");
}

} // namespace quillo
