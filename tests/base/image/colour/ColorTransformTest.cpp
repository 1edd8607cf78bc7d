/*
 * Checks colour transforms between two profiles and pixel formats, from LCMS type codes and single
 * lattice lookups to whole images. A transform reads its colours from a lattice with 64 points per
 * axis, so results between the points are compared with a tolerance. Transforms are cached per
 * thread under profiles, formats and intent, while a lattice is shared more widely, across formats
 * and alpha conventions. Tests of this sharing compare object identity, and tests of the colours
 * compare pixels.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/image/PixelCodec.h"
#include "base/image/colour/ColorTransform.h"
#include "base/image/colour/LatticeCache.h"
#include "base/image/colour/LittleCms.h"
#include "base/image/colour/TransformCache.h"
#include "support/LogCapture.h"

namespace quillo::color_transform_test {
namespace {

// Takes the width from the first row, so there must be at least one row and the others have to be
// as long as the first. Colours are given as floats and encoded into the wanted format, which lets
// one set of values serve many formats.
CountedRef<ImageBuffer> imageOf(PixelFormat format, const std::vector<std::vector<RGBColor>>& rows)
{
    auto image = CountedRef<ImageBuffer>::create(int(rows[0].size()), int(rows.size()), format);
    for (int y = 0; y < image->height(); ++y)
        image->encodeScanline(Vector1i(y), rows[y]);
    return image;
}

// Rows of 256 sRGB values: grey, red, green and blue ramps.
CountedRef<ImageBuffer> srgbRamps()
{
    std::vector<std::vector<RGBColor>> rows(4, std::vector<RGBColor>(256));
    for (int i = 0; i < 256; ++i) {
        // Dividing by 255 makes the ends exactly 0 and 1, which the round trip has to return
        // unchanged.
        const float v = float(i) / 255.0f;
        rows[0][i] = {v, v, v};
        rows[1][i] = {v, 0, 0};
        rows[2][i] = {0, v, 0};
        rows[3][i] = {0, 0, v};
    }
    return imageOf(PixelFormat::rgb24u, rows);
}

ColorProfile nonRGBProfile()
{
    cmsToneCurve* curve = cmsBuildGamma(getLCMS(), 2.2);
    cmsHPROFILE grey = cmsCreateGrayProfileTHR(getLCMS(), cmsD50_xyY(), curve);
    // The profile keeps its own copy of the curve, so the curve can be freed at once.
    cmsFreeToneCurve(curve);
    return ColorProfile::create(grey, "grey");
}

// Fixes the profiles and the intent, so that tests differing only in pixel formats share
// everything else in the cache key.
ColorTransform toWorkingSpace(PixelFormat from, PixelFormat to = PixelFormat::bgr48f)
{
    return createColorTransform(
        createSRGBProfile(), from, createRazezozRGBProfile(), to, ColorTransformIntent::perceptual);
}

// Compares size and format first, then the bytes of each row. Float pixels therefore have to agree
// bit for bit, not just nearly.
bool samePixels(const ImageBuffer& a, const ImageBuffer& b)
{
    if (a.size() != b.size() || a.pixelFormat() != b.pixelFormat())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (!std::ranges::equal(a.getScanline(y), b.getScanline(y)))
            return false;
    return true;
}

TEST(ColorTransform, SRGBRampsComeBackFromTheWorkingSpace)
{
    const auto ramps = srgbRamps();
    // The way back needs a lattice of its own, so the final bytes carry the interpolation error of
    // two lookups.
    const ColorTransform there = toWorkingSpace(PixelFormat::rgb24u);
    const ColorTransform back = createColorTransform(createRazezozRGBProfile(), PixelFormat::bgr48f,
        createSRGBProfile(), PixelFormat::rgb24u, ColorTransformIntent::perceptual);
    ASSERT_TRUE(there && back);
    const auto working = there->transform(*ramps);
    ASSERT_EQ(working->pixelFormat(), PixelFormat::bgr48f);
    const auto result = back->transform(*working);
    ASSERT_EQ(result->pixelFormat(), PixelFormat::rgb24u);
    // Within 1 LSB from a quarter of the range up; nearer to black the
    // 64-point lattice over linear light cannot follow the sRGB curve.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x)
            for (int c = 0; c < 3; ++c) {
                const int in = ramps->getScanline(y)[3 * x + c];
                const int out = result->getScanline(y)[3 * x + c];
                // Black and white fall on lattice points and must come back exactly. Values from 1
                // to 62 are not compared: one lattice cell covers 1/63 of the range, about 0.0159
                // of linear light, which the sRGB curve takes to about 0.133, so greys up to 33
                // all share the first cell.
                if (in == 0 || in == 255) {
                    EXPECT_EQ(out, in) << "ramp " << y << " value " << x << " component " << c;
                } else if (in >= 63) {
                    EXPECT_LE(std::abs(out - in), 1) << "ramp " << y << " value " << x << " component " << c;
                }
            }
}

TEST(ColorTransform, GreyscaleAndOtherFormatsConvertThroughFloatRGBA)
{
    // Every decodable format converts; grey pixels read as (v, v, v, 1), so
    // a grey ramp gives the same working-space pixels as its RGB form.
    std::vector<std::vector<RGBColor>> grey(1, std::vector<RGBColor>(256));
    for (int i = 0; i < 256; ++i) {
        const float v = float(i) / 255.0f;
        grey[0][i] = {v, v, v};
    }
    // The RGB form of the ramp is the yardstick for every format in the loop below.
    const auto reference = toWorkingSpace(PixelFormat::rgb24u)->transform(*imageOf(PixelFormat::rgb24u, grey));
    for (const PixelFormat format : {PixelFormat::luminance8u, PixelFormat::luminance16u, PixelFormat::luminance16f,
             PixelFormat::luminance32f, PixelFormat::rgba128u, PixelFormat::r32f}) {
        SCOPED_TRACE(pixelFormatName(format));
        const ColorTransform transform = toWorkingSpace(format);
        ASSERT_TRUE(transform);
        const auto source = imageOf(format, grey);
        const auto result = transform->transform(*source);
        ASSERT_EQ(result->pixelFormat(), PixelFormat::bgr48f);
        // An 8-bit grey holds the same 256 levels as 8-bit RGB, so here the results have to be
        // identical. Other formats store v with another precision and are held to the tolerance
        // below.
        if (format == PixelFormat::luminance8u) {
            EXPECT_TRUE(samePixels(*result, *reference));
        }
        // Steps of 15 give 18 samples and include both ends, since 255 is 17 times 15.
        for (int x = 0; x < 256; x += 15) {
            const RGBColor expected = reference->getPixel(x, 0);
            const RGBColor actual = result->getPixel(x, 0);
            // Green is compared. r32f stores red alone, so its green is not that of a grey, and a
            // tolerance of 1.0 only keeps it within the range of the reference.
            EXPECT_NEAR(actual.g(), expected.g(), format == PixelFormat::r32f ? 1.0 : 2e-3) << x;
        }
    }
}

TEST(ColorTransform, RefusedPairsWarnOnceAndStayEmpty)
{
    struct Case {
        const char* name;
        ColorProfile source;
        PixelFormat sourceFormat;
        ColorProfile target;
        PixelFormat targetFormat;
    };
    // Kept in one variable so that repeated requests name the same profile object and not a new
    // one with equal content.
    const ColorProfile grey = nonRGBProfile();
    const Case cases[] = {
        {"grey profile", grey, PixelFormat::luminance8u, createSRGBProfile(), PixelFormat::rgb24u},
        {"to a grey profile", createSRGBProfile(), PixelFormat::rgb24u, grey, PixelFormat::luminance8u},
        {"compressed source", createSRGBProfile(), PixelFormat::rgbDXT1, createRazezozRGBProfile(),
            PixelFormat::bgr48f},
        {"invalid target", createSRGBProfile(), PixelFormat::rgb24u, createRazezozRGBProfile(), PixelFormat::invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        EXPECT_FALSE(
            createColorTransform(c.source, c.sourceFormat, c.target, c.targetFormat, ColorTransformIntent::perceptual));
        EXPECT_EQ(log.find("Failed to create color transform"), static_cast<int>(log.lines().size()) - 1);
        // Emptied so that the check below sees the lines of the second attempt alone.
        log.clear();
        // The refusal is remembered: the same pair gives an empty transform again, but without a
        // second warning, so a caller asking for every image does not fill the log.
        EXPECT_FALSE(
            createColorTransform(c.source, c.sourceFormat, c.target, c.targetFormat, ColorTransformIntent::perceptual));
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(ColorTransform, LibraryPixelTypes)
{
    struct Case {
        PixelFormat format;
        std::uint32_t type;
    };
    // Each code packs a pixel layout into one word. For bgra32u, 0x44499 is colour space 4 shifted
    // left by 16, the two swap flags 0x4000 and 0x400, one extra channel 0x80, three colour
    // channels 0x18 and one byte per channel. Float formats add 0x400000. A 0 means that the
    // library has no matching type, not that the format is refused: rgba128u gives 0 here and is
    // still converted in the test above.
    const Case cases[] = {
        {PixelFormat::luminance8u, 0x30009},
        {PixelFormat::luminance16u, 0x3000A},
        {PixelFormat::luminance16f, 0x43000A},
        {PixelFormat::luminance32f, 0x43000C},
        {PixelFormat::rgb24u, 0x40019},
        {PixelFormat::rgb48u, 0x4001A},
        {PixelFormat::rgb48f, 0x44001A},
        {PixelFormat::rgb96f, 0x44001C},
        {PixelFormat::rgba32u, 0x40099},
        {PixelFormat::rgba64u, 0x4009A},
        {PixelFormat::rgba64f, 0x44009A},
        {PixelFormat::rgba128f, 0x44009C},
        {PixelFormat::bgr24u, 0x40419},
        {PixelFormat::bgr48u, 0x4041A},
        {PixelFormat::bgr48f, 0x44041A},
        {PixelFormat::bgr96f, 0x44041C},
        {PixelFormat::bgra32u, 0x44499},
        {PixelFormat::bgra64u, 0x4449A},
        {PixelFormat::bgra64f, 0x44449A},
        {PixelFormat::bgra128f, 0x44449C},
        {PixelFormat::invalid, 0},
        {PixelFormat::alpha8u, 0},
        {PixelFormat::r16f, 0},
        {PixelFormat::luminance32u, 0},
        {PixelFormat::rgb30u_a2u, 0},
        {PixelFormat::rgba128u, 0},
        {PixelFormat::rgbaDXT5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toLCMSType(c.format, 0x52474220), c.type) << pixelFormatName(c.format);
        // With a grey colour space even the luminance formats have no type.
        EXPECT_EQ(toLCMSType(c.format, 0x47524159), 0u) << pixelFormatName(c.format); // "GRAY"
    }
    EXPECT_EQ(lcmsIntent(ColorTransformIntent::perceptual), 0u);
    EXPECT_EQ(lcmsIntent(ColorTransformIntent::relativeColorimetric), 1u);
    // LCMS numbers its intents, and 2 is saturation, which is not among those tested, so absolute
    // is 3 and not the next number after relative.
    EXPECT_EQ(lcmsIntent(ColorTransformIntent::absoluteColorimetric), 3u);
}

TEST(ColorTransform, LatticesAreSharedByColourBehaviourAndIntent)
{
    const ColorTransform straight = toWorkingSpace(PixelFormat::rgba32u, PixelFormat::bgra64f);
    const ColorTransform premultiplied = createColorTransform(createSRGBPremultipliedProfile(), PixelFormat::rgba32u,
        createRazezozRGBProfile(), PixelFormat::bgra64f, ColorTransformIntent::perceptual);
    // Both formats differ from the first transform, while profiles and intent stay the same.
    const ColorTransform otherFormats = toWorkingSpace(PixelFormat::rgb24u, PixelFormat::rgb96f);
    const ColorTransform absolute = createColorTransform(createSRGBProfile(), PixelFormat::rgba32u,
        createRazezozRGBProfile(), PixelFormat::bgra64f, ColorTransformIntent::absoluteColorimetric);
    ASSERT_TRUE(straight && premultiplied && otherFormats && absolute);
    EXPECT_NE(straight, premultiplied);
    // The same request returns the cached object itself.
    EXPECT_EQ(toWorkingSpace(PixelFormat::rgba32u, PixelFormat::bgra64f), straight);
    EXPECT_EQ(absolute->intent(), 3u);
    // Two different transforms read one lattice. It holds plain colours only, and the alpha
    // conventions are dealt with around the lookup.
    EXPECT_EQ(straight->lattice(), premultiplied->lattice());
    EXPECT_EQ(straight->lattice(), otherFormats->lattice());
    // The intent changes the colours themselves, so it needs another lattice.
    EXPECT_NE(straight->lattice(), absolute->lattice());
    // Building again gives the existing lattice, not a second one with equal content.
    EXPECT_EQ(straight->buildLUT(), straight->lattice());
}

TEST(ColorTransform, AlphaConventionsOfBothProfiles)
{
    // sRGB to sRGB: the lattice is the identity up to float rounding.
    const ColorProfile straight = createSRGBProfile();
    const ColorProfile premultiplied = createSRGBPremultipliedProfile();
    struct Case {
        const char* name;
        ColorProfile source;
        ColorProfile target;
        RGBColor in;
        RGBColor out;
    };
    // Premultiplied input is divided by alpha before the lookup and multiplied again for a
    // premultiplied target: (0.25, 0.125, 0.5) at alpha 0.5 becomes (0.5, 0.25, 1). With alpha 0
    // there is nothing to divide by, and the transparent cases require zeros instead of NaN.
    const Case cases[] = {
        {"straight to straight", straight, straight, {0.5f, 0.25f, 1.0f, 0.5f}, {0.5f, 0.25f, 1.0f, 0.5f}},
        {"premultiplied to straight", premultiplied, straight, {0.25f, 0.125f, 0.5f, 0.5f}, {0.5f, 0.25f, 1.0f, 0.5f}},
        {"straight to premultiplied", straight, premultiplied, {0.5f, 0.25f, 1.0f, 0.5f}, {0.25f, 0.125f, 0.5f, 0.5f}},
        {"premultiplied to premultiplied", premultiplied, premultiplied, {0.25f, 0.125f, 0.5f, 0.5f},
            {0.25f, 0.125f, 0.5f, 0.5f}},
        {"transparent premultiplied", premultiplied, premultiplied, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"transparent to straight", premultiplied, straight, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"alpha is carried", straight, straight, {1, 1, 1, 0.123f}, {1, 1, 1, 0.123f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ColorTransform transform = createColorTransform(
            c.source, PixelFormat::rgba128f, c.target, PixelFormat::rgba128f, ColorTransformIntent::perceptual);
        ASSERT_TRUE(transform);
        // The nested braces make an image of one row with one pixel.
        const RGBColor out = transform->transform(*imageOf(PixelFormat::rgba128f, {{c.in}}))->getPixel(0, 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out.s[i], c.out.s[i], 1e-4) << i;
        // Alpha does not pass through the lattice, so it is compared exactly, unlike the colours
        // above.
        EXPECT_EQ(out.a(), c.out.a());
    }
}

TEST(ColorTransform, TheThreadCacheHolds32Transforms)
{
    // A thread of its own, so that no other test's transforms are cached.
    std::thread([] {
        std::vector<PixelFormat> sources;
        for (const PixelFormat format : {PixelFormat::luminance8u, PixelFormat::luminance16u, PixelFormat::luminance16f,
                 PixelFormat::luminance32f, PixelFormat::rgb24u, PixelFormat::rgb48u, PixelFormat::rgb48f,
                 PixelFormat::rgb96f, PixelFormat::rgba32u, PixelFormat::rgba64u, PixelFormat::rgba64f,
                 PixelFormat::rgba128f, PixelFormat::bgr24u, PixelFormat::bgr48u, PixelFormat::bgr48f,
                 PixelFormat::bgr96f, PixelFormat::bgra32u})
            sources.push_back(format);
        std::vector<TransformKey> keys;
        // Holds on to every transform, also the evicted one. Its address therefore cannot be
        // reused, and the last check cannot take a new object for the old one.
        std::vector<ColorTransform> made;
        // The keys contain bare pointers to these profiles, so both have to live until the last
        // lookup.
        const ColorProfile from = createSRGBProfile();
        const ColorProfile to = createRazezozRGBProfile();
        for (const PixelFormat target : {PixelFormat::bgr48f, PixelFormat::bgra64f})
            for (const PixelFormat source : sources) {
                keys.push_back({from.get(), to.get(), source, target, ColorTransformIntent::perceptual});
                made.push_back(createColorTransform(from, source, to, target, ColorTransformIntent::perceptual));
                // 17 sources with two targets would make 34 pairs. The limit is reached in the
                // second round, after 17 + 16, so leaving the inner loop also ends the outer one.
                if (keys.size() == 33)
                    break;
            }
        ASSERT_EQ(keys.size(), 33u);
        // Has to be fetched on this thread, as each thread sees a cache of its own.
        const TransformCache& cache = TransformCache::current();
        // 33 transforms went into a cache for 32, so the first and least recently used one is gone
        // while the other 32 remain.
        EXPECT_FALSE(cache.contains(keys[0]));
        for (std::size_t i = 1; i < keys.size(); ++i)
            EXPECT_TRUE(cache.contains(keys[i])) << i;
        // Asked again, the evicted key gets a new transform.
        EXPECT_NE(
            createColorTransform(from, sources[0], to, PixelFormat::bgr48f, ColorTransformIntent::perceptual), made[0]);
    }).join();
}

TEST(ColorTransform, RowsSplitOverThreadsGiveTheSamePixels)
{
    // 61 rows do not divide evenly by four, so the threads get shares of unequal size.
    auto image = CountedRef<ImageBuffer>::create(97, 61, PixelFormat::rgba32u);
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < image->height(); ++y) {
        auto row = image->getScanline(y);
        // Neighbouring rows start 101 apart and bytes within a row step by 37, modulo 256: row 1
        // starts with 101, and its byte 5 is (185 + 101) % 256 = 30. A row written to the wrong
        // place would therefore show.
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<std::uint8_t>((i * 37 + std::size_t(y) * 101) % 256);
    }
    const ColorTransform transform = createColorTransform(createSRGBProfile(), PixelFormat::rgba32u,
        createRazezozRGBPremultipliedProfile(), PixelFormat::bgra64f, ColorTransformIntent::perceptual);
    // The second argument is the number of threads, so the image converted on one thread is the
    // reference for the split one.
    EXPECT_TRUE(samePixels(*transform->transform(*image, 1), *transform->transform(*image, 4)));
}

TEST(ColorLattice, EndsAndOutOfRangeValuesReadTheEdgeTexels)
{
    // Each texel stores its own position, red along x, green along y and blue along z, so a sample
    // directly tells where in the lattice it was read.
    ImageBuffer3D lattice(Vector3i(64, 64, 64), PixelFormat::rgb96f);
    for (int z = 0; z < 64; ++z)
        for (int y = 0; y < 64; ++y) {
            // A row is handed out as bytes. The format has three 32-bit floats per texel, hence
            // the cast and the step of three.
            auto* row = reinterpret_cast<float*>(lattice.getScanline(Vector2i(y, z)).data());
            for (int x = 0; x < 64; ++x) {
                row[3 * x] = float(x);
                row[3 * x + 1] = float(y);
                row[3 * x + 2] = float(z);
            }
        }
    struct Case {
        float r, g, b;
        RGBColor expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A component v is read at position 63 * v: 1 gives the last texel, 63, and 0.5 gives 31.5,
    // halfway between texels 31 and 32. Values outside 0 to 1 stop at the edges, so 2 reads 63 and
    // -1 reads 0. Infinities do the same, and NaN reads texel 0 instead of producing an invalid
    // index.
    const Case cases[] = {
        {0, 0, 0, {0, 0, 0, 1}},
        {1, 1, 1, {63, 63, 63, 1}},
        {2, -1, 1.5f, {63, 0, 63, 1}},
        {inf, -inf, nan, {63, 0, 0, 1}},
        {0.5f, 0.5f, 0.5f, {31.5f, 31.5f, 31.5f, 1}},
    };
    // Exact comparison is possible because 31.5 and the whole numbers have exact float forms.
    for (const Case& c : cases)
        EXPECT_EQ(sampleColorLattice(lattice, c.r, c.g, c.b), c.expected) << c.r << " " << c.g << " " << c.b;
}

} // namespace
} // namespace quillo::color_transform_test
