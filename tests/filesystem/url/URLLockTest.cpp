/*
 * Checks when URL locks are granted, in what order, and which misuses end the process. Scripted
 * steps drive numbered actors, each a task that takes and drops its own locks, because a grant
 * depends on which task asks. Every grant adds its label to one common log. After each step the
 * tasks run until they settle, and the whole log is compared with the grants expected by then.
 */
#include "filesystem/url/URLLock.h"

#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime/Channel.h"
#include "core/runtime/Task.h"
#include "support/LoopTest.h"

namespace quillo {
namespace {

using test::runInLoop;

URLNode node(const std::string& path) { return parseURLNode("file://" + path); }

// Tasks that take and drop locks on command and log each grant by label.
class LockActors {
public:
    ~LockActors()
    {
        // An actor may be stuck in a command, waiting for a lock that another one holds. All
        // channels are closed and all held locks dropped before the first join; joining inside
        // this loop could wait for a lock that a later actor still holds.
        for (auto& [id, actor] : m_actors) {
            actor->commands.close();
            actor->held.clear();
        }
        for (auto& [id, actor] : m_actors)
            actor->task.joinUninterruptible();
    }

    void lock(int actorId, bool write, const std::vector<std::string>& paths, const std::string& label)
    {
        Actor& actor = get(actorId);
        // The command runs later in the actor's task, so paths and label are captured by value.
        // While it waits for its lock, the actor's later commands wait behind it.
        actor.commands.put([this, &actor, write, paths, label] {
            std::vector<URLNode> nodes;
            for (const auto& path : paths)
                nodes.push_back(node(path));
            URLLock lock = write ? writeLockURLNodes(nodes) : readLockURLNodes(nodes);
            EXPECT_TRUE(lock.locked());
            // The stored copy keeps the lock once the local one is gone. Labels must differ within
            // an actor, since reusing one would replace the earlier lock and so drop it.
            actor.held[label] = lock;
            // Reached only after the lock call has returned, so a waiting request leaves no trace
            // in the log.
            m_log += (m_log.empty() ? "" : " ") + label;
        });
    }

    void release(int actorId, const std::string& label)
    {
        Actor& actor = get(actorId);
        // Erased in the actor's own task, like the taking. A label that is not held, for example
        // because its request still waits, erases nothing.
        actor.commands.put([&actor, label] { actor.held.erase(label); });
    }

    // Lets every task run until nothing changes any more.
    const std::string& settle()
    {
        // A fixed number of turns, not a test for quiet: everything a step sets off has to finish
        // within 50 yields, or its grants show up too late for the comparison.
        for (int i = 0; i < 50; ++i)
            yield();
        return m_log;
    }

private:
    struct Actor {
        Channel<std::function<void()>> commands{100};
        std::map<std::string, URLLock> held;
        Task task;
    };

    Actor& get(int id)
    {
        // The first use of a number finds an empty pointer here and starts that actor.
        auto& actor = m_actors[id];
        if (!actor) {
            actor = std::make_unique<Actor>();
            // The task and queued commands keep the address of the actor itself, which stays put
            // on the heap while the map grows.
            Actor* raw = actor.get();
            actor->task = runTask([raw] {
                std::function<void()> command;
                // Waits for the next command; the loop ends once the channel has been closed.
                while (raw->commands.tryGet(command))
                    command();
            });
        }
        return *actor;
    }

