/*
 * Checks the storage class that keeps its pixels in an image buffer, in two and three dimensions.
 * The tests cover what it reports about itself, creation from other storages, clipped reads and
 * writes, and copies to and from a second storage class. Its buffer is reachable directly or
 * through callbacks that run under a lock. Failed conversions throw, so that callers can recover,
 * while misuse of the other calls ends the process.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/MessageOf.h"
#include "base/image/BufferImageStorage.h"
#include "base/image/support/TestStorages.h"

namespace quillo {
namespace {

using test::patternBuffer;
using test::samePixels;

TEST(BufferImageStorage, DescribesItself)
{
    BufferImageStorage2D flat(Vector2i{640, 480}, {}, PixelFormat::rgba32u);
    BufferImageStorage3D cube(Vector3i{17, 17, 17}, {}, PixelFormat::rgba128f);
    EXPECT_EQ(flat.typeID(), "BufferImageStorage!2LU");
    EXPECT_EQ(cube.typeID(), "BufferImageStorage!3LU");
    EXPECT_EQ(flat.dimension(), 2);
    EXPECT_EQ(cube.dimension(), 3);
    // A flat storage reports a depth of 1, so code that multiplies all three sizes works for both
    // dimensions.
    EXPECT_EQ(flat.size3D(), (Vector3i{640, 480, 1}));
    EXPECT_EQ(cube.size3D(), (Vector3i{17, 17, 17}));
    EXPECT_EQ(flat.internalFormat(), PixelFormat::rgba32u);
    EXPECT_TRUE(flat.canReadPixels());
}

TEST(BufferImageStorage, CompatibleStorageKeepsFormatAndFlags)
{
    BufferImageStorage2D storage(Vector2i{64, 64}, {ImageRenderFlag::nearest}, PixelFormat::rgba32u);
    // The size is the one thing passed in; the format and the render flags are taken over from the
    // existing storage.
    auto compatible = storage.createCompatibleStorage(Vector2i{16, 16});
    EXPECT_EQ(compatible->typeID(), "BufferImageStorage!2LU");
    EXPECT_EQ(compatible->size(), (Vector2i{16, 16}));
    EXPECT_EQ(compatible->internalFormat(), PixelFormat::rgba32u);
    EXPECT_EQ(compatible->renderFlags(), ImageRenderFlags{ImageRenderFlag::nearest});
}

TEST(BufferImageStorage, ConversionCopiesEverythingAndSharesNothing)
{
    auto original = CountedRef<BufferImageStorage2D>::create(patternBuffer({20, 10}, PixelFormat::bgr24u),
                                                             ImageRenderFlags{ImageRenderFlag::mipmap});
    // The braces matter: with parentheses, this line would declare a function named copy with a
    // parameter named original.
    BufferImageStorage2D copy{CountedRef<const BaseImageStorage>(original)};
    EXPECT_EQ(copy.renderFlags(), ImageRenderFlags{ImageRenderFlag::mipmap});
    EXPECT_TRUE(samePixels(*copy.buffer(), *original->buffer()));

    // Inverting all bits changes the byte whatever its value, so the buffers must differ
    // afterwards unless they share memory.
    original->buffer()->getScanline(3)[5] ^= 0xFF;
    EXPECT_FALSE(samePixels(*copy.buffer(), *original->buffer()));
}

TEST(BufferImageStorage, ConversionRefusesUnreadableOrOtherDimension)
{
    auto unreadable = CountedRef<test::OtherStorage>::create(Vector2i{4, 4}, PixelFormat::rgba32u, false);
    // The constructor throws here, and messageOf returns the text of the exception for the
    // comparison.
    EXPECT_EQ(test::messageOf([&] { BufferImageStorage2D{CountedRef<const BaseImageStorage>(unreadable)}; }),
              "Attempt to create buffer image storage from image storage with no read-back support");
    auto cube = CountedRef<BufferImageStorage3D>::create(Vector3i{2, 2, 2}, ImageRenderFlags{}, PixelFormat::rgba32u);
    EXPECT_EQ(test::messageOf([&] { BufferImageStorage2D{CountedRef<const BaseImageStorage>(cube)}; }),
              "Attempt to create buffer image storage from storage with wrong dimensionality.");
}

TEST(BufferImageStorage, ReadAndWriteAreClippedAtTheStorageEdge)
{
    auto source = patternBuffer({100, 100}, PixelFormat::rgba32u);
    // The storage gets a duplicate, so the write further down can't alter the source that supplies
    // the expected pixels.
    BufferImageStorage2D storage(source->dup(), {});

    auto window = CountedRef<ImageBuffer>::create(30, 30, PixelFormat::rgba32u, RGBColor{0, 0, 0, 0});
    // The storage ends at 100, so a window of 30 placed at 80 overlaps it by 20 pixels on each
    // axis. The rest of the window must keep its transparent black instead of being cleared or
    // filled from beyond the edge.
    storage.readPixels(window, Vector2i{80, 80});
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const RGBColor expected = (x < 20 && y < 20) ? source->getPixel(80 + x, 80 + y) : RGBColor{0, 0, 0, 0};
            ASSERT_EQ(window->getPixel(x, y), expected) << x << "," << y;
        }

    auto patch = CountedRef<ImageBuffer>::create(30, 30, PixelFormat::rgba32u, RGBColor{1, 1, 1, 1});
    storage.writePixels(patch, Vector2i{80, 80});
    // Counting over the whole storage also catches writes in the wrong place. The total is exact
    // only as long as the pattern has no opaque white pixel outside the patch.
    int written = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            written += storage.buffer()->getPixel(x, y) == RGBColor{1, 1, 1, 1} ? 1 : 0;
    EXPECT_EQ(written, 20 * 20);
}

TEST(BufferImageStorage, CopiesBetweenStorageClasses)
{
    auto other = CountedRef<test::OtherStorage>::create(Vector2i{8, 6}, PixelFormat::rgba32u);
    other->pixels().copyPixels(*patternBuffer({8, 6}, PixelFormat::rgba32u, 5), Vector2i::zero);

    BufferImageStorage2D whole(Vector2i{8, 6}, {}, PixelFormat::rgba32u);
    whole.copyFrom(CountedRef<const BaseImageStorage>(other));
    EXPECT_TRUE(samePixels(*whole.buffer(), other->pixels()));

    // The rectangle form of the base class, from a buffer storage into the other class.
    auto target = CountedRef<test::OtherStorage>::create(Vector2i{8, 6}, PixelFormat::rgba32u);
    target->pixels().clear(RGBColor{0, 0, 0, 0});
    // The arguments after the storage are the source offset, the target offset and the size. The 3
    // x 2 pixels from (2, 1) land at (5, 4) and reach exactly to the far corner of the 8 x 6
    // target.
    target->copyFrom(CountedRef<const BaseImageStorage>(CountedRef<BufferImageStorage2D>::create(
                         patternBuffer({8, 6}, PixelFormat::rgba32u, 9), ImageRenderFlags{})),
                     Vector2i{2, 1}, Vector2i{5, 4}, Vector2i{3, 2});
    auto expected = patternBuffer({8, 6}, PixelFormat::rgba32u, 9);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // No upper limits are needed because the rectangle ends at the target's edges. Both
            // offsets differ by 3, so target pixel (5, 4) comes from source pixel (2, 1).
            const bool inside = x >= 5 && y >= 4;
            EXPECT_EQ(target->pixels().getPixel(x, y),
                      inside ? expected->getPixel(x - 3, y - 3) : RGBColor(0, 0, 0, 0))
                << x << "," << y;
        }
}

TEST(BufferImageStorage, BufferIsTheStoragesOwn)
{
    BufferImageStorage2D storage(Vector2i{4, 4}, {}, PixelFormat::rgba32u);
    // The clear must be visible through readBuffer, which shows that buffer() hands out the live
    // buffer and not a copy.
    storage.buffer()->clear(RGBColor{1, 0, 0, 1});
    storage.readBuffer([](const CountedRef<const ImageBuffer>& buffer) {
        EXPECT_EQ(buffer->getPixel(3, 3), (RGBColor{1, 0, 0, 1}));
    });
}

TEST(BufferImageStorage, ThrowingCallbackLeavesTheStorageUnlocked)
{
    BufferImageStorage2D storage(Vector2i{4, 4}, {}, PixelFormat::rgba32u);
    // The callback runs while the storage is locked, so the lock has to be released as the
    // exception passes through, and the exception must still reach the caller.
    EXPECT_THROW(storage.modifyBuffer([](const CountedRef<ImageBuffer>&) { throw std::runtime_error("no"); }),
                 std::runtime_error);
    storage.renderFlags(ImageRenderFlags{ImageRenderFlag::nearest}); // would deadlock if still locked
    EXPECT_EQ(storage.renderFlags(), ImageRenderFlags{ImageRenderFlag::nearest});
}

TEST(BufferImageStorageDeathTest, RefusesMisuse)
{
    EXPECT_DEATH(BufferImageStorage2D(CountedRef<ImageBuffer>(), {}),
                 "Trying to create BufferImageStorage from null image buffer!");
    auto cube = CountedRef<BufferImageStorage3D>::create(Vector3i{2, 2, 2}, ImageRenderFlags{}, PixelFormat::rgba32u);
    // The offset of 1 and the size of 1 x 1 x 1 make this a partial read, which a storage in three
    // dimensions doesn't offer.
    EXPECT_DEATH(cube->readPixels(CountedRef<ImageBuffer3D>::create(Vector3i{1, 1, 1}, PixelFormat::rgba32u),
                                  Vector3i{1, 0, 0}),
                 "Reading parts of BufferImageStorage3D is not supported");
    BufferImageStorage2D flat(Vector2i{2, 2}, {}, PixelFormat::rgba32u);
    // Copying between different dimensions is fatal, whereas the converting constructor throws for
    // the same mismatch.
    EXPECT_DEATH(flat.copyFrom(CountedRef<const BaseImageStorage>(cube)),
                 "Attempt to copy from image storage with different dimensionality");
}

} // namespace
} // namespace quillo
