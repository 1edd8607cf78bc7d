#include "librarybase/serialize/RegionListAllocator.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(RegionListAllocatorTest, BlocksFollowTheBumpRules)
{
    RegionListAllocator allocator;
    EXPECT_TRUE(allocator.allocate(0).bytes.empty());
    EXPECT_EQ(allocator.remaining(), 0u) << "an empty block starts no region";

    auto first = allocator.allocate(5);
    ASSERT_EQ(first.bytes.size(), 5u);
    auto second = allocator.allocate(1);
    EXPECT_EQ(second.bytes.data(), first.bytes.data() + 16) << "steps are rounded up to 16 bytes";
    EXPECT_EQ(first.owner, second.owner) << "both lie in one region";
    EXPECT_EQ(allocator.remaining(), RegionListAllocator::regionSize - 32);

    // Larger than a region: a block of its own; the region is untouched.
    auto huge = allocator.allocate(RegionListAllocator::regionSize + 1);
    EXPECT_EQ(huge.bytes.size(), RegionListAllocator::regionSize + 1);
    EXPECT_NE(huge.owner, first.owner);
    EXPECT_EQ(allocator.remaining(), RegionListAllocator::regionSize - 32);

    // Exactly a region does not fit the rest: a fresh region, used up whole.
    auto whole = allocator.allocate(RegionListAllocator::regionSize);
    EXPECT_NE(whole.owner, first.owner);
    EXPECT_EQ(allocator.remaining(), 0u);
}

TEST(RegionListAllocatorTest, MemoryIsZeroFilledAndOutlivesTheAllocator)
{
    std::shared_ptr<std::string[]> texts;
    {
        RegionListAllocator allocator;
        auto block = allocator.allocate(64);
        EXPECT_TRUE(std::all_of(block.bytes.begin(), block.bytes.end(), [](std::byte b) { return b == std::byte{0}; }));
        texts = allocator.makeArray<std::string>(3);
        texts[0] = std::string(100, 'a'); // owns heap memory: its destructor must run
        texts[2] = "last";
    }
    // The allocator is gone; the array's region is still alive.
    EXPECT_EQ(texts[0].size(), 100u);
    EXPECT_EQ(texts[2], "last");
    texts.reset(); // under ASan a leak or a use after free shows here
}

TEST(RegionListAllocatorTest, ArraysShareRegionsUntilTheLastOneGoes)
{
    RegionListAllocator allocator;
    auto a = allocator.makeArray<int>(4);
    auto b = allocator.makeArray<int>(4);
    const auto distance = reinterpret_cast<const char*>(b.get()) - reinterpret_cast<const char*>(a.get());
    EXPECT_GT(distance, 0);
    EXPECT_LT(distance, 256) << "consecutive arrays lie side by side in one region";
    a.reset();
    b[3] = 7;
    EXPECT_EQ(b[3], 7);
}

} // namespace
} // namespace quillo
