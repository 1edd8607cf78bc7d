// The library lock: its file, renewals, takeovers and refusals, with other
// holders in this process and in child processes (this binary re-run).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/host/HostInfo.h"
#include "core/runtime/WorkerPool.h"
#include "librarystorage/storage/FSLock.h"
#include "tests/librarystorage/revisions/CrashTrial.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;
using State = FSLock::State;

// FSLock is run against a real .lock file in a temporary folder, where the tests compare its
// states, its failure reasons and the exact file text. Other holders are either lock files written
// by hand or real processes. For those, spawnLockChild passes "mode:folder" in this environment
// variable and re-runs the binary with only FSLockChild.Run, which hands over to holdForever,
// holdUntilLost or race. The children report through exit codes and files in the folder.
constexpr const char* childVariable = "QUILLO_FSLOCK_CHILD";
// The renew period for most tests, short enough for several periods to pass during a wait.
constexpr auto shortDelay = std::chrono::duration_cast<Duration>(200ms);

// Only lockID is chosen, the rest describes this process. Two identities with different numbers
// therefore act as two locks of one live process.
FSLock::InstanceID identity(std::uint32_t lockID)
{
    FSLock::InstanceID id = FSLock::generateInstanceID();
    id.lockID = lockID;
    return id;
}

// Waits until the lock leaves `acquiring`.
State outcome(FSLock& lock, Duration timeout = std::chrono::duration_cast<Duration>(20s))
{
    // The state is read again after the wait, so an attempt still undecided then comes back as
    // acquiring and fails the caller's comparison.
    lock.state().waitUntil([](State s) { return s != State::acquiring; }, timeout);
    return lock.state().get();
}

// An empty text can mean that there is no file yet or that a rewrite was caught between truncation
// and write, so callers that poll must go on reading.
std::string lockText(const std::filesystem::path& folder) { return test::readNative(folder / ".lock"); }

// Writes only the text and holds no flock afterwards. The stream closes at the end of the
// statement, so the file is complete on return.
void writeLock(const std::filesystem::path& folder, const LockFileContents& contents)
{
    std::ofstream(folder / ".lock", std::ios::binary | std::ios::trunc) << lockFileText(contents);
}

// A process id that names no process: a child that has ended and was reaped.
std::int32_t deadProcessID()
{
    // The child has to be reaped as well: a zombie still counts as an existing process when its id
    // is probed.
    const pid_t pid = ::fork();
    // Ends without running the exit handlers or flushing the buffers copied from the test process.
    if (pid == 0)
        std::_Exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST(FSLockFileTest, CompactJSONRoundTripsAndRefusesMissingKeys)
{
    // The quotes in the user name need escaping, and 4000000000 is above 2147483647, so the lock
    // number has to be written and read as unsigned.
    const LockFileContents contents{{"host-a", "Ann \"A\" Lee", 4711, 4000000000u}, 3, false};
    const std::string text = lockFileText(contents);
    EXPECT_EQ(text,
        R"({"instanceID":{"host":"host-a","userName":"Ann \"A\" Lee","processID":4711,)"
        R"("lockID":4000000000},"counter":3,"released":false})");
    EXPECT_EQ(parseLockFileText(text), contents);
    // Order of keys does not matter and an unknown key is ignored, unlike a missing one.
    EXPECT_EQ(parseLockFileText(R"({"released":true,"extra":1,"counter":1,"instanceID":{"lockID":1,)"
                                R"("processID":2,"userName":"u","host":"h"}})")
                  .released,
        true);
    // Besides texts without the needed structure, these lack "released", have a negative lock
    // number or give the host as a number. All of them must end in a runtime_error.
    for (const char* bad : {"", "[]", "{}", R"({"instanceID":{},"counter":1,"released":false})",
             R"({"instanceID":{"host":"h","userName":"u","processID":1,"lockID":1},"counter":1})",
             R"({"instanceID":{"host":"h","userName":"u","processID":1,"lockID":-1},"counter":1,"released":false})",
             R"({"instanceID":{"host":1,"userName":"u","processID":1,"lockID":1},"counter":1,"released":false})"})
        EXPECT_THROW(parseLockFileText(bad), std::runtime_error) << bad;
}

