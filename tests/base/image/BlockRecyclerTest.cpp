/*
 * Exercises a pool that keeps large memory blocks after use and hands them out again. Blocks leave
 * through take, which also reports their real capacity, and come back through give with that
 * capacity. The tests follow heldBytes and the returned addresses to see whether a block was kept,
 * reused or dropped. Limits on block size, total bytes, number of blocks and idle time are set or
 * reached in turn.
 */
#include "base/image/BlockRecycler.h"

#include <vector>

#include <gtest/gtest.h>

namespace quillo {
namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

class BlockRecyclerTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test bodies from running, since their expectations on
        // heldBytes and addresses depend on recycling.
        if (!BlockRecycler::recycles)
            GTEST_SKIP() << "blocks are not recycled under AddressSanitizer";
    }

    // The first limit is the smallest block worth holding, 1 MiB. The default of one hour keeps
    // expiry out of tests that are not about it.
    static BlockRecycler::Limits limits(std::size_t mostHeld, BlockRecycler::Clock::duration longest = std::chrono::hours(1))
    {
        return {MiB, mostHeld, longest};
    }
};

TEST_F(BlockRecyclerTest, AFreedBlockServesTheNextRequestOfAboutItsSize)
{
    struct Case {
        std::size_t bytes;
        bool reused;
    };
    // The held block has 6 MiB. It serves 4.5 MiB but not 4 MiB, which would waste too much of it,
    // and not one byte more than it has.
    for (const Case c : {Case{6 * MiB, true}, Case{4 * MiB + MiB / 2, true}, Case{4 * MiB, false},
                         Case{6 * MiB + 1, false}}) {
        SCOPED_TRACE(c.bytes);
        BlockRecycler recycler(limits(64 * MiB));
        std::size_t capacity = 0;
        std::uint8_t* block = recycler.take(6 * MiB, capacity);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(capacity, 6 * MiB);
        recycler.give(block, capacity);
        EXPECT_EQ(recycler.heldBytes(), 6 * MiB);

        std::size_t got = 0;
        std::uint8_t* taken = recycler.take(c.bytes, got);
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken == block, c.reused);
        // A reused block reports its full 6 MiB even when 4.5 MiB was asked for. That figure, not
        // the request, must go back to give.
        EXPECT_EQ(got, c.reused ? 6 * MiB : c.bytes);
        EXPECT_EQ(recycler.heldBytes(), c.reused ? 0 : 6 * MiB);
        recycler.give(taken, got);
    }
}

TEST_F(BlockRecyclerTest, TheSmallestFittingBlockIsTaken)
{
    BlockRecycler recycler(limits(64 * MiB));
    std::size_t capacity = 0;
    std::uint8_t* larger = recycler.take(5 * MiB, capacity);
    std::uint8_t* smaller = recycler.take(4 * MiB, capacity);
    recycler.give(larger, 5 * MiB);
    recycler.give(smaller, 4 * MiB);
    EXPECT_EQ(recycler.take(4 * MiB, capacity), smaller);
    // The 4 MiB block is out now, so the 5 MiB one serves the request, being close enough in size.
    EXPECT_EQ(recycler.take(4 * MiB, capacity), larger);
    EXPECT_EQ(capacity, 5 * MiB);
    recycler.give(smaller, 4 * MiB);
    recycler.give(larger, 5 * MiB);
}

TEST_F(BlockRecyclerTest, OnlyLargeBlocksAreHeldAndNeverMoreThanTheLimit)
{
    BlockRecycler recycler(limits(3 * MiB));
    std::size_t capacity = 0;
    recycler.give(recycler.take(MiB - 1, capacity), capacity);
    EXPECT_EQ(recycler.heldBytes(), 0u);
    // Larger than the whole 3 MiB allowance, so it is not held even though the pool is empty.
    recycler.give(recycler.take(4 * MiB, capacity), capacity);
    EXPECT_EQ(recycler.heldBytes(), 0u);

    // Five blocks given back: the three given last are kept.
    std::vector<std::uint8_t*> blocks;
    // All five are taken before one is given back; otherwise the same block would be handed out
    // repeatedly.
    for (int i = 0; i < 5; ++i)
        blocks.push_back(recycler.take(MiB, capacity));
    for (std::uint8_t* block : blocks)
        recycler.give(block, MiB);
    EXPECT_EQ(recycler.heldBytes(), 3 * MiB);
    std::vector<std::uint8_t*> taken;
    for (int i = 0; i < 3; ++i)
        taken.push_back(recycler.take(MiB, capacity));
    EXPECT_EQ(recycler.heldBytes(), 0u);
    // Which of the equal blocks comes first is left open, so membership is checked instead of
    // order.
    for (std::uint8_t* block : taken)
        EXPECT_TRUE(block == blocks[2] || block == blocks[3] || block == blocks[4]);
    for (std::uint8_t* block : taken)
        recycler.give(block, MiB);

    // No more blocks than the fixed number of places, however small.
    BlockRecycler many(limits(1024 * MiB));
    // Each request is one byte larger than the last, so no held block fits and a new one is made
    // every time. Without that, one block would go round and the limit on places would not be
    // reached.
    for (std::size_t i = 0; i < BlockRecycler::mostBlocks + 4; ++i)
        many.give(many.take(MiB + i, capacity), capacity);
    EXPECT_LE(many.heldBytes(), BlockRecycler::mostBlocks * (MiB + BlockRecycler::mostBlocks + 4));
    EXPECT_GE(many.heldBytes(), BlockRecycler::mostBlocks * MiB);
}

TEST_F(BlockRecyclerTest, BlocksUnusedTooLongAreFreed)
{
    // Zero seconds replaces the default hour, so the test needs no waiting.
    BlockRecycler recycler(limits(64 * MiB, std::chrono::seconds(0)));
    std::size_t capacity = 0;
    std::uint8_t* block = recycler.take(2 * MiB, capacity);
    recycler.give(block, capacity);
    std::size_t got = 0;
    std::uint8_t* next = recycler.take(2 * MiB, got);
    EXPECT_EQ(recycler.heldBytes(), 0u);
    recycler.give(next, got);
}

} // namespace
} // namespace quillo
