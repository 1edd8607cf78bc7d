/*
 * Runs a kernel that scales red through ImageShaderInstance and compares the pixels it leaves in
 * buffer storage with expected ones. The input encodes each pixel's position in its colour, so a
 * wrong sampling position shows up as a wrong value. A run either makes a new tile of a given size
 * and format or draws into a rectangle of an existing one. The last test calls the two samplers
 * directly, without a shader around them.
 */
#include <cstring>
#include <limits>
#include <vector>

#include <boost/describe/class.hpp>
#include <gtest/gtest.h>

#include "base/image/colour/ImageShader.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

// Pixel (x, y) is (x/16, y/16, 0.5, 1). Sixteenths are exact in binary floats, so tests on
// rgba128f can compare with literals. An 8-bit format rounds them, and there the expected value
// has to be read back from the buffer.
CountedRef<ImageBuffer> numberedBuffer(Vector2i size, PixelFormat format)
{
    auto buffer = CountedRef<ImageBuffer>::create(size, format);
    for (int y = 0; y < size.y(); ++y) {
        std::vector<RGBColor> row(static_cast<std::size_t>(size.x()));
        for (int x = 0; x < size.x(); ++x)
            row[std::size_t(x)] = RGBColor(float(x) / 16, float(y) / 16, 0.5f, 1.0f);
        buffer->encodeScanline(Vector1i(y), row);
    }
    return buffer;
}

// Copies its input, scaled, and counts the kernel calls.
struct GainShaderDesc {
    // This outer struct is what a caller fills in, with the input given as a tile.
    ImageShaderInput2D input0;
    float gain = 1.0f;

    // The form of the parameters that the kernel reads: the tile has become a sampler over a
    // buffer, and gain stays a plain float. Its members carry the same names, in the same order,
    // as those of the outer struct.
    struct CPU {
        ImageShaderCPUSampler<2> input0;
        float gain;
        // The four lists are bases, public, protected and private members. Reflection sees only
        // what is listed, so a new parameter must be added here as well as declared.
        BOOST_DESCRIBE_CLASS(CPU, (), (input0, gain), (), ())
    };
    BOOST_DESCRIBE_CLASS(GainShaderDesc, (), (input0, gain), (), ())

    static RGBColor kernel(Vector2i pos, const CPU& a)
    {
        // The sampler clamps, so pos may lie outside the input when the output is larger.
        RGBColor c = sampleNearest(a.input0, pos);
        // Only red is scaled. Green, blue and alpha show whether the right pixel was read, red
        // whether the gain arrived.
        c.r() *= a.gain;
        return c;
    }
};

CountedRef<ImageTile> tileOf(CountedRef<ImageBuffer> buffer)
{
    return CountedRef<ImageTile>::create(std::move(buffer), ImageRenderFlags());
}

TEST(ImageShader, ProcessMakesATileOfTheSizeAndFormatAskedFor)
{
    GainShaderDesc shader;
    const auto input = numberedBuffer({5, 3}, PixelFormat::rgba32u);
    shader.input0.image = tileOf(input);
    shader.gain = 0.5f;
    // The output is wider than the 5 x 3 input and less high, and has another format, so neither
    // can have been taken over from the input.
    const auto result = ImageShaderInstance<GainShaderDesc>::process({7, 2}, PixelFormat::rgba128f, shader);
    EXPECT_EQ(result->size(), Vector2i(7, 2));
    EXPECT_EQ(result->internalFormat(), PixelFormat::rgba128f);
    const auto buffer = result->getStorage<BufferImageStorage2D>(false)->buffer();
    // Columns beyond the input repeat its edge.
    RGBColor edge = input->getPixel(4, 1);
    // The input rounded its colours to 8 bits, so the expectation starts from the stored pixel.
    // Output column 6 clamps to input column 4, and its red is then halved.
    edge.r() *= 0.5f;
    EXPECT_EQ(buffer->getPixel(6, 1), edge);
    EXPECT_EQ(buffer->getPixel(0, 0), input->getPixel(0, 0));
}

TEST(ImageShader, TheProcessorFallbackIsLoggedOncePerProcess)
{
    test::LogCapture log;
    GainShaderDesc shader;
    shader.input0.image = tileOf(numberedBuffer({5, 3}, PixelFormat::rgba32u));
    shader.gain = 0.5f;
    // Logging on each run would give three matching lines here.
    for (int run = 0; run < 3; ++run)
        ImageShaderInstance<GainShaderDesc>::process({7, 2}, PixelFormat::rgba128f, shader);
    int warnings = 0;
    // The comparison yields 0 or 1, so the sum is the number of matching lines.
    for (const auto& line : log.lines())
        warnings += line.find("Image shaders not initialized. Falling back to CPU") != std::string::npos;
    // Once in the process: this test may run after another run logged it.
    EXPECT_LE(warnings, 1);
}

