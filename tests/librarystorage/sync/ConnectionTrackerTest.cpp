/*
 * Runs peer API calls against a fixture on virtual time and checks how its connection tracker
 * counts and stops the tasks that serve them. A task takes a slot when it makes a call, keeps it
 * while it runs and leaves it for a later task when it ends. Shutdown interrupts the tasks still
 * at work, among them one that only reads file data, and returns once they have ended. From then
 * on calls and reads of streams handed out earlier get the same 503 answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "librarystorage/sync/LocalLibraryFileStream.h"
#include "tests/librarystorage/sync/LocalLibraryAPIFixture.h"
#include "tests/support/LoopTest.h"

namespace quillo::sync {
namespace {

using namespace std::chrono_literals;
using peerapi::Caller;
using peerapi::PeerAPIFixture;

const std::string shutDown = "503 API has been shut down";

TEST(ConnectionTrackerTest, AfterShutdownEveryCallIsRefusedBeforeItsCertificateIsLookedAt)
{
    quillo::test::runOnVirtualTime([] {
        PeerAPIFixture x;
        const Caller member(9), stranger(6);
        x.pair(member);
        x.f.prepare = [&](registry::fakes::FakePayload& payload) { payload.addInstance(member.id); };
        const NodeID own = x.f.registry.loadLibrary("/libs/A", false)->identity().instanceID;
        // Answered with 200 before the shutdown, so the refusal of the same call afterwards cannot
        // come from a wrong target or a missing pairing.
        const std::string name = "/libraries/name?" + x.instanceQuery(own);
        // Shutdown is called from a task that serves no call.
        runTask([&] { EXPECT_EQ(x.answer(&member, "GET", name), "200 \"A\""); }).join();
        x.tracker.shutdown();

        struct Case {
            const char* name;
            const Caller* caller;
            std::string method, target, body;
        };
        // A caller without a certificate or with an unknown one gets the same answer as a member,
        // which shows that the shutdown is checked before the caller.
        const Case cases[] = {
            {"library call of a member", &member, "GET", name, ""},
            {"revision call of a member", &member, "GET", "/libraries/revisions/all?" + x.instanceQuery(own), ""},
            {"call of a paired device", &member, "POST", "/libraries/request_clone", "{}"},
            {"certificate of no paired device", &stranger, "GET", "/libraries/instance_status", ""},
            {"no certificate", nullptr, "GET", name, ""},
        };
        for (const Case& c : cases)
            EXPECT_EQ(x.answer(c.caller, c.method, c.target, c.body), shutDown) << c.name;
        // The slot taken before the shutdown is gone, and the refused calls took none.
        EXPECT_EQ(x.tracker.slotCount(), 0u);
    });
}

TEST(ConnectionTrackerTest, SlotsOfEndedTasksAreReusedAndAKeptAliveConnectionTakesOne)
{
    quillo::test::runOnVirtualTime([] {
        PeerAPIFixture x;
        const Caller member(9);
        x.pair(member);
        auto call = [&] { x.answer(&member, "GET", "/libraries/instance_status"); };
        for (int i = 0; i < 3; ++i)
            runTask(call).join();
        // Each task was joined before the next began, so all three used the same slot in turn.
        EXPECT_EQ(x.tracker.slotCount(), 1u);

        // A task that goes on serving calls, as a kept-alive connection does, holds one slot
        // (it took one per call, so the list and each call's walk over it grew without end).
        Task blocked = runTask([&] {
            for (int i = 0; i < 100; ++i)
                call();
            // Keeps the task alive after its calls, so its slot stays taken and the next task
            // needs a second one.
            sleep(1h);
        });
        runTask(call).join();
        EXPECT_EQ(x.tracker.slotCount(), 2u);
        blocked.interrupt();
        blocked.joinUninterruptible();
        for (int i = 0; i < 3; ++i)
            runTask(call).join();
        // Both slots are free by now: the count stays at 2 because ended tasks leave their slots
        // in the list for reuse.
        EXPECT_EQ(x.tracker.slotCount(), 2u);
    });
}

TEST(ConnectionTrackerTest, ShutdownInterruptsRunningCallsAndReturnsWhenTheyHaveEnded)
{
    // Each case starts a call that has begun and then waits, as a call waits
    // for the person or for the client to take the next piece.
    using Call = std::function<void(PeerAPIFixture&, const Caller&, const NodeID&, PeerInputStream&)>;
    // Sleeps after each piece that is not empty, so the shutdown finds the reader between two
    // reads with the stream still open.
    auto readSlowly = [](PeerInputStream& stream) {
        for (char piece[65536]; stream(piece, sizeof piece) != 0;)
            sleep(1h);
    };
    struct Case {
        const char* name;
        // Whether the call fills the test's stream, which is then read once more after the
        // shutdown.
        bool streams;
        Call call;
    };
    const Case cases[] = {
        {"a call waiting after it authenticated", false,
         [](PeerAPIFixture& x, const Caller& member, const NodeID&, PeerInputStream&) {
             // Goes to the API directly instead of through dispatch, so authenticating alone has
             // to make this task one that the shutdown interrupts.
             x.api.authenticate(member.connection);
             sleep(1h);
         }},
        {"file data read by the task that serves the call", true,
         [&](PeerAPIFixture& x, const Caller& member, const NodeID& instance, PeerInputStream& stream) {
             stream = x.dispatch(&member, "GET", x.fileDataTarget(instance)).bodyReader;
             readSlowly(stream);
         }},
        {"file data read by another task", true,
         [&](PeerAPIFixture& x, const Caller& member, const NodeID& instance, PeerInputStream& stream) {
             // The task that made the call has ended before the first read, so the shutdown has to
             // find the task that reads, not the one that was served.
             runTask([&] { stream = x.dispatch(&member, "GET", x.fileDataTarget(instance)).bodyReader; }).join();
             readSlowly(stream);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own fixture, as a tracker that was shut down goes on refusing calls.
        quillo::test::runOnVirtualTime([&] {
            PeerAPIFixture x;
            const Caller member(9);
            x.pair(member);
            const NodeID instance = x.loadLibraryWithFile(std::string(3 * fileDataPieceSize, 'q'), member);
            // Declared outside the task so that it outlives the interrupted call and can be read
            // after it.
            PeerInputStream stream;
            bool started = false;
            // Stays as it is if the shutdown returns before the task has ended, which tells that
            // failure from a call that finished without being interrupted.
            std::string ending = "still running";
            Task call = runTask([&] {
                try {
                    started = true;
                    c.call(x, member, instance, stream);
                    ending = "ended by itself";
                } catch (const InterruptedException&) {
                    ending = "interrupted";
                }
            });
            sleep(1s); // the call waits now
            EXPECT_TRUE(started);
            EXPECT_EQ(static_cast<bool>(stream), c.streams);
            x.tracker.shutdown();
            // Checked without joining the task first: only a shutdown that itself waits for the
            // call makes this hold.
            EXPECT_EQ(ending, "interrupted");
            EXPECT_FALSE(call.running());
            if (c.streams) {
                EXPECT_EQ(peerapi::refusalOf([&] {
                              char byte;
                              stream(&byte, 1);
                          }),
                          shutDown);
            }
            EXPECT_EQ(quillo::test::answerOf(x.dispatch(&member, "GET", "/libraries/instance_status")), shutDown);
        });
    }
}

} // namespace
} // namespace quillo::sync