TEST(FSLockTest, WritesItsFileRenewsReleasesAndResumes)
{
    test::TempDir temp;
    test::runInLoop([&] {
        const auto id = identity(7);
        FSLock lock(temp.path(), id, shortDelay);
        lock.acquire();
        ASSERT_EQ(outcome(lock), State::acquired);
        const std::string first = lockText(temp.path());
        // A newly taken lock starts with counter 1.
        EXPECT_EQ(first, lockFileText({id, 1, false}));
        // The renewal rewrites the file in place: between its truncation and
        // its write the file reads empty.
        std::string renewed = first;
        while (renewed == first || renewed.empty()) {
            sleep(std::chrono::duration_cast<Duration>(5ms));
            renewed = lockText(temp.path());
        }
        // The text is polled every 5 ms against a renew period of 200 ms, so the first renewal is
        // seen before a second one.
        EXPECT_EQ(parseLockFileText(renewed).counter, 2u);

        // With false the file stays and is marked released, which is what resumeOnly needs later.
        // With true, as at the end, it is deleted.
        lock.release(false);
        EXPECT_EQ(lock.state().get(), State::released);
        EXPECT_EQ(lock.failureReason(), "");
        const auto released = parseLockFileText(lockText(temp.path()));
        EXPECT_TRUE(released.released);
        // Not exactly 2, since another renewal may have run before the release.
        EXPECT_GE(released.counter, 2u);

        lock.acquire(FSLock::AcquireMode::resumeOnly);
        ASSERT_EQ(outcome(lock), State::acquired);
        // Resuming starts the counter anew instead of continuing the old one.
        EXPECT_EQ(parseLockFileText(lockText(temp.path())).counter, 1u);
        lock.release(true);
        EXPECT_FALSE(std::filesystem::exists(temp.path() / ".lock"));
    });
}

// The contents come from a function because they depend on the identity the test creates for its
// own lock.
struct StaleCase {
    const char* name;
    std::function<LockFileContents(const FSLock::InstanceID& self)> file;
};

// Lock files that are taken over at once (the renew delay is far longer
// than the test could wait for a window to pass).
TEST(FSLockTest, RemovableFilesAreTakenOverAtOnce)
{
    // In the last case host, user and process are those of this live test, so only the flock that
    // nobody holds shows the file to be stale. In the case before it, the process id alone tells.
    const std::vector<StaleCase> cases = {
        {"released foreign",
            [](const auto&) {
                return LockFileContents{{"elsewhere", "x", 1, 2}, 9, true};
            }},
        {"own identity",
            [](const auto& self) {
                return LockFileContents{self, 4, false};
            }},
        {"dead process of this user",
            [](const auto& self) {
                auto other = self;
                other.processID = deadProcessID();
                return LockFileContents{other, 4, false};
            }},
        {"this host, no flock held",
            [](const auto& self) {
                auto other = self;
                other.lockID = self.lockID + 1;
                return LockFileContents{other, 4, false};
            }},
    };
    for (const auto& c : cases) {
        test::TempDir temp;
        test::runInLoop([&] {
            const auto id = identity(11);
            writeLock(temp.path(), c.file(id));
            FSLock lock(temp.path(), id, std::chrono::duration_cast<Duration>(600s));
            // Counts announcements of a foreign holder; a takeover at once must make none.
            int waits = 0;
            auto connection = lock.waitingForLockSignal().connect([&](const auto&) { ++waits; });
            lock.acquire();
            EXPECT_EQ(outcome(lock, std::chrono::duration_cast<Duration>(30s)), State::acquired) << c.name;
            EXPECT_EQ(waits, 0) << c.name;
            // The old counters 9 and 4 are not carried on.
            EXPECT_EQ(lockText(temp.path()), lockFileText({id, 1, false})) << c.name;
            lock.release(true);
        });
    }
}