TEST(ImageShader, RunsOnARectangleOnly)
{
    GainShaderDesc shader;
    shader.input0.image = tileOf(numberedBuffer({4, 4}, PixelFormat::rgba128f));
    shader.gain = 2.0f;
    // Starts at zero in all channels. The source has blue 0.5 everywhere, so even a pixel with no
    // red or green would be noticed if it were written.
    const auto target = tileOf(CountedRef<ImageBuffer>::create(4, 4, PixelFormat::rgba128f, RGBColor::zero));
    // Rectangles are given as minimum and exclusive maximum. This one has height 2 - 2 = 0, the
    // next one 1 - 3 = -2; both must draw nothing.
    ImageShaderInstance<GainShaderDesc>::process(target, Recti{{1, 2}, {3, 2}}, shader, Vector2i::zero);
    ImageShaderInstance<GainShaderDesc>::process(target, Recti{{1, 3}, {3, 1}}, shader, Vector2i::zero);
    auto buffer = target->getStorage<BufferImageStorage2D>(false)->buffer();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(buffer->getPixel(x, y), RGBColor::zero) << x << "," << y;

    // Covers x = 1 and 2 in row 1 only. The kernel gets the target's own coordinates, so pixel (2,
    // 1) has red 2/16 * 2 = 4/16.
    ImageShaderInstance<GainShaderDesc>::process(target, Recti{{1, 1}, {3, 2}}, shader, Vector2i::zero);
    buffer = target->getStorage<BufferImageStorage2D>(false)->buffer();
    EXPECT_EQ(buffer->getPixel(0, 1), RGBColor::zero);
    EXPECT_EQ(buffer->getPixel(1, 1), RGBColor(2.0f / 16, 1.0f / 16, 0.5f, 1));
    EXPECT_EQ(buffer->getPixel(2, 1), RGBColor(4.0f / 16, 1.0f / 16, 0.5f, 1));
    EXPECT_EQ(buffer->getPixel(3, 1), RGBColor::zero);
}

TEST(ImageShader, SamplersClampToTheEdges)
{
    // Valid positions are x 0 to 2 and y 0 to 1. Each axis clamps on its own: (1, 9) keeps x = 1
    // and moves to y = 1.
    ImageShaderCPUSampler<2> flat{numberedBuffer({3, 2}, PixelFormat::rgba128f)};
    EXPECT_EQ(sampleNearest(flat, {-1, 0}), flat.m_buffer->getPixel(0, 0));
    EXPECT_EQ(sampleNearest(flat, {3, 0}), flat.m_buffer->getPixel(2, 0));
    EXPECT_EQ(sampleNearest(flat, {1, 9}), flat.m_buffer->getPixel(1, 1));

    // Each texel holds its own coordinates and their sum. These are linear in x, y and z, so
    // interpolation must return the very position it was asked for.
    auto cube = CountedRef<ImageBuffer3D>::create(Vector3i(4, 4, 4), PixelFormat::rgba128f);
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y) {
            // A scanline of the cube is addressed by (y, z) and runs along x, with four floats to
            // a texel.
            auto* row = reinterpret_cast<float*>(cube->getScanline(Vector2i(y, z)).data());
            for (int x = 0; x < 4; ++x) {
                const float texel[4] = {float(x), float(y), float(z), float(x + y + z)};
                std::memcpy(row + 4 * x, texel, sizeof texel);
            }
        }
    const ImageShaderCPUSampler<3> lattice{cube};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Vector3f coord;
        RGBColor expected;
    };
    // A coordinate c stands for texel position c * 4 - 0.5, clamped to 0 to 3. So 0.25 gives 0.5,
    // halfway between two texels, while 1.0 gives 3.5 and ends at 3. NaN ends at the lower edge,
    // 0.
    const Case cases[] = {
        {{0.125f, 0.375f, 0.875f}, {0, 1, 3, 4}}, // texel centres
        {{0.25f, 0.125f, 0.125f}, {0.5f, 0, 0, 0.5f}},
        {{1.5f, -2.0f, 1.0f}, {3, 0, 3, 6}},
        {{nan, 9.0f, 0.0f}, {0, 3, 0, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sampleLinear(lattice, c.coord), c.expected) << toString(c.coord);
}

} // namespace
} // namespace quillo