    std::map<int, std::unique_ptr<Actor>> m_actors;
    std::string m_log;
};

// One scripted action. grantedSoFar is the complete log after it, not just what it adds, so "r1"
// after a second request means that this request is waiting.
struct Step {
    enum Kind { lock, release } kind;
    int actor;
    bool write;
    std::vector<std::string> paths;
    std::string label;
    std::string grantedSoFar;
};

Step W(int actor, std::vector<std::string> paths, std::string label, std::string granted)
{
    return {Step::lock, actor, true, std::move(paths), std::move(label), std::move(granted)};
}
Step R(int actor, std::vector<std::string> paths, std::string label, std::string granted)
{
    return {Step::lock, actor, false, std::move(paths), std::move(label), std::move(granted)};
}
// A release looks at the actor and label alone; the write flag and paths are fillers.
Step drop(int actor, std::string label, std::string granted)
{
    return {Step::release, actor, false, {}, std::move(label), std::move(granted)};
}

TEST(URLLock, GrantOrder)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Two locks conflict when one is a write at or above the other's node. A read on /f and a
    // write on /f/x therefore coexist, while a write on /f waits for a read on /f/x. A request
    // also waits behind conflicting requests ahead of it: r3 on /f/y has no quarrel with r1 on
    // /f/x, but w2 on /f stands between them, so the order becomes r1 r4 w2 r3.
    const Case cases[] = {
        {"two reads of one node",
         {R(1, {"/a"}, "r1", "r1"), R(2, {"/a"}, "r2", "r1 r2")}},
        {"write on a folder waits for a read inside",
         {R(1, {"/f/x"}, "r1", "r1"), W(2, {"/f"}, "w2", "r1"), drop(1, "r1", "r1 w2")}},
        {"write on a folder waits for a write inside",
         {W(1, {"/f/x"}, "w1", "w1"), W(2, {"/f"}, "w2", "w1"), drop(1, "w1", "w1 w2")}},
        {"lock inside waits for a held folder write",
         {W(1, {"/f"}, "w1", "w1"), R(2, {"/f/x"}, "r2", "w1"), drop(1, "w1", "w1 r2")}},
        {"lock inside waits for a waiting folder write ahead",
         {R(1, {"/f/x"}, "r1", "r1"), W(2, {"/f"}, "w2", "r1"), R(3, {"/f/y"}, "r3", "r1"),
          R(4, {"/g"}, "r4", "r1 r4"), drop(1, "r1", "r1 r4 w2"), drop(2, "w2", "r1 r4 w2 r3")}},
        {"sibling folders",
         {W(1, {"/p/a"}, "w1", "w1"), W(2, {"/p/b"}, "w2", "w1 w2")}},
        {"a later read waits behind a waiting write",
         {R(1, {"/a"}, "r1", "r1"), W(2, {"/a"}, "w2", "r1"), R(3, {"/a"}, "r3", "r1"),
          R(4, {"/b"}, "r4", "r1 r4"), drop(1, "r1", "r1 r4 w2"), drop(2, "w2", "r1 r4 w2 r3")}},
        {"reads on a folder and writes inside do not overlap",
         {R(1, {"/f"}, "r1", "r1"), W(2, {"/f/x"}, "w2", "r1 w2"), R(3, {"/f/x/y"}, "r3", "r1 w2")}},
        {"a holder's unrelated request passes waiting requests of others",
         {W(1, {"/a"}, "w1", "w1"), W(2, {"/a", "/b"}, "w2", "w1"), W(1, {"/b"}, "w1b", "w1 w1b"),
          drop(1, "w1", "w1 w1b"), drop(1, "w1b", "w1 w1b w2")}},
        // A holder may pass waiting requests, never another task's grant.
        {"a holder waits for another task's grant",
         {W(1, {"/a"}, "w1", "w1"), W(2, {"/b"}, "w2", "w1 w2"), W(1, {"/b"}, "w1b", "w1 w2"),
          drop(2, "w2", "w1 w2 w1b")}},
        // The request of task 2 stands ahead of the grant task 1 got by
        // passing it; it still must wait for that grant.
        {"a waiting request checks grants behind it",
         {W(3, {"/z"}, "w3", "w3"), W(2, {"/b", "/z"}, "w2", "w3"), W(1, {"/x"}, "w1", "w3 w1"),
          W(1, {"/b"}, "w1b", "w3 w1 w1b"), drop(3, "w3", "w3 w1 w1b"), drop(1, "w1b", "w3 w1 w1b w2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runInLoop([&] {
            // New actors for each case start with an empty log, and their destructor gives back
            // all locks before the next case.
            LockActors actors;
            for (const auto& step : c.steps) {
                if (step.kind == Step::lock)
                    actors.lock(step.actor, step.write, step.paths, step.label);
                else
                    actors.release(step.actor, step.label);
                EXPECT_EQ(actors.settle(), step.grantedSoFar) << "after " << step.label;
            }
        });
    }
}

TEST(URLLock, CopiesKeepTheLock)
{
    runInLoop([] {
        URLLock first = writeLockURLNodes({node("/c")});
        URLLock copy = first;
        bool granted = false;
        // Another task has to ask, because an overlapping request from the task that holds the
        // lock is an internal error.
        Task waiter = runTask([&] {
            URLLock other = readLockURLNodes({node("/c/x")});
            granted = true;
        });
        first.reset();
        // Gives the waiter ample turns to be granted wrongly before the flag is checked.
        for (int i = 0; i < 20; ++i)
            yield();
        EXPECT_FALSE(granted);
        EXPECT_TRUE(copy.locked());
        // Overwriting the last copy drops the lock; without this the join below would never
        // return.
        copy = URLLock();
        waiter.join();
        EXPECT_TRUE(granted);
    });
}

TEST(URLLock, Coverage)
{
    runInLoop([] {
        URLLock lock = writeLockURLNodes({node("/w")});
        URLLock reading = readLockURLNodes({node("/r")});
        // A write lock covers its node and everything below, for reading as well. /wx merely
        // shares the text of /w and is a sibling, so it is not covered.
        EXPECT_TRUE(lock.request()->isWriteLocked(node("/w/x/y")));
        EXPECT_TRUE(lock.request()->isReadLocked(node("/w")));
        EXPECT_FALSE(lock.request()->isReadLocked(node("/wx")));
        EXPECT_TRUE(reading.request()->isReadLocked(node("/r/x")));
        EXPECT_FALSE(reading.request()->isWriteLocked(node("/r/x")));
        // These calls return silently when the node is covered and end the process when it is not.
        lock.ensureWriteLocked(node("/w/x"));
        lock.ensureReadLocked(node("/w/x"));
        reading.ensureReadLocked(node("/r"));
        EXPECT_FALSE(URLLock().locked());
    });
}

TEST(URLLockDeathTest, MisuseIsAnInternalError)
{
    // Each death test body runs in a child process, where the loop has to be started anew.
    auto inLoop = [](auto body) { runInLoop(body); };
    EXPECT_DEATH(inLoop([] {
                     URLLock held = writeLockURLNodes({node("/a")});
                     URLLock inner = readLockURLNodes({node("/a/x")});
                 }),
                 "Overlapping recursive URL lock detected");
    EXPECT_DEATH(inLoop([] {
                     URLLock lock = readLockURLNodes({node("/r")});
                     lock.ensureWriteLocked(node("/r/x"));
                 }),
                 "Expected node is not locked for writing: file:///r/x");
    EXPECT_DEATH(inLoop([] {
                     URLLock lock = readLockURLNodes({node("/r")});
                     lock.ensureReadLocked(node("/s"));
                 }),
                 "Expected node is not locked for reading: file:///s");
    // No loop is needed here: an empty lock is refused before any task matters.
    EXPECT_DEATH(URLLock().ensureReadLocked(node("/r")), "URLLock expected to be taken");
    EXPECT_DEATH(inLoop([] { writeLockURLNodes({URLNode()}); }), "Attempt to write lock null URL");
    EXPECT_DEATH(inLoop([] { readLockURLNodes({URLNode()}); }), "Attempt to read lock null URL");
    // /a/b lies below /a, so the request overlaps itself and is refused as a whole, although /c is
    // unrelated.
    EXPECT_DEATH(inLoop([] { writeLockURLNodes({node("/a"), node("/a/b"), node("/c")}); }),
                 "Invalid lock request: ");
    // The process ends inside the second thread, so the join never returns.
    EXPECT_DEATH(std::thread([] { readLockURLNodes({node("/t")}); }).join(),
                 "URL locks may only be used from the main thread!");
}

} // namespace
} // namespace quillo
