/*
 * Compares the tiles that IOImageSource2D computes from a JPEG with one full load of the same
 * file. The generated image is loaded once as the reference, then cut into tiles under two decode
 * budgets. Sampled rows are compared byte by byte, and the decode count shows which way the tiles
 * were made.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "imageio/ImageLoader.h"
#include "imageio/freeimage/FormatFixtures.h"
#include "imageio/tiled/IOImageSource2D.h"
#include "imageio/support/JPEGFixtures.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

TEST(IOImageSource2D, JPEGMosaicEqualsTheFullDecode)
{
    test::TempDir dir;
    const auto file = dir.path() / "wide.jpg";
    const auto bytes = test::makeJPEG(10000, 3000);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const VirtualPath path(URL::fromNativePath(file).toString());
    const ImageLoadResult full = loadImage(path, NullMetadataHandler::inst, test::formats::srgbSettings());
    ASSERT_TRUE(full.image);
    const auto whole = test::formats::pixelsOf(full.image);

    // Within the budget the tiles are cut from one decode and equal it
    // exactly; as crop loads they may differ at the crops' edges by the
    // decoder's chroma upsampling only.
    for (const auto& [budget, tolerance] : {std::pair{IOImageSource2D::defaultDecodeBudget, 0}, std::pair{std::uint64_t(0), 3}}) {
        // The init captures make ordinary copies, since C++17 lambdas cannot capture structured
        // bindings. A failed ASSERT leaves only this lambda, so the other budget still runs.
        test::runInLoop([&, budget = budget, tolerance = tolerance] {
            auto source = CountedRef<IOImageSource2D>::create(
                [path](const IOImageSource2D::PathLoader& load) { load(path); }, Vector2i(0, 0), test::formats::srgbSettings(),
                IOImageSource2D::defaultTileSize, budget);
            ASSERT_EQ(source->tileLayout().tileCount(), Vector2i(3, 1));
            for (int tx = 0; tx < 3; ++tx) {
                const auto tile = test::formats::pixelsOf(source->computeTile(Vector2i(tx, 0), {}));
                // Two full columns cover 8192 pixels, so the last tile is 1808 wide.
                ASSERT_EQ(tile->size(), Vector2i(tx < 2 ? 4096 : 10000 - 8192, 3000));
                ASSERT_EQ(tile->pixelFormat(), whole->pixelFormat());
                int worst = 0;
                // Byte offset at three bytes per pixel: tile 2 starts at byte 24576 of a full row.
                // There is one tile row, so y needs no offset.
                const int skip = tx * 4096 * 3;
                for (int y = 0; y < tile->height(); y += 7) {
                    const auto a = tile->getScanline(y);
                    const auto b = whole->getScanline(y);
                    for (std::size_t i = 0; i < a.size(); ++i)
                        worst = std::max(worst, std::abs(int(a[i]) - int(b[skip + i])));
                }
                EXPECT_LE(worst, tolerance) << "tile " << tx << " budget " << budget;
            }
            // With a zero budget each of the three tiles costs its own decode.
            EXPECT_EQ(source->decodeCount(), budget ? 1 : 3);
        });
    }
}

} // namespace
} // namespace quillo