TEST(FSLockTest, UntouchedForeignOrUnreadableFileIsRemovedAfterTheWindow)
{
    // Neither text can be checked against a local process: one names another host, the other no
    // holder at all. Only watching the file for a while can tell that it is abandoned.
    for (const std::string& content : {lockFileText({{"elsewhere", "x", 1, 2}, 9, false}), std::string("not json")}) {
        test::TempDir temp;
        test::runInLoop([&] {
            std::ofstream(temp.path() / ".lock") << content;
            FSLock lock(temp.path(), identity(3), shortDelay);
            std::vector<FSLock::InstanceID> waits;
            auto connection = lock.waitingForLockSignal().connect([&](const auto& id) { waits.push_back(id); });
            test::LogCapture log;
            lock.acquire();
            EXPECT_EQ(outcome(lock), State::acquired);
            EXPECT_TRUE(log.contains("Foreign stale lock file was removed"));
            // An unreadable file names no holder to announce, while a readable one is announced
            // once for the whole wait.
            EXPECT_EQ(waits.size(), content == "not json" ? 0u : 1u);
            lock.release(true);
        });
    }
}

TEST(FSLockTest, ReleaseWhileWaitingLeavesTheForeignFile)
{
    test::TempDir temp;
    test::runInLoop([&] {
        const LockFileContents foreign{{"elsewhere", "x", 1, 2}, 9, false};
        writeLock(temp.path(), foreign);
        // With this period the window is far longer than the 50 ms below, so the release falls
        // into the wait.
        FSLock lock(temp.path(), identity(3), std::chrono::duration_cast<Duration>(10s));
        std::vector<State> states;
        auto connection = lock.state().changeSignal().connect([&](State s) { states.push_back(s); });
        lock.acquire();
        sleep(std::chrono::duration_cast<Duration>(50ms));
        lock.release(true);
        // Giving up a pending attempt passes through failed before released.
        EXPECT_EQ(states, (std::vector<State>{State::acquiring, State::failed, State::released}));
        // Asking for deletion removes only a file of the lock's own, and this one was not taken.
        EXPECT_EQ(lockText(temp.path()), lockFileText(foreign));
    });
}

TEST(FSLockTest, ResumeOnlyRefusesFilesItDidNotRelease)
{
    const auto self = identity(5);
    // Resuming needs both the lock's own identity and the released mark. The second file is
    // released and would be free to take in the ordinary mode, yet it is refused here.
    const std::vector<std::pair<const char*, std::optional<LockFileContents>>> cases = {
        {"no file", std::nullopt},
        {"other identity", LockFileContents{identity(6), 1, true}},
        {"own, not released", LockFileContents{self, 1, false}},
    };
    for (const auto& [name, file] : cases) {
        test::TempDir temp;
        test::runInLoop([&, &name = name, &file = file] {
            if (file)
                writeLock(temp.path(), *file);
            FSLock lock(temp.path(), self, shortDelay);
            lock.acquire(FSLock::AcquireMode::resumeOnly);
            EXPECT_EQ(outcome(lock), State::failed) << name;
            EXPECT_EQ(lock.failureReason(), "Existing lock file is not from this process, cannot resume.") << name;
            lock.release(true);
            // The refused lock neither creates a file nor deletes the one it found.
            EXPECT_EQ(std::filesystem::exists(temp.path() / ".lock"), file.has_value()) << name;
        });
    }
}

TEST(FSLockTest, RewrittenFileFailsTheHolderAndIsLeftAlone)
{
    test::TempDir temp;
    test::runInLoop([&] {
        FSLock lock(temp.path(), identity(1), shortDelay);
        lock.acquire();
        ASSERT_EQ(outcome(lock), State::acquired);
        const LockFileContents intruder{identity(2), 1, false};
        // Overwrites the file while it is held. The holder finds out by itself at a later renewal,
        // so the test waits for the failed state.
        writeLock(temp.path(), intruder);
        lock.state().waitUntil([](State s) { return s == State::failed; }, std::chrono::duration_cast<Duration>(20s));
        EXPECT_EQ(lock.failureReason(), "Lock overwritten by another process.");
        // Even with deletion requested, a lock that was lost must not remove its successor's file.
        lock.release(true);
        EXPECT_EQ(lockText(temp.path()), lockFileText(intruder));
    });
}

