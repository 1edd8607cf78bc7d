/*
 * Encodes ramp images into a temporary folder and checks what IOImageSource2D reports and computes
 * for them inside a loop. One helper writes the bytes, a second builds a source over the file with
 * a chosen tile size and decode budget, and a third compares a tile with its region of the fully
 * loaded image. The remaining tests cover size tags, a file that disappears after the source was
 * created, input that is no image, and a render flag changed between two tiles.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/image/Image2D.h"
#include "imageio/ImageLoader.h"
#include "imageio/freeimage/FormatFixtures.h"
#include "imageio/tiled/IOImageSource2D.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::io_image_source_2d_test {
namespace {

using namespace test;
using namespace test::formats;

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// caller opens the path for reading.
std::filesystem::path writeFile(const TempDir& dir, const std::string& name, const Bytes& bytes)
{
    const auto path = dir.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// The callback owns a copy of the path, so it stays valid after this function's locals are gone. A
// budget of 0 makes each tile a separate decode.
CountedRef<IOImageSource2D> sourceFor(const std::filesystem::path& file, Vector2i tileSize, std::uint64_t budget,
                                      ImageLoadSettings settings = srgbSettings())
{
    const VirtualPath path(URL::fromNativePath(file).toString());
    return CountedRef<IOImageSource2D>::create([path](const IOImageSource2D::PathLoader& load) { load(path); },
                                               Vector2i(0, 0), settings, tileSize, budget);
}

// The offset is the tile's top left pixel in the whole image. At three bytes per pixel, offset
// (512, 256) compares tile row 0 with row 256 of the whole image from byte 1536 on. A failed
// ASSERT ends this function but not the calling test, which goes on to its next tile.
void expectSamePixels(const ImageBuffer& tile, const ImageBuffer& whole, Vector2i offset)
{
    ASSERT_EQ(tile.pixelFormat(), whole.pixelFormat());
    const std::size_t rowBytes = std::size_t(tile.width()) * pixelSize(tile.pixelFormat());
    const std::size_t skip = std::size_t(offset.x()) * pixelSize(tile.pixelFormat());
    for (int y = 0; y < tile.height(); ++y)
        ASSERT_EQ(std::memcmp(tile.getScanline(y).data(), whole.getScanline(offset.y() + y).data() + skip, rowBytes), 0)
            << "row " << y << " of the tile at " << offset.x() << "," << offset.y();
}

TEST(IOImageSource2D, TileMosaicEqualsTheFullDecode)
{
    TempDir dir;
    for (const std::string extension : {"png", "jxl"}) {
        const auto file = writeFile(dir, "mosaic." + extension, encodeImage(rampBuffer(700, 300, PixelFormat::rgb24u), extension,
                                                                              [] {
                                                                                  ImageSaveSettings s;
                                                                                  s.quality = 100;
                                                                                  return s;
                                                                              }()));
        const VirtualPath path(URL::fromNativePath(file).toString());
        // The reference is the loaded file and not the ramp buffer, so any loss in encoding is in
        // both sides of the comparison.
        const ImageLoadResult full = loadImage(path, NullMetadataHandler::inst, srgbSettings());
        ASSERT_TRUE(full.image) << extension;
        const auto fullPixels = pixelsOf(full.image);
        // Within the budget one decode serves every tile; beyond it each tile is a crop load.
        for (const std::uint64_t budget : {IOImageSource2D::defaultDecodeBudget, std::uint64_t(0)}) {
            runInLoop([&] {
                auto source = sourceFor(file, Vector2i(256, 256), budget);
                EXPECT_EQ(source->size(), Vector2i(700, 300));
                // 700 / 256 and 300 / 256 are rounded up, which gives 3 columns and 2 rows.
                EXPECT_EQ(source->tileLayout().tileCount(), Vector2i(3, 2));
                for (int ty = 0; ty < 2; ++ty)
                    for (int tx = 0; tx < 3; ++tx) {
                        const auto tile = source->computeTile(Vector2i(tx, ty), {});
                        const Vector2i origin(tx * 256, ty * 256);
                        // Edge tiles are cut to the image: tile (2, 1) starts at (512, 256) and is
                        // 188 x 44.
                        EXPECT_EQ(tile->size(), min_v(Vector2i(256, 256), Vector2i(700, 300) - origin));
                        expectSamePixels(*pixelsOf(tile), *fullPixels, origin);
                    }
                // Computing all six tiles must cost one decode within the budget and six without
                // it.
                EXPECT_EQ(source->decodeCount(), budget ? 1 : 6) << extension;
            });
        }
    }
}

TEST(IOImageSource2D, TIFFWithShortSizeTags)
{
    // libtiff writes ImageWidth and ImageLength as SHORT below 65536.
    TempDir dir;
    const auto file = writeFile(dir, "short.tif", encodeImage(rampBuffer(300, 200, PixelFormat::rgb24u), "tif"));
    runInLoop([&] {
        auto source = sourceFor(file, Vector2i(128, 128), IOImageSource2D::defaultDecodeBudget);
        EXPECT_EQ(source->size(), Vector2i(300, 200));
        EXPECT_EQ(source->fullImageSize(), Vector2i(300, 200));
        // The last tile starts at (256, 128), which leaves 300 - 256 = 44 by 200 - 128 = 72
        // pixels.
        EXPECT_EQ(source->computeTile(Vector2i(2, 1), {})->size(), Vector2i(44, 72));
    });

    // Feeds the handler directly, so that value length and byte order can be mixed in ways the
    // encoded file does not offer.
    IOImageSource2D::MetadataHandler handler;
    // Read as little endian these bytes are 0x012C = 300; the four bytes below, read as big
    // endian, are 200.
    const std::uint8_t shortWidth[2] = {0x2C, 0x01};
    const std::uint8_t longHeight[4] = {0, 0, 0, 200};
    handler.set(metadata_fields::imageWidth, shortWidth, Endian::littleEndian);
    handler.set(metadata_fields::imageLength, longHeight, Endian::bigEndian);
    EXPECT_EQ(handler.size, Vector2i(300, 200));
}

TEST(IOImageSource2D, AVanishedFileGivesMagentaTilesOfTheFullTileSize)
{
    TempDir dir;
    const auto file = writeFile(dir, "gone.png", encodeImage(rampBuffer(300, 100, PixelFormat::rgb24u), "png"));
    runInLoop([&] {
        auto source = sourceFor(file, Vector2i(128, 128), IOImageSource2D::defaultDecodeBudget);
        // The source must exist before the file goes, so that the tile load is what fails and not
        // the construction.
        std::filesystem::remove(file);
        LogCapture log;
        const auto tile = source->computeTile(Vector2i(2, 0), {});
        // Loaded normally this edge tile would be 44 x 100; the replacement is not cut to the
        // image.
        EXPECT_EQ(tile->size(), Vector2i(128, 128));
        EXPECT_EQ(tile->internalFormat(), PixelFormat::bgra32u);
        const auto pixel = pixelsOf(tile)->getPixel(5, 5);
        EXPECT_EQ(pixel, RGBColor(1.0f, 0.0f, 1.0f, 1.0f));
        EXPECT_TRUE(log.contains("Failed to load image tile (2 0) from file://"));
    });
}

TEST(IOImageSource2D, ANonImageFailsConstructionAndNearestAppliesToLaterTiles)
{
    TempDir dir;
    // The name says PNG but the content is plain text, so the failure has to come from reading the
    // bytes.
    const auto text = writeFile(dir, "notes.png", Bytes(100, 'x'));
    runInLoop([&] {
        try {
            sourceFor(text, Vector2i(64, 64), 0);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Zero sized image: " + URL::fromNativePath(text).toString());
        }

        const auto file = writeFile(dir, "small.png", encodeImage(rampBuffer(100, 50, PixelFormat::rgb24u), "png"));
        auto source = sourceFor(file, Vector2i(64, 64), 0);
        const auto before = source->computeTile(Vector2i(0, 0), {});
        // The flag is set between two tiles: the one computed earlier keeps its storage without
        // it, the later one carries it. The image is 100 wide with tiles of 64, so column 1
        // exists.
        source->nearestMagnification(true);
        const auto after = source->computeTile(Vector2i(1, 0), {});
        EXPECT_FALSE(before->getAnyStorageTarget()->renderFlags().contains(ImageRenderFlag::nearest));
        EXPECT_TRUE(after->getAnyStorageTarget()->renderFlags().contains(ImageRenderFlag::nearest));
    });
}

} // namespace
} // namespace quillo::io_image_source_2d_test
