/*
 * Runs a tile scheduler inside a task loop and checks how requests for tiles are merged, queued,
 * skipped, failed and finished. Tests ask a grid source for tiles, either by a request whose id
 * can be waited for or by getTile, whose mode decides what a missing tile gives. The source counts
 * its computations, which tells a tile that was computed from one that was cached or skipped.
 * Signals and captured log lines show what waiters and listeners learn.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/image/TileCache.h"
#include "base/image/TileScheduler.h"
#include "base/image/support/GridSource.h"
#include "core/runtime/Task.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

using test::GridSource;

// Runs the body in a task of a fresh loop that has a tile scheduler.
void withScheduler(const std::function<void(ImageTileScheduler&)>& body)
{
    test::runInLoop([&] {
        installTileScheduler();
        try {
            body(*tileScheduler());
        } catch (...) {
            // An exception from the body must not leave the scheduler installed, so it is removed
            // before the rethrow. A failed ASSERT merely returns from the body and reaches the
            // ordinary removal below.
            removeTileScheduler();
            throw;
        }
        removeTileScheduler();
    });
}

CountedRef<GridSource> gridSource() { return CountedRef<GridSource>::create(Vector2i{16, 16}, Vector2i{64, 64}); }

TEST(TileScheduler, EqualPendingRequestsAreMerged)
{
    withScheduler([](ImageTileScheduler& scheduler) {
        auto source = gridSource();
        // std::get throws unless the answer is a ScheduledTile, so this line also checks that the
        // tile was queued and not found in the cache.
        const auto first = std::get<ScheduledTile>(source->requestTile({1, 2}));
        const auto second = std::get<ScheduledTile>(source->requestTile({1, 2}));
        EXPECT_EQ(first, second);
        EXPECT_EQ(scheduler.pendingCount(), 1u);

        auto tile = source->getTile({1, 2}, GetTileMode::force);
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->size(), (Vector2i{16, 16}));
        // A count of one shows that the forced read was served by the request already pending, not
        // by a second computation.
        EXPECT_EQ(source->computations, 1);
        EXPECT_EQ(source->getTile({1, 2}, GetTileMode::current).get(), tile.get()) << "from the cache";
        EXPECT_EQ(source->computations, 1);
    });
}

TEST(TileScheduler, ARequestDuringTheComputationIsQueuedAgain)
{
    withScheduler([](ImageTileScheduler& scheduler) {
        auto source = gridSource();
        std::optional<ScheduledTile> during;
        source->whileComputing = [&] {
            source->whileComputing = nullptr;
            yield();
            during = std::get<ScheduledTile>(source->requestTile({0, 0}));
        };
        const auto first = std::get<ScheduledTile>(source->requestTile({0, 0}));
        scheduler.wait(first.id);
        ASSERT_TRUE(during);
        // Equal requests share an id while both are pending. This one came when the first was
        // already being computed, so it has to be a new entry with its own id.
        EXPECT_NE(during->id, first.id);
    });
}

TEST(TileScheduler, ModesDecideWhatAMissingTileGives)
{
    withScheduler([](ImageTileScheduler& scheduler) {
        auto source = gridSource();
        EXPECT_FALSE(source->getTile({0, 0}, GetTileMode::current));
        EXPECT_FALSE(source->getTile({0, 0}, GetTileMode::any));
        // Neither mode queues work for a tile that is missing.
        EXPECT_EQ(scheduler.pendingCount(), 0u);
        auto old = source->getTile({0, 0}, GetTileMode::force);
        // The cached tile now belongs to an old revision: current refuses it, while any still
        // hands out the same object.
        source->changeRevision(1);
        EXPECT_FALSE(source->getTile({0, 0}, GetTileMode::current));
        EXPECT_EQ(source->getTile({0, 0}, GetTileMode::any).get(), old.get());
    });
}

TEST(TileScheduler, OutOfDateRequestsAreSkippedAndAnnounced)
{
    withScheduler([](ImageTileScheduler& scheduler) {
        test::LogCapture log;
        auto source = gridSource();
        // Both signals write to one list, so that their order can be checked as well as their
        // number.
        std::vector<std::string> events;
        auto computed = source->tileComputedSignal().connect(
            [&](TileRequestResult result) { events.push_back(result.tile ? "tile" : "skipped"); });
        auto changed = source->changeSignal().connect([&] { events.push_back("change"); });
        const auto request = std::get<ScheduledTile>(source->requestTile({0, 0}));
        // The request was queued under the old revision. Had this call emitted the change signal
        // itself, "change" would stand before "skipped" in the list.
        source->changeRevision(7);
        scheduler.wait(request.id);
        EXPECT_EQ(source->computations, 0);
        EXPECT_EQ(events, (std::vector<std::string>{"skipped", "change"}));
        EXPECT_TRUE(log.contains("Scheduled tile out of date - skipping."));
        // The slots refer to the local events list, which is destroyed before source, so they are
        // disconnected while it still exists.
        computed.disconnect();
        changed.disconnect();
    });
}

TEST(TileScheduler, ARequestWithoutItsInputIsSkipped)
{
    withScheduler([](ImageTileScheduler& scheduler) {
        test::LogCapture log;
        auto producer = gridSource();
        auto consumer = gridSource();
        consumer->input = producer;
        const auto request = std::get<ScheduledTile>(consumer->requestTile({0, 0}));
        // One request gave two entries: the consumer's tile and the producer's tile it needs as
        // input.
        EXPECT_EQ(scheduler.pendingCount(), 2u);
        // Only the producer's entry goes out of date. It is skipped, and the consumer, itself
        // still current, is then left without its input.
        producer->changeRevision(1);
        scheduler.wait(request.id);
        EXPECT_EQ(consumer->computations, 0);
        EXPECT_TRUE(log.contains("Not all inputs for tile available - skipping."));

        // Asked again, both are computed, the producer first.
        auto tile = consumer->getTile({0, 0}, GetTileMode::force);
        EXPECT_EQ(producer->computations, 1);
        EXPECT_EQ(consumer->computations, 1);
        // A source with an input passes the input's tile on, so both addresses are the same.
        EXPECT_EQ(tile.get(), producer->getTile({0, 0}, GetTileMode::current).get());
    });
}

TEST(TileScheduler, AFailingComputationWakesEveryWaiterWithItsError)
{
    withScheduler([](ImageTileScheduler& scheduler) {
        test::LogCapture log;
        auto producer = gridSource();
        producer->failure = "Decoder broke";
        auto consumer = gridSource();
        consumer->input = producer;

        std::string otherWaiter;
        const auto request = std::get<ScheduledTile>(producer->requestTile({0, 0}));
        Task second = runTask([&] { otherWaiter = test::messageOf([&] { scheduler.wait(request.id); }); });
        EXPECT_EQ(test::messageOf([&] { producer->getTile({0, 0}, GetTileMode::force); }), "Decoder broke");
        // The other task writes otherWaiter by reference, so it has to be finished before the
        // string is read.
        second.join();
        EXPECT_EQ(otherWaiter, "Decoder broke");
        EXPECT_TRUE(log.contains("Failed to compute image tile: Decoder broke"));

        // A consumer of the failing tile fails with it instead of asking again forever.
        EXPECT_EQ(test::messageOf([&] { consumer->getTile({0, 0}, GetTileMode::force); }), "Decoder broke");
        EXPECT_EQ(consumer->computations, 0);

        // The scheduler goes on with other work.
        producer->failure = nullptr;
        EXPECT_TRUE(producer->getTile({0, 0}, GetTileMode::force));
    });
}

TEST(TileScheduler, WaitingForAProcessedRequestReturnsAtOnce)
{
    withScheduler([](ImageTileScheduler& scheduler) {
        auto source = gridSource();
        source->getTile({0, 0}, GetTileMode::force);
        // The forced tile took id 0, the first one. Once it is processed the base stands at 1, so
        // an id below the base has nothing left to wait for.
        scheduler.wait(0);
        EXPECT_EQ(scheduler.requestsBase(), 1u);
    });
}

TEST(TileScheduler, TheQueueGrowsFrom256AndDisposeProcessesEverything)
{
    // Removing the scheduler is part of what is tested, so this test installs and removes it by
    // hand, with the source still alive to be asked for its count.
    test::runInLoop([] {
        installTileScheduler();
        ImageTileScheduler& scheduler = *tileScheduler();
        auto source = CountedRef<GridSource>::create(Vector2i{1, 1}, Vector2i{300, 1});
        EXPECT_EQ(scheduler.capacity(), 0u);
        // The indices all differ, since equal ones would be merged and the queue would not fill.
        // 256 entries just fit; the 257th doubles the capacity.
        for (int x = 0; x < 256; ++x)
            source->requestTile({x, 0});
        EXPECT_EQ(scheduler.capacity(), 256u);
        source->requestTile({256, 0});
        EXPECT_EQ(scheduler.capacity(), 512u);
        removeTileScheduler();
        // Nobody waited for these tiles, so the removal itself computed all 256 + 1 of them.
        EXPECT_EQ(source->computations, 257);
    });
}

TEST(TileScheduler, AssemblesRectanglesFromTheirTiles)
{
    withScheduler([](ImageTileScheduler& scheduler) {
        auto source = gridSource();
        // With 16 pixel tiles, x from 12 to 40 touches tiles 0, 1 and 2, and y from 10 to 20
        // touches rows 0 and 1, hence six inputs.
        const Recti rect{{12, 10}, {40, 20}}; // meets tiles (0..2, 0..1)
        std::vector<ComputeTileInput> inputs;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                inputs.push_back(source->requestTile({x, y}));
        CountedRef<ImageTile> assembled;
        auto computed = source->tileComputedSignal().connect([&](TileRequestResult result) {
            // The index (-1, -1) lies outside the grid and marks the assembled picture, so the
            // results for the six inputs are passed over.
            if (result.tileIndex == Vector2i{-1, -1})
                assembled = result.tile;
        });
        scheduler.wait(scheduler.schedule(source, {-1, -1}, rect, inputs).id);
        computed.disconnect();

        ASSERT_TRUE(assembled);
        ASSERT_EQ(assembled->size(), rect.extents());
        auto pixels = assembled->getStorage<BufferImageStorage2D>(false)->buffer();
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x) {
                // Pixel (0, 0) of the assembled tile is pixel (12, 10) of the source, so the
                // rectangle's corner is added before looking up the expected value.
                const auto expected = GridSource::expected(rect.xmin() + x, rect.ymin() + y);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), pixels->getScanline(y).begin() + 4 * x))
                    << x << "," << y;
            }
    });
}

} // namespace
} // namespace quillo