// ---- child processes ----

// Holds the lock until killed.
[[noreturn]] void holdForever(const std::filesystem::path& folder)
{
    test::runInLoop([&] {
        FSLock lock(folder, FSLock::generateInstanceID(), shortDelay);
        lock.acquire();
        // Exit code 2 tells a child that did not get the lock from one that ended normally.
        if (outcome(lock) != State::acquired)
            std::_Exit(2);
        // Sleeps inside the loop, so the lock goes on being renewed until the parent kills the
        // process.
        for (;;)
            sleep(std::chrono::duration_cast<Duration>(1s));
    });
    std::_Exit(1);
}

// Holds the lock, renewing it once a second, until it is lost; then writes
// the reason to "reason" beside the lock file and ends.
[[noreturn]] void holdUntilLost(const std::filesystem::path& folder)
{
    test::runInLoop([&] {
        FSLock lock(folder, FSLock::generateInstanceID(), std::chrono::duration_cast<Duration>(1s));
        lock.acquire();
        if (outcome(lock) != State::acquired)
            std::_Exit(2);
        lock.state().waitUntil([](State s) { return s != State::acquired; }, std::chrono::duration_cast<Duration>(120s));
        // Written before the process ends, so the parent can read it once it has reaped the child.
        std::ofstream(folder / "reason") << lock.failureReason();
        lock.release(false);
    });
    std::_Exit(0);
}

// Takes the lock again and again; a holder that finds another live holder's
// mark records a violation.
[[noreturn]] void race(const std::filesystem::path& folder)
{
    // Holds the process id of the current holder, apart from the lock file, so that exclusion is
    // judged without trusting the lock's own data.
    const auto marker = folder / "holder";
    const std::string self = std::to_string(::getpid());
    auto violation = [&](const std::string& what) { std::ofstream(folder / ("violation-" + self)) << what; };
    test::runInLoop([&] {
        // Seeded with the process id, so the children pause for different times and meet in
        // changing orders.
        std::mt19937 random(static_cast<unsigned>(::getpid()));
        for (int round = 0; round < 15; ++round) {
            FSLock lock(folder, FSLock::generateInstanceID(), std::chrono::duration_cast<Duration>(40ms));
            lock.acquire();
            if (outcome(lock) == State::acquired) {
                const std::string other = test::readNative(marker);
                // A mark may be left over from a killed child. Signal 0 only probes the process,
                // so a dead one is no violation.
                if (!other.empty() && other != self && ::kill(std::stoi(other), 0) == 0)
                    violation("held together with " + other);
                std::ofstream(marker, std::ios::trunc) << self;
                std::ofstream(folder / "acquisitions", std::ios::app) << self << "\n";
                sleep(std::chrono::duration_cast<Duration>(std::chrono::milliseconds(random() % 15)));
                // Looks again after the pause: a second holder would have put its own id there or
                // removed the mark.
                if (test::readNative(marker) != self)
                    violation("mark replaced while held");
                // The mark must go before the lock does. In the other order the next holder could
                // find the id of a live process and report a violation that never took place.
                std::filesystem::remove(marker);
            }
            lock.release(true);
            sleep(std::chrono::duration_cast<Duration>(std::chrono::milliseconds(random() % 10)));
        }
    });
    std::_Exit(0);
}

