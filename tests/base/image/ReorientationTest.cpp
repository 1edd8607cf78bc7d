/*
 * Checks the eight ways of flipping and turning an image by writing pixels as letters,
 * reorienting, and reading the letters back as rows. Both helpers share one convention: byte b of
 * a pixel holds its letter plus b. This lets the same expected strings serve pixels of different
 * sizes and exposes bytes that were split or reordered. Further cases cover copies, single pixels,
 * extra mode bits and cropped sources.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/Reorientation.h"

namespace quillo {
namespace {

// An image of one-byte pixels written as rows of letters: {"abc", "def"}.
CountedRef<ImageBuffer> lettered(const std::vector<std::string>& rows, PixelFormat format = PixelFormat::luminance8u)
{
    // The width comes from the first row, so the list must not be empty and the rows must be
    // equally long.
    const int width = int(rows[0].size());
    const unsigned size = pixelSize(format);
    auto image = CountedRef<ImageBuffer>::create(width, int(rows.size()), format);
    for (int y = 0; y < int(rows.size()); ++y)
        for (int x = 0; x < width; ++x)
            for (unsigned b = 0; b < size; ++b)
                image->getScanline(y)[x * size + b] = static_cast<std::uint8_t>(rows[y][x] + b);
    return image;
}

std::vector<std::string> lettersOf(const ImageBuffer& image)
{
    const unsigned size = pixelSize(image.pixelFormat());
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) {
            // Starts from the scanline pointer for each row instead of a running offset, so it
            // does not rely on rows being packed tightly.
            const auto* pixel = image.getScanline(y).data() + x * size;
            row += static_cast<char>(pixel[0]);
            for (unsigned b = 1; b < size; ++b)
                EXPECT_EQ(pixel[b], pixel[0] + b) << "pixel bytes moved apart";
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(ReorientationTest, AllEightModesOfAThreeByTwoImage)
{
    struct Case {
        ReorientationMode mode;
        std::vector<std::string> expected;
    };
    // With three columns and two rows, a mode that exchanges the axes also changes the image's
    // shape. For rotate90CW the left column, read upwards as d, a, becomes the top row.
    const Case cases[] = {
        {ReorientationMode::keep, {"abc", "def"}},
        {ReorientationMode::flipX, {"cba", "fed"}},
        {ReorientationMode::flipY, {"def", "abc"}},
        {ReorientationMode::rotate180, {"fed", "cba"}},
        {ReorientationMode::swapXY, {"ad", "be", "cf"}},
        {ReorientationMode::rotate90CW, {"da", "eb", "fc"}},
        {ReorientationMode::rotate90CCW, {"cf", "be", "ad"}},
        {ReorientationMode::transverse, {"fc", "eb", "da"}},
    };
    // One, three and sixteen bytes per pixel cover small, odd and large pixel sizes.
    for (const PixelFormat format : {PixelFormat::luminance8u, PixelFormat::rgb24u, PixelFormat::rgba128f}) {
        const auto source = lettered({"abc", "def"}, format);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pixelFormatName(format)) + " mode " + std::to_string(int(c.mode)));
            const auto result = reorientImage(source, c.mode);
            EXPECT_EQ(result->pixelFormat(), format);
            EXPECT_EQ(lettersOf(*result), c.expected);
        }
        EXPECT_EQ(lettersOf(*source), (std::vector<std::string>{"abc", "def"}));
    }
}

TEST(ReorientationTest, KeepAndSinglePixelsMakeCopies)
{
    const auto source = lettered({"abc", "def"});
    const auto kept = reorientImage(source, ReorientationMode::keep);
    // Even the mode that changes nothing must return a new image with its own pixel memory, so
    // that writing to the result leaves the source alone.
    EXPECT_NE(kept.get(), source.get());
    EXPECT_NE(kept->data().data(), source->data().data());
    const auto single = lettered({"x"});
    for (int mode = 0; mode < 8; ++mode)
        EXPECT_EQ(lettersOf(*reorientImage(single, ReorientationMode(mode))), std::vector<std::string>{"x"});
    // Bits above the three low ones are ignored.
    EXPECT_EQ(lettersOf(*reorientImage(source, ReorientationMode(8 | 1))), (std::vector<std::string>{"cba", "fed"}));
}

TEST(ReorientationTest, CroppedSourcesWithPaddedRows)
{
    auto source = lettered({"abcd", "efgh", "ijkl"});
    // The upper corner is exclusive: columns 1 to 3 and rows 1 to 2 remain, that is fgh over jkl.
    // Turned clockwise, the left column read upwards gives the first row, jf.
    source->cropInPlace({Vector2i(1, 1), Vector2i(4, 3)});
    EXPECT_EQ(lettersOf(*reorientImage(source, ReorientationMode::rotate90CW)),
              (std::vector<std::string>{"jf", "kg", "lh"}));
}

} // namespace
} // namespace quillo
