/*
 * Covers the fixed-size vectors and the rectangle built on them, from arithmetic and ordering to
 * hashing and text form. The rectangle tests rest on one convention: the minimum corner belongs to
 * the rectangle and the maximum corner does not.
 */
#include <algorithm>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "base/math/Rect.h"
#include "base/math/Vector.h"

namespace quillo {
namespace {

TEST(VectorTest, ComponentwiseArithmetic)
{
    const Vector2i a{3, 4};
    const Vector2i b{1, 2};
    EXPECT_EQ(a + b, (Vector2i{4, 6}));
    EXPECT_EQ(a - b, (Vector2i{2, 2}));
    EXPECT_EQ(a * b, (Vector2i{3, 8}));
    EXPECT_EQ(a / b, (Vector2i{3, 2}));
    EXPECT_EQ(a % b, (Vector2i{0, 0}));
    EXPECT_EQ(a * 2, (Vector2i{6, 8}));
    EXPECT_EQ(2 * a, (Vector2i{6, 8}));
    EXPECT_EQ(a % 3, (Vector2i{0, 1}));
    EXPECT_EQ(-a, (Vector2i{-3, -4}));
    Vector3f v{1, 2, 3};
    v += Vector3f{1, 1, 1};
    v /= 2.0f;
    EXPECT_EQ(v, (Vector3f{1, 1.5f, 2}));
}

TEST(VectorTest, AccessorsSwizzlesAndSlices)
{
    const Vector4f v{1, 2, 3, 4};
    EXPECT_EQ(v.x(), 1);
    EXPECT_EQ(v.w(), 4);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(v.xy(), (Vector2f{1, 2}));
    EXPECT_EQ(v.yx(), (Vector2f{2, 1}));
    // The second index is exclusive: <1, 3> takes components 1 and 2.
    EXPECT_EQ((v.slice<1, 3>()), (Vector2f{2, 3}));
    EXPECT_EQ((Vector2i{3, 4}.asDouble()), (Vector2d{3.0, 4.0}));
}

TEST(VectorTest, Constants)
{
    EXPECT_TRUE(Vector2i::zero.isZero());
    EXPECT_EQ(Vector3i::one, (Vector3i{1, 1, 1}));
    EXPECT_FALSE(Vector2i::one.isZero());
    EXPECT_LT(Vector2i::infimum.x(), 0);
    EXPECT_GT(Vector2f::supremum.y(), 1e30f);
}

TEST(VectorTest, IntVectorsSortByRowThenColumn)
{
    // y is compared first, so (5 1) comes before (0 2) although its x is larger. x decides only
    // between equal rows.
    EXPECT_EQ(compare(Vector2i{5, 1}, Vector2i{0, 2}), -1);
    EXPECT_EQ(compare(Vector2i{0, 2}, Vector2i{5, 1}), 1);
    EXPECT_EQ(compare(Vector2i{1, 2}, Vector2i{3, 2}), -1);
    EXPECT_EQ(compare(Vector2i{3, 2}, Vector2i{3, 2}), 0);
    std::vector<Vector2i> tiles{{1, 1}, {0, 1}, {5, 0}};
    std::sort(tiles.begin(), tiles.end());
    EXPECT_EQ(tiles, (std::vector<Vector2i>{{5, 0}, {0, 1}, {1, 1}}));
}

TEST(VectorTest, TextForm)
{
    EXPECT_EQ(toString(Vector2i{3, 4}), "(3 4)");
    EXPECT_EQ(toString(Vector3f{0.5f, -1, 2}), "(0.5 -1 2)");
    EXPECT_EQ(fmt::format("{}", Vector1i{7}), "(7)");
}

TEST(VectorTest, HashAgreesWithEquality)
{
    std::unordered_set<Vector2i> set{{1, 2}, {2, 1}, {1, 2}};
    EXPECT_EQ(set.size(), 2u);
    // Swapped components must not collide here, which a plain sum or xor of the component hashes
    // would cause.
    EXPECT_NE(std::hash<Vector2i>{}(Vector2i{1, 2}), std::hash<Vector2i>{}(Vector2i{2, 1}));
}

TEST(VectorTest, ComponentwiseHelpers)
{
    EXPECT_EQ(min_v(Vector3i{1, 5, 3}, Vector3i{2, 4, 3}), (Vector3i{1, 4, 3}));
    EXPECT_EQ(max_v(Vector2i{1, 5}, Vector2i{2, 4}), (Vector2i{2, 5}));
    EXPECT_EQ(clamp_v(Vector2i{-5, 50}, Vector2i{0, 0}, Vector2i{10, 10}), (Vector2i{0, 10}));
    // Flooring goes towards negative infinity, so -1.5 becomes -2; a cast to int would give -1.
    EXPECT_EQ(floor_v(Vector2f{1.5f, -1.5f}), (Vector2f{1, -2}));
    EXPECT_EQ(floorToInt_v(Vector3f{1.5f, -1.5f, 2}), (Vector3i{1, -2, 2}));
    EXPECT_EQ(ceilToInt_v(Vector2d{1.5, -1.5}), (Vector2i{2, -1}));
    EXPECT_EQ(roundToInt_v(Vector2f{2.5f, -2.5f}), (Vector2i{3, -3}));
    // The factor comes first and applies to each component: 8 + 0.25 * (0 - 8) = 6.
    EXPECT_EQ(lerp(0.25f, Vector4f{0, 2, 4, 8}, Vector4f{4, 6, 4, 0}), (Vector4f{1, 3, 4, 6}));
}

TEST(RectTest, SizesAndTextForm)
{
    const Recti r{{10, 20}, {40, 60}};
    EXPECT_EQ(r.width(), 30);
    EXPECT_EQ(r.height(), 40);
    EXPECT_EQ(r.area(), 1200);
    EXPECT_EQ(r.extents(), (Vector2i{30, 40}));
    EXPECT_EQ(r.center(), (Vector2i{25, 40}));
    // The text and the representation hold the origin and the size, not the second corner: 40 - 10
    // = 30 wide and 60 - 20 = 40 high.
    EXPECT_EQ(toString(r), "(10 20 30 40)");
    const auto rep = r.toRepresentation();
    EXPECT_EQ(rep, (Recti::Representation{10, 20, 30, 40}));
    EXPECT_EQ(Recti::fromRepresentation(rep), r);
}

TEST(RectTest, ContainmentAndOverlap)
{
    const Recti r{{0, 0}, {10, 10}};
    EXPECT_TRUE(r.contains(Vector2i{0, 0}));
    EXPECT_TRUE(r.contains(Vector2i{9, 9}));
    EXPECT_FALSE(r.contains(Vector2i{10, 5}));
    // A contained rectangle may share the maximum edge, because that edge is exclusive for both;
    // reaching 11 is one too far.
    EXPECT_TRUE(r.contains(Recti{{2, 2}, {10, 10}}));
    EXPECT_FALSE(r.contains(Recti{{2, 2}, {11, 10}}));
    EXPECT_TRUE(r.overlaps(Recti{{9, 9}, {20, 20}}));
    // Rectangles that merely touch at x = 10 have no point in common, so they do not overlap.
    EXPECT_FALSE(r.overlaps(Recti{{10, 0}, {20, 10}}));
    EXPECT_TRUE(Recti::none.isEmpty());
    EXPECT_TRUE(Recti::zero.isEmpty());
    EXPECT_FALSE(r.isEmpty());
}

TEST(RectTest, ExtendAndMove)
{
    // none is the neutral start for collecting bounds: extending it yields exactly the other
    // rectangle. Starting from zero could pull the origin into the result.
    EXPECT_EQ(Recti::none.extendedBy(Recti{{1, 2}, {3, 4}}), (Recti{{1, 2}, {3, 4}}));
    // The point becomes a corner of the result: x grows to 5 and y shrinks to -1. As the maximum
    // is exclusive, contains would still reject a point at x = 5.
    EXPECT_EQ((Recti{{0, 0}, {2, 2}}.extendedBy(Vector2i{5, -1})), (Recti{{0, -1}, {5, 2}}));
    EXPECT_EQ((Recti{{0, 0}, {2, 2}}.extendedBy(Recti{{4, 4}, {5, 5}})), (Recti{{0, 0}, {5, 5}}));
    const Recti bounds{{0, 0}, {100, 100}};
    // Moving keeps the size of 20 by 10: the rectangle shifts by -10 in x and by +5 in y instead
    // of being cut off at the bounds.
    EXPECT_EQ((Recti{{90, -5}, {110, 5}}.moveInto(bounds)), (Recti{{80, 0}, {100, 10}}));
    EXPECT_EQ((Recti{{10, 10}, {20, 20}}.moveInto(bounds)), (Recti{{10, 10}, {20, 20}}));
}

TEST(RectTest, CornersAndHash)
{
    const Recti r{{1, 2}, {3, 4}};
    // Bit 0 of the index picks the maximum x and bit 1 the maximum y, so corner 2 is (1 4).
    EXPECT_EQ(r.getCorner(0), (Vector2i{1, 2}));
    EXPECT_EQ(r.getCorner(1), (Vector2i{3, 2}));
    EXPECT_EQ(r.getCorner(2), (Vector2i{1, 4}));
    EXPECT_EQ(r.getCorner(3), (Vector2i{3, 4}));
    EXPECT_EQ(std::hash<Recti>{}(r), std::hash<Recti>{}(Recti{{1, 2}, {3, 4}}));
    EXPECT_NE(std::hash<Recti>{}(r), std::hash<Recti>{}(Recti{{3, 4}, {1, 2}}));
}

} // namespace
} // namespace quillo