TEST(FSLockChild, Run)
{
    const char* setting = std::getenv(childVariable);
    // In an ordinary run of all tests the variable is not set and this test does nothing.
    if (!setting)
        GTEST_SKIP() << "runs as a child of the lock tests";
    const std::string text = setting;
    // Splits at the first colon, so "hold:/tmp/a:b" gives the mode "hold" and the folder
    // "/tmp/a:b".
    const auto colon = text.find(':');
    const std::string mode = text.substr(0, colon);
    const std::filesystem::path folder = text.substr(colon + 1);
    if (mode == "hold")
        holdForever(folder);
    if (mode == "hold-until-lost")
        holdUntilLost(folder);
    // Like the two functions above, it ends the process itself, so the child does not return to
    // the test framework.
    race(folder);
}

pid_t spawnLockChild(const std::string& mode, const std::filesystem::path& folder)
{
    ::setenv(childVariable, (mode + ":" + folder.string()).c_str(), 1);
    // The child takes over the environment as it is at this moment; the variable is removed
    // afterwards so that this process does not act as a child itself.
    const pid_t pid = test::spawnChild({"fslock-child", "--gtest_filter=FSLockChild.Run"});
    ::unsetenv(childVariable);
    return pid;
}

TEST(FSLockProcessTest, LiveHolderIsWaitedForThenAKilledOneIsTakenOverAtOnce)
{
    test::TempDir temp;
    const pid_t holder = spawnLockChild("hold", temp.path());
    // Waits up to 20 seconds, 2000 times 10 ms, for the child to start and write its file.
    for (int wait = 0; wait < 2000 && lockText(temp.path()).empty(); ++wait)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(lockText(temp.path()).empty());

    test::runInLoop([&] {
        FSLock lock(temp.path(), identity(99), shortDelay);
        std::vector<FSLock::InstanceID> waits;
        auto connection = lock.waitingForLockSignal().connect([&](const auto& id) { waits.push_back(id); });
        lock.acquire();
        // The holder goes on renewing, so the file changes during the window and the attempt ends
        // as failed instead of taking over.
        EXPECT_EQ(outcome(lock), State::failed);
        EXPECT_EQ(lock.failureReason(), "Foreign lock file is still active");
        ASSERT_EQ(waits.size(), 1u);
        EXPECT_EQ(waits[0].processID, holder);
        lock.release(true);
        // The failed lock leaves the live holder's file in place.
        EXPECT_FALSE(lockText(temp.path()).empty());

        test::killChild(holder);
        // A window of three renew periods would far outlast the wait below.
        FSLock next(temp.path(), identity(100), std::chrono::duration_cast<Duration>(600s));
        next.acquire();
        // Success within 60 seconds can only come from noticing the dead process, not from waiting
        // out the window.
        EXPECT_EQ(outcome(next, std::chrono::duration_cast<Duration>(60s)), State::acquired);
        next.release(true);
    });
}

