#include <gtest/gtest.h>

#include "imageio/jpeg/JPEGScaling.h"
#include "support/JPEGFixtures.h"

namespace quillo {
namespace {

TEST(JPEGScale, SmallestScaleCoveringTheTarget)
{
    struct Case {
        Vector2i size;
        Vector2i target;
        int num;
        Vector2i scaled;
    };
    const Case cases[] = {
        {{4000, 3000}, {1000, 1000}, 3, {1500, 1125}}, // 1/4 would give 1000 x 750
        {{4000, 3000}, {256, 256}, 1, {500, 375}},
        {{4000, 3000}, {5000, 5000}, 8, {4000, 3000}},
        {{4000, 3000}, {1000, 0}, 2, {1000, 750}},    // a zero component leaves its axis free
        {{4000, 3000}, {0, 3000}, 8, {4000, 3000}},
        {{4000, 3000}, {2000, 1500}, 4, {2000, 1500}},
        {{1, 1}, {1, 1}, 1, {1, 1}},                  // every factor gives 1 x 1; the last wins
        {{4001, 3001}, {1, 1}, 1, {501, 376}},         // sizes round up
    };
    for (const Case& c : cases) {
        const JPEGScale scale = chooseJPEGScale(c.size, c.target);
        EXPECT_EQ(scale.num, c.num) << c.size << " " << c.target;
        EXPECT_EQ(scale.apply(c.size), c.scaled) << c.size << " " << c.target;
    }
}

TEST(JPEGCropRegion, WidensToBlocksAndCutsAtTheEdge)
{
    struct Case {
        Recti crop;
        JPEGScale scale;
        int mcuWidth;
        Vector2i scaledSize;
        std::optional<Recti> region;
    };
    const Case cases[] = {
        // 4:2:0 at 1/2: block 8.
        {{{1000, 1000}, {2001, 1601}}, {4, 8}, 16, {2000, 1500}, Recti{{496, 496}, {1008, 808}}},
        // Full scale, 4:4:4: block 8.
        {{{3, 5}, {9, 17}}, {8, 8}, 8, {100, 100}, Recti{{0, 0}, {16, 24}}},
        // Cut at the picture's edge.
        {{{90, 90}, {200, 200}}, {8, 8}, 16, {100, 100}, Recti{{80, 80}, {100, 100}}},
        // 20000 x 10000, 4:2:0, full scale.
        {{{0, 0}, {16384, 100}}, {8, 8}, 16, {20000, 10000}, Recti{{0, 0}, {16384, 112}}},
        // An empty request inside the picture: the block it lies in.
        {{{10, 10}, {10, 50}}, {8, 8}, 16, {4000, 3000}, Recti{{0, 0}, {16, 64}}},
        // Nothing inside the picture, or an empty request on a block boundary.
        {{{5000, 0}, {5100, 10}}, {8, 8}, 16, {4000, 3000}, std::nullopt},
        {{{4000, 0}, {4010, 10}}, {8, 8}, 16, {4000, 3000}, std::nullopt},
        {{{-50, -50}, {-1, -1}}, {8, 8}, 16, {4000, 3000}, std::nullopt},
        {{{0, 0}, {0, 10}}, {8, 8}, 16, {4000, 3000}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jpegCropRegion(c.crop, c.scale, c.mcuWidth, c.scaledSize), c.region) << c.crop;
}

} // namespace
} // namespace quillo
