/*
 * Converts small tiles between sRGB and the linear working form and checks formats, grey values,
 * alpha and errors. Expected colours are mostly read back from a source tile or taken from a
 * second conversion, so that rounding in the source format does not count as a difference. One
 * test recomputes the transform pixel by pixel from its lattice and demands exactly equal results.
 */
#include <vector>

#include <gtest/gtest.h>

#include "base/image/colour/ColorTransform.h"
#include "base/image/colour/ImageShader.h"
#include "base/image/colour/WorkingColourSpace.h"
#include "support/MessageOf.h"

namespace quillo::working_colour_space_test {
namespace {

// Pixels are given row by row. The height follows from their number, 24 pixels of width 6 making 4
// rows; the division drops a remainder, so the count should be a multiple of width.
CountedRef<ImageTile> tileOf(PixelFormat format, const std::vector<RGBColor>& pixels, int width)
{
    const int height = static_cast<int>(pixels.size()) / width;
    auto buffer = CountedRef<ImageBuffer>::create(width, height, format);
    for (int y = 0; y < height; ++y)
        buffer->encodeScanline(Vector1i(y), std::span(pixels).subspan(std::size_t(y * width), std::size_t(width)));
    return CountedRef<ImageTile>::create(std::move(buffer), ImageRenderFlags());
}

CountedRef<const ImageBuffer> pixelsOf(const CountedRef<ImageTile>& tile)
{
    return tile->getStorage<BufferImageStorage2D>(false)->buffer();
}

// The channels repeat after 5, 7, 3 and 4 entries, so they combine in changing ways and each
// reaches both 0 and 1. Entry 8, for example, is (3/4, 1/6, 1, 0), a colour with zero alpha.
std::vector<RGBColor> someColours()
{
    std::vector<RGBColor> colours;
    for (int i = 0; i < 24; ++i)
        colours.emplace_back(float(i % 5) / 4, float(i % 7) / 6, float(i % 3) / 2, float(i % 4) / 3);
    return colours;
}

TEST(WorkingColourSpace, FormatsOfBothDirections)
{
    struct Case {
        PixelFormat source;
        PixelFormat normal;
        PixelFormat srgb;
    };
    // The working form is half float, and it has an alpha channel only if the source has one.
    // Going back always gives 8 bits a channel here, even for the 16-bit source, and luminance
    // stays at three channels.
    const Case cases[] = {
        {PixelFormat::rgba32u, PixelFormat::bgra64f, PixelFormat::bgra32u},
        {PixelFormat::rgb24u, PixelFormat::bgr48f, PixelFormat::bgr24u},
        {PixelFormat::luminance8u, PixelFormat::bgr48f, PixelFormat::bgr24u},
        {PixelFormat::rgba64u, PixelFormat::bgra64f, PixelFormat::bgra32u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pixelFormatName(c.source));
        const auto source = tileOf(c.source, someColours(), 6);
        const auto normal = imageSRGBToNormal(source);
        EXPECT_EQ(normal->size(), Vector2i(6, 4));
        EXPECT_EQ(normal->internalFormat(), c.normal);
        const auto srgb = imageNormalToSRGB(normal);
        EXPECT_EQ(srgb->internalFormat(), c.srgb);
    }
}

TEST(WorkingColourSpace, AGreyscaleTileConverts)
{
    // Grey level v lands at (v % 16, v / 16): 128 at (0, 8) and 255 at (15, 15).
    std::vector<RGBColor> grey;
    for (int i = 0; i < 256; ++i)
        grey.emplace_back(float(i) / 255, float(i) / 255, float(i) / 255);
    const auto normal = imageSRGBToNormal(tileOf(PixelFormat::luminance8u, grey, 16));
    // The same greys as RGB. Both formats hold these levels in 8 bits, so the converted rows must
    // agree byte for byte.
    const auto reference = imageSRGBToNormal(tileOf(PixelFormat::rgb24u, grey, 16));
    ASSERT_EQ(normal->internalFormat(), PixelFormat::bgr48f);
    const auto a = pixelsOf(normal);
    const auto b = pixelsOf(reference);
    for (int y = 0; y < 16; ++y)
        EXPECT_TRUE(std::ranges::equal(a->getScanline(y), b->getScanline(y))) << y;
    // Linear light: sRGB 128 is about a fifth.
    EXPECT_NEAR(a->getPixel(0, 8).g(), 0.2159, 0.002);
    // Neither source nor result stores alpha, and it reads as 1.
    EXPECT_EQ(a->getPixel(15, 15), RGBColor(1, 1, 1, 1));
}

TEST(WorkingColourSpace, AlphaIsPremultipliedInTheWorkingForm)
{
    // 0.2 * 255 is exactly 51, so the alpha is not changed by the 8-bit format.
    const auto source = tileOf(PixelFormat::rgba32u, {{1, 1, 1, 0.2f}, {1, 0, 0, 0}}, 2);
    const RGBColor translucent = pixelsOf(source)->getPixel(0, 0);
    const auto normal = imageSRGBToNormal(source);
    const auto pixels = pixelsOf(normal);
    const RGBColor white = pixels->getPixel(0, 0);
    // White with alpha 0.2 has red 1 * 0.2 in premultiplied form; without premultiplication it
    // would be 1.
    EXPECT_NEAR(white.r(), 51.0 / 255, 1e-3);
    EXPECT_NEAR(white.a(), 51.0 / 255, 1e-3);
    // The red of a fully transparent pixel is lost, as it is multiplied by 0.
    EXPECT_EQ(pixels->getPixel(1, 0), RGBColor(0, 0, 0, 0));
    const auto back = pixelsOf(imageNormalToSRGB(normal));
    EXPECT_EQ(back->getPixel(0, 0), translucent);
}

TEST(WorkingColourSpace, TheRowPathEqualsThePerPixelDefinition)
{
    // Every output pixel is the lattice read of its source pixel, exactly.
    const ColorTransform transform = createColorTransform(createSRGBPremultipliedProfile(), PixelFormat::rgba64f,
        createRazezozRGBPremultipliedProfile(), PixelFormat::rgba128f, ColorTransformIntent::perceptual);
    auto colours = someColours();
    // Two hard cases: channels outside 0 to 1, which the lattice read must clamp, and colour
    // values left over at zero alpha.
    colours.emplace_back(2.0f, -1.0f, 0.5f, 1.0f);
    colours.emplace_back(0.1f, 0.2f, 0.3f, 0.0f);
    const auto source = tileOf(PixelFormat::rgba64f, colours, 26);
    const auto result = pixelsOf(transform->transform(source, 3));
    const ImageShaderCPUSampler<3> lattice{transform->lattice()->getStorage(false)->buffer()};
    const auto input = pixelsOf(source);
    for (int x = 0; x < 26; ++x) {
        // Read back from the half-float tile, so that both ways start from the same rounded input.
        const RGBColor c = input->getPixel(x, 0);
        // The lattice is indexed by colour without alpha, so alpha is divided out first. The floor
        // avoids a division by zero: at alpha 0 a channel of 0.1 becomes about 1e19, the read
        // clamps it, and the product with alpha below is 0 again.
        const double alpha = std::max<double>(c.a(), 1e-20);
        const float r = float(c.r() / alpha), g = float(c.g() / alpha), b = float(c.b() / alpha);
        // Maps 0 to 1 onto the centres of the first and last of 64 texels: 0 gives 1/128 and 1
        // gives 126/128 + 1/128 = 127/128. Without this, the outer half texels would clamp and the
        // colours between would shift.
        const float k = 63.0f / 64, o = 1.0f / 128;
        RGBColor t = sampleLinear(lattice, Vector3f(r * k + o, g * k + o, b * k + o));
        // Alpha itself does not pass through the lattice; it is copied and multiplied back in.
        t = RGBColor(t.r() * c.a(), t.g() * c.a(), t.b() * c.a(), c.a());
        EXPECT_EQ(result->getPixel(x, 0), t) << x;
    }
}

TEST(WorkingColourSpace, AFormatWithoutACodecIsAnErrorNotAnAbort)
{
    // Creating a buffer and a tile in this block-compressed format succeeds; the error comes only
    // from the conversion.
    auto buffer = CountedRef<ImageBuffer>::create(4, 4, PixelFormat::rgbaDXT5);
    const auto tile = CountedRef<ImageTile>::create(std::move(buffer), ImageRenderFlags());
    EXPECT_EQ(test::messageOf([&] { imageSRGBToNormal(tile); }), "Failed to create color transform");
}

} // namespace
} // namespace quillo::working_colour_space_test