// The text of the lock file once it parses (it is rewritten in place).
LockFileContents waitForLockFile(const std::filesystem::path& folder, const std::function<bool(const LockFileContents&)>& until)
{
    // Tries for about a minute, 6000 times 10 ms, then throws. Text that does not parse, such as
    // that of a file still missing or half written, only leads to the next try.
    for (int wait = 0; wait < 6000; ++wait) {
        try {
            const auto contents = parseLockFileText(lockText(folder));
            if (until(contents))
                return contents;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("The lock file never showed what was awaited");
}

bool exitedWithin(pid_t child, std::chrono::seconds limit)
{
    // Counts only the sleeps, so the real wait can be slightly longer than the limit.
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
        int status = 0;
        // True only for a normal end with code 0; an end by a signal counts as failure.
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(10ms);
    }
    // A child that overran the limit is stopped, so it does not outlive the test.
    test::killChild(child);
    return false;
}

TEST(FSLockProcessTest, AHolderWritesItsFileExactlyRenewsItAndNoticesARewrite)
{
    test::TempDir temp;
    const pid_t holder = spawnLockChild("hold-until-lost", temp.path());
    // The holder renews once a second and the file is polled every 10 ms, so its first version
    // with counter 1 is caught.
    const auto first = waitForLockFile(temp.path(), [](const auto&) { return true; });
    EXPECT_EQ(lockText(temp.path()), lockFileText(first)) << "compact, keys in their order";
    EXPECT_EQ(first.counter, 1u);
    EXPECT_FALSE(first.released);
    EXPECT_EQ(first.instanceID.processID, holder);
    EXPECT_EQ(first.instanceID.host, getHostName());
    EXPECT_EQ(first.instanceID.userName, getUserFullName());

    const auto renewed = waitForLockFile(temp.path(), [](const auto& c) { return c.counter != 1; });
    // A renewal changes nothing but the counter.
    EXPECT_EQ(renewed, (LockFileContents{first.instanceID, 2, false}));

    // Another process writes its own lock file over the holder's.
    const LockFileContents intruder{identity(77), 1, false};
    writeLock(temp.path(), intruder);
    // Exit code 0 means that the holder got the lock, lost it and wrote down the reason.
    ASSERT_TRUE(exitedWithin(holder, 60s));
    EXPECT_EQ(test::readNative(temp.path() / "reason"), "Lock overwritten by another process.");
    EXPECT_EQ(lockText(temp.path()), lockFileText(intruder)) << "the holder leaves the other file alone";
}

TEST(FSLockTest, RenewsWhileTheSharedWorkersAreBusy)
{
    test::TempDir temp;
    WorkerPool& pool = WorkerPool::shared();
    std::mutex mutex;
    std::condition_variable freed;
    bool free = false;
    // One blocking job per thread occupies the whole pool, so a renewal that needed a shared
    // worker would not run.
    for (unsigned n = 0; n < pool.threadCount(); ++n)
        pool.post([&] {
            std::unique_lock lock(mutex);
            freed.wait(lock, [&] { return free; });
        });
    // May run more than once: setting the flag and waking the workers again changes nothing.
    const auto release = [&] {
        std::lock_guard lock(mutex);
        free = true;
        freed.notify_all();
    };
    // The workers wait on local variables of this test, so they must be let go on each way out.
    // The catch covers an exception; the call at the end covers a failed ASSERT, which only leaves
    // the lambda.
    try {
        test::runInLoop([&] {
            const auto id = identity(8);
            FSLock lock(temp.path(), id, std::chrono::duration_cast<Duration>(50ms));
            lock.acquire();
            ASSERT_EQ(outcome(lock), State::acquired);
            // Many renew periods pass while every worker is taken.
            const auto renewed = waitForLockFile(temp.path(), [](const auto& c) { return c.counter >= 5; });
            EXPECT_EQ(renewed.instanceID, id);
            EXPECT_EQ(lock.state().get(), State::acquired);
            release();
            lock.release(true);
        });
    } catch (...) {
        release();
        throw;
    }
    release();
}

TEST(FSLockProcessTest, RacingProcessesWithKillsNeverHoldTheLockTogether)
{
    test::TempDir temp;
    // The race starts with a stale file of a dead process, so the children's first task is the
    // takeover, where two of them could most easily both succeed.
    writeLock(temp.path(), {{getHostName(), getUserFullName(), deadProcessID(), 1}, 5, false});
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i)
        children.push_back(spawnLockChild("race", temp.path()));
    std::mt19937 random(std::random_device{}());
    for (int kill = 0; kill < 3; ++kill) {
        // The pauses of 30 to 200 ms let the kills hit children at chance moments, perhaps while
        // they hold the lock or write the file.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(30, 200)(random)));
        const std::size_t victim = std::uniform_int_distribution<std::size_t>(0, children.size() - 1)(random);
        test::killChild(children[victim]);
        // Taken off the list, since the remaining five are expected to end with code 0.
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Reports count from each child, killed ones included. rfind with position 0 gives 0 only for
    // names that begin with the prefix.
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        EXPECT_NE(entry.path().filename().string().rfind("violation-", 0), 0u) << test::readNative(entry.path());
    // Without a single acquisition the checks above would pass and prove nothing.
    EXPECT_FALSE(test::readNative(temp.path() / "acquisitions").empty());
}

} // namespace
} // namespace quillo
