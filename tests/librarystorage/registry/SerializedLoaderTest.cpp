/*
 * Exercises a loader that keeps one shared value per key and never lets loading and unloading of
 * the same key overlap. Loads and shutdowns each take a virtual second, which leaves room for a
 * second task to ask for the same key meanwhile. The tests rely on runTask running the new task up
 * to its first wait before it returns, so the started task is the one that holds the key.
 * Counters, events and the values' own flags show who did the work and in which order. The path
 * key that gives different spellings of a folder one name has a test of its own.
 */
#include "librarystorage/registry/SerializedLoader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Task.h"
#include "librarystorage/registry/LibraryPathKey.h"
#include "tests/support/LoopTest.h"

namespace quillo::registry {
namespace {

using namespace std::chrono_literals;
using test::runOnVirtualTime;

// serial is the number of the load that made the value, which tells a reloaded value from the
// first one. shutDown turns true at the end of the shutdown, not at its start.
struct Loaded {
    std::string key;
    int serial = 0;
    bool shutDown = false;
};
using Value = std::shared_ptr<Loaded>;

// A loader whose loads take a second, count themselves and may fail.
struct Fixture {
    Fixture()
        : loader([this](Value& value) {
              // Start and end are recorded around the wait, so two shutdowns running at once would
              // show as two "begins" in a row.
              events.push_back("shutdown " + value->key + " begins");
              sleep(1s);
              value->shutDown = true;
              events.push_back("shutdown " + value->key + " ends");
          })
    {
    }

    SerializedLoader<Value>::DoLoad doLoad()
    {
        return [this](const std::string& key, Value& value, ConnectionContainer& connections) {
            // Counted before the wait and before a possible failure, so failed loads count too.
            ++loads;
            sleep(1s);
            // Fails after the wait, when other callers have had time to queue up, and resets
            // itself so that just one load fails.
            if (failNext) {
                failNext = false;
                throw std::runtime_error("disk on fire");
            }
            value = std::make_shared<Loaded>(Loaded{key, loads});
            // The connection goes into the loader's container, which is dropped with the value.
            // One emit therefore raises changes by the number of values still connected.
            connections += changed.connect([this] { ++changes; });
        };
    }

    Value load(const std::string& key) { return loader.load(key, doLoad()); }

