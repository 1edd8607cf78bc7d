#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "imageio/raw/RawMemoryBudget.h"

namespace quillo {
namespace {

TEST(RawMemoryBudget, ReservationsShareTheCapacity)
{
    RawMemoryBudget budget(1000);
    auto a = budget.tryReserve(600);
    ASSERT_TRUE(a);
    EXPECT_FALSE(budget.tryReserve(500));
    auto b = budget.tryReserve(400);
    EXPECT_TRUE(b);
    EXPECT_EQ(budget.inUse(), 1000u);
    a = {};
    EXPECT_EQ(budget.inUse(), 400u);
    // One larger than everything takes all of it, once the rest is free.
    EXPECT_FALSE(budget.tryReserve(5000));
    b = {};
    auto big = budget.tryReserve(5000);
    ASSERT_TRUE(big);
    EXPECT_EQ(big.bytes(), 1000u);
}

TEST(RawMemoryBudget, AWaitingReservationGoesOnWhenMemoryIsFreed)
{
    RawMemoryBudget budget(1000);
    auto held = budget.reserve(800);
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto mine = budget.reserve(500);
        got = true;
    });
    // The waiter cannot have its bytes while these are held.
    EXPECT_FALSE(budget.tryReserve(500));
    held = {};
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(budget.inUse(), 0u);
}

TEST(RawMemoryBudget, SharedBudgetIsSizedFromMemory)
{
    EXPECT_GT(RawMemoryBudget::shared().capacity(), std::uint64_t(64) << 20);
}

} // namespace
} // namespace quillo
