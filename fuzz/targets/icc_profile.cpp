// ICC data into a colour profile; a profile that reads is saved again and
// converts a few pixels to and from the working space when it is RGB.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "base/image/ImageBuffer.h"
#include "base/image/colour/ColorProfile.h"
#include "base/image/colour/ColorTransform.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    ColorProfile profile;
    try {
        profile = createProfileFromICC(std::span<const std::uint8_t>(data, size), false);
    } catch (const std::runtime_error&) {
        return 0;
    }
    try {
        (void)profile->iccData();
    } catch (const std::runtime_error&) {}
    ImageBuffer pixels(4, 2, PixelFormat::rgba32u, RGBColor(0.25f, 0.5f, 0.75f, 0.5f));
    const ColorTransform in = createColorTransform(profile, PixelFormat::rgba32u, createRazezozRGBProfile(),
        PixelFormat::bgra64f, ColorTransformIntent::perceptual);
    if (in)
        (void)in->transform(pixels);
    const ColorTransform out = createColorTransform(createRazezozRGBProfile(), PixelFormat::rgba32u, profile,
        PixelFormat::rgb24u, ColorTransformIntent::relativeColorimetric);
    if (out)
        (void)out->transform(pixels);
    return 0;
}
