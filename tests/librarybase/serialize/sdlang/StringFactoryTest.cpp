/*
 * Checks that a StringFactory gives equal texts one stored copy while it grows to thousands of
 * entries, and that texts made through str on two threads compare equal without sharing storage.
 */
#include "librarybase/serialize/sdlang/StringFactory.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillo {
namespace {

TEST(StringFactoryTest, EqualTextsShareOneCopyAcrossGrowth)
{
    StringFactory factory;
    std::vector<Text> first;
    for (int i = 0; i < 5'000; ++i)
        first.push_back(factory.intern("text " + std::to_string(i)));
    EXPECT_EQ(factory.size(), 5'000u);
    for (int i = 0; i < 5'000; ++i) {
        const Text again = factory.intern("text " + std::to_string(i));
        EXPECT_TRUE(again.sharesWith(first[i])) << i;
        EXPECT_EQ(again.view(), "text " + std::to_string(i));
    }
    // The second pass asked for texts already known, so the count must not have moved.
    EXPECT_EQ(factory.size(), 5'000u);
}

TEST(StringFactoryTest, EachThreadHasItsOwnTable)
{
    const Text here = str("shared name");
    Text there;
    std::thread([&] { there = str("shared name"); }).join();
    EXPECT_EQ(here, there);
    EXPECT_FALSE(here.sharesWith(there));
    EXPECT_TRUE(here.sharesWith(str("shared name")));
}

} // namespace
} // namespace quillo
