/*
 * Tests a cache that weighs its entries by a cost function and evicts the least recently used ones
 * until a new entry fits. The fixture listens to the eviction signal and records key and value of
 * every entry that is evicted, replaced or removed. Tests set a limit, insert in a known order and
 * compare the record with the remaining costs. Some connect a second handler to look at, or write
 * to, the cache while the signal is being sent.
 */
#include "base/containers/LruCache.h"

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quillo {
namespace {

using Cache = LRUCache<std::string, std::string>;
using Event = std::pair<std::string, std::string>;

// Records every entry that leaves the cache through the eviction signal.
class LruCacheTest : public testing::Test {
protected:
    LruCacheTest()
    {
        // The value is copied out of the pointer because the cache lets go of the entry once the
        // signal is done.
        connection = cache.itemEvictSignal().connect(
            [this](std::string key, std::string* value) { evicted.emplace_back(key, *value); });
    }

    // Costs are the length of the value.
    void initializeByLength(double limit)
    {
        cache.initialize(limit, [](const std::string&, const std::string& v) { return double(v.size()); });
    }

    // Members are destroyed in reverse order, so evicted is gone before the cache. This relies on
    // a cache sending no signal when it is destroyed.
    Cache cache;
    Connection connection;
    std::vector<Event> evicted;
};

TEST_F(LruCacheTest, GetFindsInsertedValuesAndNullForAbsentKeys)
{
    cache.insert("a", "1");
    cache["b"] = "2";
    ASSERT_NE(cache.get("a"), nullptr);
    EXPECT_EQ(*cache.get("a"), "1");
    EXPECT_EQ(*cache.get("b"), "2");
    EXPECT_EQ(cache.get("c"), nullptr);
    EXPECT_TRUE(cache.contains("a"));
    EXPECT_FALSE(cache.contains("c"));
    EXPECT_EQ(cache.getAndTouch("c"), nullptr);
    // Without initialize each entry costs 1.
    EXPECT_EQ(cache.costs(), 2.0);
    EXPECT_TRUE(evicted.empty());
}

// One way to use a key, and the key that has to go when the cache overflows afterwards.
struct RecencyCase {
    const char* name;
    void (*access)(Cache&, const std::string&);
    std::string expectedEvicted;
    // Lets test output show the name instead of the raw bytes of the struct.
    friend void PrintTo(const RecencyCase& c, std::ostream* os) { *os << c.name; }
};

class LruCacheRecencyTest : public LruCacheTest, public testing::WithParamInterface<RecencyCase> {};

TEST_P(LruCacheRecencyTest, ThirtyThirdKeyEvictsLeastRecentlyUsed)
{
    cache.initialize(32, Cache::fixedCosts);
    for (int i = 0; i < 32; ++i)
        cache.insert(fmt::format("k{}", i), fmt::format("v{}", i));
    // k0 is the oldest entry at this point. A plain get leaves it the oldest, while the touching
    // calls make it the newest and k1 the next to go.
    GetParam().access(cache, "k0");
    cache.insert("k32", "v32");
    // A fatal check, since the next line reads the first element.
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0].first, GetParam().expectedEvicted);
    EXPECT_EQ(cache.costs(), 32.0);
    EXPECT_EQ(cache.get(GetParam().expectedEvicted), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, LruCacheRecencyTest,
    testing::Values(RecencyCase{"none", [](Cache&, const std::string&) {}, "k0"},
                    RecencyCase{"get", [](Cache& c, const std::string& k) { c.get(k); }, "k0"},
                    RecencyCase{"getAndTouch", [](Cache& c, const std::string& k) { c.getAndTouch(k); }, "k1"},
                    RecencyCase{"touch", [](Cache& c, const std::string& k) { c.touch(k); }, "k1"}),
    [](const testing::TestParamInfo<RecencyCase>& info) { return std::string(info.param.name); });

TEST_F(LruCacheTest, CostsExactlyAtLimitEvictNothing)
{
    initializeByLength(10);
    // 3 + 4 + 3 is exactly the limit of 10, which still counts as fitting.
    cache.insert("a", "xxx");
    cache.insert("b", "xxxx");
    cache.insert("c", "xxx");
    EXPECT_EQ(cache.costs(), 10.0);
    EXPECT_TRUE(evicted.empty());
}

TEST_F(LruCacheTest, EvictsOldestUntilTheNewCostFits)
{
    initializeByLength(10);
    cache.insert("a", "xxx");
    cache.insert("b", "xxxx");
    cache.insert("c", "xxx");
    // The sum would be 15. Dropping a leaves 12, which is still too much; dropping b as well
    // leaves 8, so c stays.
    cache.insert("d", "xxxxx");
    EXPECT_EQ(evicted, (std::vector<Event>{{"a", "xxx"}, {"b", "xxxx"}}));
    EXPECT_EQ(cache.costs(), 8.0);
    EXPECT_NE(cache.get("c"), nullptr);
    EXPECT_NE(cache.get("d"), nullptr);
}

TEST_F(LruCacheTest, ReplacementReportsOldValueBeforeStoringNew)
{
    initializeByLength(100);
    cache.insert("a", "old-value");
    // A pointer that is neither null nor real and is never followed. Finding null later proves
    // that the handler ran and found no entry.
    const std::string* seenDuringSignal = reinterpret_cast<const std::string*>(1);
    auto probe = cache.itemEvictSignal().connect(
        [&](std::string key, std::string*) { seenDuringSignal = cache.get(key); });
    cache.insert("a", "new");
    // The handler belongs to this replacement alone and must not write to seenDuringSignal again.
    probe.disconnect();
    EXPECT_EQ(evicted, (std::vector<Event>{{"a", "old-value"}}));
    // The old entry was already out and the new one not yet in when the signal came.
    EXPECT_EQ(seenDuringSignal, nullptr);
    EXPECT_EQ(*cache.get("a"), "new");
    EXPECT_EQ(cache.costs(), 3.0);
}

TEST_F(LruCacheTest, OversizedEntryIsHeldAloneAndEvictedFirstNext)
{
    initializeByLength(10);
    cache.insert("a", "xx");
    cache.insert("b", "xx");
    cache.insert("c", "xx");
    // 15 exceeds the limit by itself, so everything else goes and the entry is accepted anyway
    // instead of being refused.
    cache.insert("big", std::string(15, 'x'));
    EXPECT_EQ(evicted, (std::vector<Event>{{"a", "xx"}, {"b", "xx"}, {"c", "xx"}}));
    EXPECT_EQ(cache.costs(), 15.0);
    EXPECT_NE(cache.get("big"), nullptr);

    evicted.clear();
    // The small entry cannot fit beside 15, so the big one goes first and only the cost 1 is left.
    cache.insert("d", "x");
    ASSERT_EQ(evicted.size(), 1u);
    EXPECT_EQ(evicted[0].first, "big");
    EXPECT_EQ(cache.costs(), 1.0);
}

TEST_F(LruCacheTest, UninitializedCacheNeverEvicts)
{
    for (int i = 0; i < 1000; ++i)
        cache.insert(std::to_string(i), "v");
    EXPECT_TRUE(evicted.empty());
    EXPECT_EQ(cache.costs(), 1000.0);
}

TEST_F(LruCacheTest, RemoveCallsCallbackThenSignalOnlyForPresentKeys)
{
    cache.insert("a", "1");
    std::vector<std::string> order;
    auto probe = cache.itemEvictSignal().connect([&](std::string, std::string*) { order.push_back("signal"); });

    // An absent key must trigger neither the callback nor the signal.
    cache.remove("absent", [&](std::string*) { order.push_back("callback"); });
    EXPECT_TRUE(order.empty());

    cache.remove("a", [&](std::string* value) { order.push_back("callback " + *value); });
    // The callback sees the value first, then the signal is sent.
    EXPECT_EQ(order, (std::vector<std::string>{"callback 1", "signal"}));
    EXPECT_EQ(cache.get("a"), nullptr);
    EXPECT_EQ(cache.costs(), 0.0);

    cache.insert("b", "2");
    cache.remove("b");
    EXPECT_EQ(cache.get("b"), nullptr);
    // The handler of the fixture ran for both removals, with and without a callback.
    EXPECT_EQ(evicted, (std::vector<Event>{{"a", "1"}, {"b", "2"}}));
}

TEST_F(LruCacheTest, EvictionReleasesTheValueAtOnce)
{
    LRUCache<int, std::shared_ptr<int>> shared;
    // An empty cost function is accepted; the limit of 1 then leaves room for a single entry.
    shared.initialize(1, {});
    auto value = std::make_shared<int>(5);
    shared.insert(1, value);
    // One reference is held here and one by the cache.
    EXPECT_EQ(value.use_count(), 2);
    shared.insert(2, std::make_shared<int>(6)); // evicts key 1
    // The evicted slot must not keep the old pointer until it is used again.
    EXPECT_EQ(value.use_count(), 1);
    EXPECT_EQ(shared.get(1), nullptr);
    ASSERT_NE(shared.get(2), nullptr);
    EXPECT_EQ(**shared.get(2), 6);
}

TEST_F(LruCacheTest, DestructionEmitsNothing)
{
    // Declared outside the block so that it outlives the cache whose handler counts into it.
    int signals = 0;
    {
        LRUCache<int, int> local;
        local.itemEvictSignal().connect([&](int, int*) { ++signals; });
        local.insert(1, 1);
        local.insert(2, 2);
    }
    EXPECT_EQ(signals, 0);
}

TEST_F(LruCacheTest, HandlerReinsertingReplacedKeyLeavesOneEntry)
{
    cache.insert("a", "first");
    bool reinserted = false;
    auto probe = cache.itemEvictSignal().connect([&](std::string key, std::string*) {
        // Storing "from-handler" makes the outer insert replace "a" a second time. The flag stops
        // the handler from answering that signal too, which would go on without end.
        if (key == "a" && !reinserted) {
            reinserted = true;
            cache.insert("a", "from-handler");
        }
    });
    cache.insert("a", "final");
    EXPECT_EQ(*cache.get("a"), "final");
    // Both replaced values were signalled and their costs taken off, so only the final entry
    // counts.
    EXPECT_EQ(cache.costs(), 1.0);
    EXPECT_EQ(evicted, (std::vector<Event>{{"a", "first"}, {"a", "from-handler"}}));
}

TEST_F(LruCacheTest, HandlerMayInsertOtherKeysDuringEviction)
{
    cache.initialize(2, Cache::fixedCosts);
    cache.insert("a", "1");
    cache.insert("b", "2");
    auto probe = cache.itemEvictSignal().connect([&](std::string key, std::string*) {
        if (key == "a")
            cache.insert("x", "from-handler");
    });
    cache.insert("c", "3");
    // "a" goes and the handler's "x" takes its room, so "b" goes for "c"
    EXPECT_EQ(cache.costs(), 2.0);
    EXPECT_TRUE(cache.contains("c"));
    EXPECT_TRUE(cache.contains("x"));
    EXPECT_EQ(evicted, (std::vector<Event>{{"a", "1"}, {"b", "2"}}));
}

TEST_F(LruCacheTest, TouchOfAbsentKeyIsAnInternalError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unlike getAndTouch, which returns null for an absent key, touch requires the key to be
    // there.
    EXPECT_DEATH(cache.touch("absent"), "Touching item that is not in LRU cache\\.");
}

} // namespace
} // namespace quillo
