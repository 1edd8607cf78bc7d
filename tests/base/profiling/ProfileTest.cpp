/*
 * Checks how trees of timed scopes are cloned, turned into text lines and logged at process end.
 * The first tests build trees by hand with fixed durations, so the expected text is exact and no
 * real timing is involved. The later ones go through threadTotals() and profileProcessEnd(): one
 * ends a thread that holds a tree and expects that tree in the log, the other runs in a process of
 * its own and expects no log line.
 */
#include "base/profiling/Profile.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace quillo::profile {
namespace {

// The start is fixed at 1500 ms, which the statistics print as 1.500000 s. currentStartTime gets a
// different, non-zero value so that the clone test can tell a reset from a copy.
std::unique_ptr<Scope> scope(std::string name, std::int64_t micros, std::uint64_t calls)
{
    auto s = std::make_unique<Scope>();
    s->name = std::move(name);
    s->totalDuration = std::chrono::microseconds(micros);
    s->callCount = calls;
    s->startTime = MonoTime(std::chrono::milliseconds(1500));
    s->currentStartTime = MonoTime(std::chrono::seconds(99));
    return s;
}

// load (x2) with the children parse (x3) and index; then save (x1).
CallTree sampleTree(std::string thread, std::uint64_t task)
{
    CallTree tree{std::move(thread), task, scope("load", 2500, 2)};
    // The raw pointer stays good while the tree is filled and returned, since the scope lives on
    // the heap and just its owner moves.
    Scope* load = tree.root.get();
    load->firstChild = scope("parse", 1000, 3);
    load->firstChild->parent = load;
    load->firstChild->next = scope("index", 250, 1);
    load->firstChild->next->parent = load;
    // A sibling of the root has no parent, so the pointer is left unset here, unlike for the two
    // children.
    load->next = scope("save", 10, 1);
    return tree;
}

TEST(ProfileTest, StatisticsListEveryTreeWithIndentedScopes)
{
    Totals totals;
    totals.trees.push_back(sampleTree("main", 7));
    totals.trees.push_back(CallTree{"worker", 0, scope("run", 1, 1)});
    // 2500 µs reads 2.500 ms and 1 µs reads 0.001 ms. An empty line goes before each tree, and one
    // level of nesting adds two spaces, so save lines up with load.
    EXPECT_EQ(formatProfileStats(totals), (std::vector<std::string>{
                                               "PROFILE STATISTICS",
                                               "==================",
                                               "",
                                               "Tree in thread \"main\", task \"7\" starting at 1.500000 s:",
                                               "  load 2.500 ms (x2)",
                                               "    parse 1.000 ms (x3)",
                                               "    index 0.250 ms (x1)",
                                               "  save 0.010 ms (x1)",
                                               "",
                                               "Tree in thread \"worker\", task \"0\" starting at 1.500000 s:",
                                               "  run 0.001 ms (x1)",
                                           }));
    // Without trees the two heading lines remain, with no empty line after them.
    EXPECT_EQ(formatProfileStats(Totals{}), (std::vector<std::string>{"PROFILE STATISTICS", "=================="}));
}

TEST(ProfileTest, CloneCopiesSiblingsAndChildrenDeeply)
{
    const CallTree tree = sampleTree("main", 1);
    const CallTree copy = tree.clone();
    const Scope* load = copy.root.get();
    ASSERT_NE(load, tree.root.get());
    EXPECT_EQ(load->parent, nullptr);
    EXPECT_EQ(load->name, "load");
    EXPECT_EQ(load->callCount, 2u);
    EXPECT_EQ(load->totalDuration, std::chrono::microseconds(2500));
    EXPECT_EQ(load->startTime, tree.root->startTime);
    // The 99 s set by scope() must not be carried over; the copy starts with a default time.
    EXPECT_EQ(load->currentStartTime, MonoTime{});
    // The links are followed below, so a missing one has to end the test here.
    ASSERT_TRUE(load->firstChild && load->firstChild->next && load->next);
    EXPECT_NE(load->firstChild.get(), tree.root->firstChild.get());
    // Parents must point into the copy. A pointer into the original would dangle once that tree is
    // gone.
    EXPECT_EQ(load->firstChild->parent, load);
    EXPECT_EQ(load->firstChild->next->parent, load);
    EXPECT_EQ(load->firstChild->next->name, "index");
    EXPECT_EQ(load->next->name, "save");
    EXPECT_EQ(load->next->parent, nullptr);
}

TEST(ProfileTest, TreesOfAnEndedThreadArePrintedAtProcessEnd)
{
    std::thread worker([] {
        pthread_setname_np(pthread_self(), "profiled");
        threadTotals().trees.push_back(CallTree{"profiled", 3, scope("work", 2000, 4)});
    });
    // Joined first, so that the thread has ended and its tree must come from what outlives it.
    worker.join();
    threadTotals().trees.push_back(CallTree{"main-thread", 0, scope("startup", 1000, 1)});

    test::LogCapture log;
    profileProcessEnd();
    EXPECT_TRUE(threadTotals().trees.empty());
    EXPECT_GE(log.find("[info] [nurvel.utils.profile] PROFILE STATISTICS"), 0);
    EXPECT_TRUE(log.contains("[info] [nurvel.utils.profile] Tree in thread \"profiled\", task \"3\" starting at "));
    EXPECT_TRUE(log.contains("[info] [nurvel.utils.profile]   work 2.000 ms (x4)"));
    EXPECT_TRUE(log.contains("Tree in thread \"main-thread\", task \"0\""));
}

TEST(ProfileDeathTest, NothingIsPrintedWithoutTrees)
{
    // A fresh process: no trees of other tests.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // In this style the child starts the test program anew and runs this test alone, instead of
    // forking with whatever earlier tests left in memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The log is judged inside the child, as the parent cannot see its memory; exit code 0 carries
    // the answer that nothing was logged.
    EXPECT_EXIT(
        {
            test::LogCapture log;
            profileThreadEnd();
            profileProcessEnd();
            std::exit(log.lines().empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The flag is shared by the whole test program, so the former style is put back for later
    // tests.
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
} // namespace quillo::profile
