// The load workers decode in 8-bit sRGB, scale, and convert only the small
// results to the working space. Their colours must match converting the
// whole image first and scaling afterwards, closely enough that a wrong
// source profile or a missed conversion shows.
#include <gtest/gtest.h>

#include "base/image/BufferImageStorage.h"
#include "base/image/TileScaling.h"
#include "base/image/colour/ColorProfile.h"
#include "cache/imagecache/ImageCache.h"
#include "cache/imagecache/ThumbnailCodec.h"
#include "imageio/ImageLoader.h"
#include "imageio/ImageSaver.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::colour_accuracy_test {
namespace {

// 8-bit sRGB patches: saturated colours, where a wrong profile moves most,
// and near-greys, where a tint or a missed tone curve shows.
struct Patch {
    std::uint8_t r, g, b;
};
constexpr Patch patches[] = {
    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},   {0, 255, 255},  {255, 0, 255},
    {230, 40, 20},   {128, 128, 128}, {124, 128, 134}, {64, 62, 66},    {200, 204, 198}, {18, 18, 20},
};
constexpr int columns = 4;
constexpr int rows = 3;
constexpr int patchSide = 128;
const Vector2i fileSize(columns * patchSide, rows * patchSide);

// A PNG without a colour profile: its pixels are sRGB.
std::filesystem::path writePatches(const TempDir& dir)
{
    auto buffer = CountedRef<ImageBuffer>::create(fileSize.x(), fileSize.y(), PixelFormat::bgr24u);
    for (int y = 0; y < fileSize.y(); ++y) {
        auto line = buffer->getScanline(y);
        for (int x = 0; x < fileSize.x(); ++x) {
            const Patch& p = patches[(y / patchSide) * columns + x / patchSide];
            line[3 * x] = p.b;
            line[3 * x + 1] = p.g;
            line[3 * x + 2] = p.r;
        }
    }
    const auto path = dir.path() / "patches.png";
    if (!saveImageFile(buffer, path, "png", {}, {}))
        throw std::runtime_error("PNG fixture not written");
    return path;
}

CountedRef<ImageTile> decodeWhole(const std::filesystem::path& file, ColorFormat format,
                                  std::function<ColorProfile()> defaultProfile = {})
{
    ImageLoadSettings settings;
    settings.colorFormat = format;
    settings.defaultColorProfile = std::move(defaultProfile);
    auto image = loadImage(VirtualPath(URL::fromNativePath(file).toString()), NullMetadataHandler::inst, settings).image;
    if (!image)
        throw std::runtime_error("fixture not decoded");
    return image;
}

CountedRef<ImageTile> scaledTo(const CountedRef<ImageTile>& tile, Vector2i size)
{
    CountedRef<ImageTile> result;
    std::vector<Vector2i> sizes{size};
    scaleTrilinearMulti(tile, sizes, [&](CountedRef<ImageTile> scaled) { result = std::move(scaled); });
    return result;
}

// The colour at the centre of every patch of an image of the given size.
std::vector<RGBColor> patchCentres(const CountedRef<ImageTile>& tile)
{
    const auto buffer = tile->getStorage<BufferImageStorage2D>(true)->buffer();
    std::vector<RGBColor> colours;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            colours.push_back(buffer->getPixel((2 * column + 1) * tile->width() / (2 * columns),
                                               (2 * row + 1) * tile->height() / (2 * rows)));
    return colours;
}

float worstDifference(const std::vector<RGBColor>& a, const std::vector<RGBColor>& b)
{
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max({worst, std::abs(a[i].r() - b[i].r()), std::abs(a[i].g() - b[i].g()),
                          std::abs(a[i].b() - b[i].b())});
    return worst;
}

TEST(ImageCacheColour, WorkerResultsMatchConvertingTheWholeImageFirst)
{
    TempDir dir;
    const auto file = writePatches(dir);
    const Vector2i requested(128, 96);
    constexpr float tolerance = 0.01f;
    runInLoop([&] {
        const auto reference = patchCentres(scaledTo(decodeWhole(file, ColorFormat::normal), requested));

        // The tolerance is far below what the faults it guards against give.
        const auto wrongProfile = patchCentres(
            scaledTo(decodeWhole(file, ColorFormat::normal, [] { return createAdobeRGBProfile(); }), requested));
        const auto notConverted = patchCentres(scaledTo(decodeWhole(file, ColorFormat::sRGB), requested));
        EXPECT_GT(worstDifference(wrongProfile, reference), 5 * tolerance);
        EXPECT_GT(worstDifference(notConverted, reference), 5 * tolerance);

        ImageCache cache(dir.path() / "cache", {}, 1);
        ULID id;
        id.data[15] = 1;
        ImageData data = cache.load(id, urlNode(file), requested);
        ASSERT_TRUE(data.image);
        ASSERT_EQ(data.image.size(), requested);
        auto tile = data.image.source()->getStaticTile({0, 0});
        ASSERT_TRUE(tile);
        const auto result = patchCentres(tile);
        for (std::size_t i = 0; i < result.size(); ++i)
            EXPECT_LT(worstDifference({result[i]}, {reference[i]}), tolerance)
                << "patch " << i << " (" << int(patches[i].r) << ", " << int(patches[i].g) << ", "
                << int(patches[i].b) << ")";

        // The stored thumbnail (Adobe RGB, JPEG) decodes to the same colours
        // but for the encoder's loss.
        const auto stored = decodeThumbnailBlob(cache.loadRawThumbnailData(id, 0));
        auto thumbnail = decodeThumbnail(stored, {0, 0});
        ASSERT_TRUE(thumbnail);
        const auto thumbnailReference = patchCentres(scaledTo(decodeWhole(file, ColorFormat::normal), thumbnail->size()));
        EXPECT_LT(worstDifference(patchCentres(thumbnail), thumbnailReference), 3 * tolerance);
        cache.shutdown();
    });
}

} // namespace
} // namespace quillo::test::colour_accuracy_test