    SerializedLoader<Value> loader;
    Signal<> changed;
    int loads = 0;
    int changes = 0;
    bool failNext = false;
    std::vector<std::string> events;
};

// An empty result means that nothing was thrown.
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(LibraryPathKeyTest, SpellingsOfOneFolderShareAKey)
{
    // Dot segments, doubled slashes and a trailing slash all vanish: "/libs/x/../Photos/" loses
    // "x/.." and its last slash. The root is the one path that keeps its slash.
    for (const char* spelling : {"/libs/Photos", "/libs/Photos/", "/libs/./Photos", "/libs/x/../Photos/", "/libs//Photos"})
        EXPECT_EQ(libraryPathKey(spelling), "/libs/Photos") << spelling;
    EXPECT_EQ(libraryPathKey("/"), "/");
}

TEST(SerializedLoaderTest, ConcurrentRequestsShareOneLoad)
{
    runOnVirtualTime([] {
        Fixture f;
        Value first, second;
        // This task does the loading, and the call on the next line finds the key busy and waits
        // for the result.
        Task other = runTask([&] { second = f.load("/a"); });
        first = f.load("/a");
        other.join();
        ASSERT_TRUE(first);
        EXPECT_EQ(first, second);
        EXPECT_EQ(f.loads, 1);
        // A finished load is answered from the stored value, so the count stays at 1.
        EXPECT_EQ(f.load("/a"), first);
        EXPECT_EQ(f.loads, 1);
        f.changed.emit();
        EXPECT_EQ(f.changes, 1);
    });
}

TEST(SerializedLoaderTest, AFailureReachesEveryWaiterAndTheNextRequestLoadsAfresh)
{
    runOnVirtualTime([] {
        Fixture f;
        f.failNext = true;
        std::string otherMessage;
        Task other = runTask([&] { otherMessage = messageOf([&] { f.load("/a"); }); });
        EXPECT_EQ(messageOf([&] { f.load("/a"); }), "disk on fire");
        other.join();
        EXPECT_EQ(otherMessage, "disk on fire");
        // The waiter received the error of the one failed load and did not try again by itself.
        EXPECT_EQ(f.loads, 1);
        EXPECT_FALSE(f.loader.get("/a"));
        Value value = f.load("/a");
        ASSERT_TRUE(value);
        // The failed load was number 1, so the fresh value carries 2.
        EXPECT_EQ(value->serial, 2);
    });
}

TEST(SerializedLoaderTest, LookupsSkipKeysThatAreLoading)
{
    runOnVirtualTime([] {
        Fixture f;
        f.load("/a");
        Task loading = runTask([&] { f.load("/b"); });
        EXPECT_TRUE(f.loader.isBusy("/b"));
        // A key that is still loading is left out without waiting: get gives null, and getAll
        // lists "/a" alone until the load is joined.
        EXPECT_FALSE(f.loader.get("/b"));
        ASSERT_EQ(f.loader.getAll().size(), 1u);
        EXPECT_EQ(f.loader.getAll()[0]->key, "/a");
        loading.join();
        EXPECT_EQ(f.loader.getAll().size(), 2u);
    });
}

TEST(SerializedLoaderTest, UnloadShutsTheValueDownDropsItsConnectionsAndLaterLoadsStartAfresh)
{
    runOnVirtualTime([] {
        Fixture f;
        Value value = f.load("/a");
        Value reloaded;
        Task unloading = runTask([&] { f.loader.unload("/a"); });
        EXPECT_TRUE(f.loader.isBusy("/a"));
        reloaded = f.load("/a");  // waits for the unload
        unloading.join();
        // The test still holds the old value, so its flag can be read after the loader has let it
        // go.
        EXPECT_TRUE(value->shutDown);
        ASSERT_TRUE(reloaded);
        EXPECT_NE(reloaded, value);
        EXPECT_EQ(f.loads, 2);
        f.changed.emit();
        EXPECT_EQ(f.changes, 1);  // only the reloaded value is still connected
        // Unloading a key that was never loaded returns without an error.
        f.loader.unload("/missing");
    });
}

TEST(SerializedLoaderTest, ACallerWhoseLoadIsUnloadedBeforeItResumesGetsAnError)
{
    runOnVirtualTime([] {
        Fixture f;
        Task helper;
        std::string message = messageOf([&] {
            f.loader.load("/a", [&](const std::string& key, Value& value, ConnectionContainer&) {
                // The unload is asked for while the load is still running, so it waits and then
                // takes the value before the loading caller resumes. It must be joined outside the
                // load: joining here would leave each waiting for the other.
                helper = runTask([&] { f.loader.unload("/a"); });
                sleep(1s);
                value = std::make_shared<Loaded>(Loaded{key, 1});
            });
        });
        helper.join();
        EXPECT_EQ(message, "Library could not be loaded");
        EXPECT_TRUE(f.loader.keys().empty());
    });
}

TEST(SerializedLoaderTest, DisposeUnloadsOneAfterAnotherAndThenRefusesLoads)
{
    runOnVirtualTime([] {
        Fixture f;
        Value a = f.load("/a");
        Value b = f.load("/b");
        f.loader.dispose();
        EXPECT_TRUE(a->shutDown);
        EXPECT_TRUE(b->shutDown);
        // The order begins, ends, begins shows that the second shutdown starts after the first is
        // over. Which of the two values goes first is left open.
        ASSERT_EQ(f.events.size(), 4u);
        EXPECT_NE(f.events[0].find("begins"), std::string::npos);
        EXPECT_NE(f.events[1].find("ends"), std::string::npos);
        EXPECT_NE(f.events[2].find("begins"), std::string::npos);
        EXPECT_TRUE(f.loader.disposed());
        EXPECT_EQ(messageOf([&] { f.load("/a"); }), "Attempt to load library at shutdown");
    });
}

TEST(SerializedLoaderTest, DisposeWaitsForALoadStillRunning)
{
    runOnVirtualTime([] {
        Fixture f;
        Value late;
        Task loading = runTask([&] { late = f.load("/late"); });
        // Dispose finds the load under way, waits out its second and then shuts the value down.
        // The task that asked for it still receives the value.
        f.loader.dispose();
        EXPECT_FALSE(f.loader.isBusy("/late"));
        loading.join();
        ASSERT_TRUE(late);
        EXPECT_TRUE(late->shutDown);  // the load ended first, then its value was shut down
    });
}

} // namespace
} // namespace quillo::registry
