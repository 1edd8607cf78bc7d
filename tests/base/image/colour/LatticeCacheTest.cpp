/*
 * Checks that a lattice cache lets one thread build while others asking for the same key block,
 * and then hands them its result or its error. The tests force this overlap instead of hoping for
 * it: a build does not finish until waiting() reports the expected number of blocked threads.
 * Lattices are compared by identity, so equality means that one object is shared. The last test
 * reaches a shared lattice through whole colour transforms.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/image/colour/ColorTransform.h"
#include "base/image/colour/LatticeCache.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

// Each call makes a new object, so two equal references can only come from a single call.
ColorLattice smallLattice()
{
    return CountedRef<ImageTile3D>::create(
        CountedRef<ImageBuffer3D>::create(Vector3i(2, 2, 2), PixelFormat::rgb96f), ImageRenderFlags());
}

// Spins until at least count threads are blocked in the cache. It has no timeout: if those threads
// never call get, it does not return.
void waitForWaiters(const LatticeCache& cache, std::size_t count)
{
    while (cache.waiting() < count)
        std::this_thread::yield();
}

// One key serves several tests, because each of them has its own cache.
const LatticeKey key{"a", "b", 0};

TEST(LatticeCache, TwoThreadsBuildingOneLatticeGetOneLattice)
{
    LatticeCache cache;
    std::atomic<int> builds = 0;
    ColorLattice first;
    ColorLattice second;
    std::thread builder([&] {
        first = cache.get(key, [&] {
            ++builds;
            // Finish only once the other thread waits for this build.
            waitForWaiters(cache, 1);
            return smallLattice();
        });
    });
    // Starts the second thread only when the first is inside its build. Otherwise the second could
    // become the builder, and nobody would wait.
    while (builds == 0)
        std::this_thread::yield();
    std::thread waiter([&] {
        second = cache.get(key, [&] {
            ++builds;
            return smallLattice();
        });
    });
    // Both threads write plain variables, so first and second may be read only after the joins.
    builder.join();
    waiter.join();
    EXPECT_EQ(builds, 1);
    // Two null references would also compare equal.
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    // This builder would make a different object, so equality shows that the stored one was
    // returned.
    EXPECT_EQ(cache.get(key, [] { return smallLattice(); }), first);
}

TEST(LatticeCache, AFailedBuildWakesItsWaitersWithTheError)
{
    LatticeCache cache;
    std::atomic<bool> started = false;
    std::string builderError;
    std::string waiterError;
    std::thread builder([&] {
        builderError = test::messageOf([&] {
            // The return type is spelled out because the body only throws and would otherwise be
            // deduced as void.
            cache.get(key, [&]() -> ColorLattice {
                started = true;
                // Both waiters must be blocked before the throw. One that came later would find no
                // build in progress and succeed with its own.
                waitForWaiters(cache, 2);
                throw std::runtime_error("no lattice");
            });
        });
    });
    while (!started)
        std::this_thread::yield();
    // The waiters pass a builder that works, so the message they receive can only come from the
    // other thread's build.
    std::thread waiter1([&] { waiterError = test::messageOf([&] { cache.get(key, smallLattice); }); });
    std::string waiter2Error;
    std::thread waiter2([&] { waiter2Error = test::messageOf([&] { cache.get(key, smallLattice); }); });
    builder.join();
    waiter1.join();
    waiter2.join();
    EXPECT_EQ(builderError, "no lattice");
    EXPECT_EQ(waiterError, "no lattice");
    EXPECT_EQ(waiter2Error, "no lattice");
    // Nothing was cached: the next caller builds.
    int builds = 0;
    cache.get(key, [&] {
        ++builds;
        return smallLattice();
    });
    EXPECT_EQ(builds, 1);
}

TEST(LatticeCache, Holds32LatticesAndNoneWithoutIds)
{
    LatticeCache cache;
    int builds = 0;
    const auto build = [&] {
        ++builds;
        return smallLattice();
    };
    // The 33 keys differ only in their last field, which must therefore count in the comparison.
    for (std::uint32_t i = 0; i < 33; ++i)
        cache.get({"a", "b", i}, build);
    EXPECT_EQ(builds, 33);
    // The newest key and the second oldest are still held, so exactly one entry, that of key 0,
    // made room for the 33rd.
    cache.get({"a", "b", 32}, build);
    cache.get({"a", "b", 1}, build);
    EXPECT_EQ(builds, 33);
    cache.get({"a", "b", 0}, build); // evicted by the 33rd
    EXPECT_EQ(builds, 34);

    // The same key twice builds twice, 34 + 2 = 36, so nothing is kept for it.
    cache.get({"", "b", 0}, build);
    cache.get({"", "b", 0}, build);
    EXPECT_EQ(builds, 36);
}

TEST(LatticeCache, TransformsOfTwoThreadsShareTheirLattice)
{
    // Each thread creates a transform of its own, which is gone when the lambda returns. The
    // returned reference keeps the lattice alive.
    const auto latticeOfThisThread = [] {
        const ColorTransform transform = createColorTransform(createAdobeRGBProfile(), PixelFormat::rgb24u,
            createRazezozRGBProfile(), PixelFormat::rgb48u, ColorTransformIntent::relativeColorimetric);
        return transform->lattice();
    };
    ColorLattice there;
    std::thread other([&] { there = latticeOfThisThread(); });
    // Runs at the same time as the other thread, and either of them may be the one that builds.
    const ColorLattice here = latticeOfThisThread();
    other.join();
    ASSERT_TRUE(here);
    EXPECT_EQ(here, there);
    // 64 steps on each axis with three 32-bit floats per texel make 64 * 64 * 64 * 12 bytes, 3
    // MiB, for each lattice that is not shared.
    EXPECT_EQ(here->size(), Vector3i(64, 64, 64));
    EXPECT_EQ(here->getStorage(false)->internalFormat(), PixelFormat::rgb96f);
}

} // namespace
} // namespace quillo
