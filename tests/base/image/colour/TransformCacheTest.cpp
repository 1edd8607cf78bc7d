/*
 * Checks that tasks of one thread share the making of a colour transform. The generator yields in
 * the middle, so a second task asks for the same key while the first is still at work; it must
 * wait and then receive the same transform or the same error. Since tasks switch only
 * cooperatively, plain variables are enough for counting and for results.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/image/colour/TransformCache.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

// Tasks of one thread asking for a transform that another task is making.
TEST(TransformCache, TasksWaitForTheTransformBeingMade)
{
    test::runInLoop([] {
        TransformCache cache;
        const ColorProfile source = createSRGBProfile();
        const ColorProfile target = createRazezozRGBProfile();
        // The key is built from the raw profile pointers, so source and target stay in scope for
        // as long as it is used.
        const TransformKey key{
            source.get(), target.get(), PixelFormat::rgb24u, PixelFormat::bgr48f, ColorTransformIntent::perceptual};
        int generated = 0;
        const auto generate = [&] {
            ++generated;
            yield(); // lets the other task ask meanwhile
            return createColorTransform(
                source, PixelFormat::rgb24u, target, PixelFormat::bgr48f, ColorTransformIntent::perceptual);
        };
        ColorTransform waited;
        // Both sides pass the same generator, so it does not matter which of them asks first.
        Task other = runTask([&] { waited = cache.getTransform(key, generate); });
        const ColorTransform made = cache.getTransform(key, generate);
        // waited is set by the other task and may be read only once that has ended.
        other.join();
        EXPECT_EQ(generated, 1);
        ASSERT_TRUE(made);
        EXPECT_EQ(waited, made);
        EXPECT_TRUE(cache.contains(key));
    });
}

TEST(TransformCache, AFailureReachesTheWaitingTasks)
{
    test::runInLoop([] {
        TransformCache cache;
        // Null profiles will do, as the generator throws without using them and the key serves
        // only for the lookup.
        const TransformKey key{
            nullptr, nullptr, PixelFormat::rgb24u, PixelFormat::bgr48f, ColorTransformIntent::perceptual};
        int generated = 0;
        const auto fail = [&]() -> ColorTransform {
            ++generated;
            yield();
            throw std::runtime_error("no transform");
        };
        std::string waiterError;
        Task other = runTask([&] { waiterError = test::messageOf([&] { cache.getTransform(key, fail); }); });
        EXPECT_EQ(test::messageOf([&] { cache.getTransform(key, fail); }), "no transform");
        other.join();
        EXPECT_EQ(waiterError, "no transform");
        // One failed attempt answers both callers; the waiter does not try again by itself.
        EXPECT_EQ(generated, 1);
        EXPECT_FALSE(cache.contains(key));
    });
}

} // namespace
} // namespace quillo
