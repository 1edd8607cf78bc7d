/*
 * Checks how the inviting and the invited side of an invitation work together, and what each does
 * when the other is slow, unreachable or unknown. Since invite blocks until the invitation ends,
 * tests run it in a task when they need to act meanwhile, hold B's answer back with a gate, and
 * then compare the stages, instances, clones and errors that TwoDevices recorded. Some checks
 * follow runTask or notifyInviteToLibrary without a wait: they count on a new task running at once
 * up to the point where it blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "base/net/Http.h"
#include "librarystorage/sync/LibraryInvitationsFakes.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo::sync::invitationtest {
namespace {

using namespace std::chrono_literals;
using quillo::test::eventually;
using quillo::test::LogCapture;
using quillo::test::messageOf;
using quillo::test::runOnVirtualTime;
using Stages = std::vector<InvitationStage>;

// A second invitation once the first has ended goes through.
void expectNextInvitationAccepted(TwoDevices& f)
{
    // With waitForTest off B answers at once, so invite can be called without a task. The old
    // stages are cleared because invite only appends to them.
    f.user.accept = true;
    f.user.waitForTest = false;
    f.stages.clear();
    f.invite();
    EXPECT_EQ(f.stages, (Stages{InvitationStage::waiting, InvitationStage::accepted}));
}

struct StageCase {
    const char* name;
    bool accept;
    bool userWaits;                  // the user answers only after the inviting side is done
    bool cancel;                     // the inviting side cancels while waiting
    std::optional<Duration> timeout; // the answer timeout, when not the default
    Stages stages;
    Duration least;                  // the least time invite takes
    // What B's user is told when an acceptance comes after the end. It stays unset for a late
    // dismissal, which A takes without an error.
    std::optional<std::string> lateError;
};

TEST(LibraryInvitations, StagesOfAnInvitation)
{
    // A timeout has no stage of its own: waiting is reported a second time, so {waiting, waiting}
    // means that invite gave up, and a later acceptance finds nothing to match.
    const StageCase cases[] = {
        {"accepted", true, false, false, {}, {InvitationStage::waiting, InvitationStage::accepted}, 0s, {}},
        {"dismissed", false, false, false, {}, {InvitationStage::waiting, InvitationStage::dismissed}, 0s, {}},
        {"no answer in five minutes, then a late acceptance", true, true, false, {},
         {InvitationStage::waiting, InvitationStage::waiting}, 5min, "No matching invitation"},
        {"no answer within a set timeout, then a late dismissal", false, true, false, 2s,
         {InvitationStage::waiting, InvitationStage::waiting}, 2s, {}},
        {"canceled, then a late acceptance", true, true, true, {},
         {InvitationStage::waiting, InvitationStage::canceled}, 0s, "No matching invitation"},
        {"canceled, then a late dismissal", false, true, true, {},
         {InvitationStage::waiting, InvitationStage::canceled}, 0s, {}},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.name);
        runOnVirtualTime([&] {
            LogCapture log;
            TwoDevices f;
            if (c.timeout)
                f.invitingSide.setAnswerTimeout(*c.timeout);
            f.user.accept = c.accept;
            f.user.waitForTest = c.userWaits;
            const MonoTime start = currentTime();
            Task inviting = runTask([&] { f.invite(); });
            if (c.cancel) {
                // Waits for the first stage, so the cancel meets an invitation that is already
                // pending.
                ASSERT_TRUE(eventually([&] { return f.stages.size() == 1; }));
                f.invitingSide.cancelInvitation();
            }
            // Joined before the gate opens: where the user waits, only the timeout or the cancel
            // can end invite. With the 2s timeout, the clock must have moved by at least 2s here.
            inviting.join();
            EXPECT_EQ(f.stages, c.stages);
            EXPECT_GE(currentTime() - start, c.least);
            EXPECT_EQ(f.user.asked, std::vector<std::string>{"Holidays from device 1"});

            // Sends the held answer now, after the invitation has ended. The sleep gives B's task
            // time to call A and report back.
            f.user.answer.release();
            sleep(1s);
            if (c.stages.back() == InvitationStage::accepted) {
                ASSERT_EQ(f.registryA.created.size(), 1u);
                EXPECT_EQ(f.registryA.created[0].source, f.instance);
                EXPECT_EQ(f.registryA.created[0].device, hostOf(TwoDevices::b));
                EXPECT_EQ(f.user.clonedInstances, std::vector<NodeID>{f.registryA.created[0].instance});
            } else {
                EXPECT_TRUE(f.registryA.created.empty());
                EXPECT_TRUE(f.user.clonedInstances.empty());
            }
            // A late answer must not move the stage: after a timeout it stays waiting, after a
            // cancel it stays canceled.
            EXPECT_EQ(f.invitingSide.stage(), c.stages.back());
            if (c.lateError) {
                EXPECT_EQ(f.user.errors, (std::vector<std::pair<bool, std::string>>{{true, *c.lateError}}));
                EXPECT_TRUE(log.contains("Failed to accept invitation: " + *c.lateError));
            } else {
                EXPECT_TRUE(f.user.errors.empty());
            }
            // Shows that neither side still holds the ended invitation, which would get this one
            // refused.
            expectNextInvitationAccepted(f);
        });
    }
}

TEST(LibraryInvitations, SecondInvitationWhilePendingIsRefused)
{
    runOnVirtualTime([] {
        TwoDevices f;
        f.user.waitForTest = true;
        Task inviting = runTask([&] { f.invite(); });
        ASSERT_EQ(f.stages, Stages{InvitationStage::waiting});

        // The refusal comes before B is contacted, hence still one prompt, and the first
        // invitation goes on undisturbed.
        EXPECT_EQ(messageOf([&] { f.invite(); }), "An invitation is already pending");
        EXPECT_EQ(f.user.asked.size(), 1u);

        f.user.answer.release();
        inviting.join();
        EXPECT_EQ(f.stages, (Stages{InvitationStage::waiting, InvitationStage::accepted}));
    });
}

TEST(LibraryInvitations, AnswersOfOtherDevicesOrInstancesChangeNothing)
{
    struct Answer {
        const char* name;
        std::uint8_t device;
        bool otherInstance;
        const char* acceptMessage;
    };
    // The true answer would be device b with f.instance. Device c is paired and names the right
    // instance but was not invited; 9 is not in the paired map, hence its other message.
    const Answer answers[] = {
        {"another paired device", TwoDevices::c, false, "No matching invitation"},
        {"the invited device, another instance", TwoDevices::b, true, "No matching invitation"},
        {"a device that is not paired", 9, false, "Unknown ID for invited peer"},
    };
    runOnVirtualTime([&] {
        TwoDevices f;
        f.user.waitForTest = true;
        Task inviting = runTask([&] { f.invite(); });
        for (const Answer& answer : answers) {
            SCOPED_TRACE(answer.name);
            const NodeID source = answer.otherInstance ? NodeID::generate() : f.instance;
            try {
                f.invitingSide.notifyInvitationAccepted(source, hostOf(answer.device), KeyHash{});
                ADD_FAILURE() << "accepted";
            } catch (const HttpStatusError& e) {
                EXPECT_EQ(e.status(), 403);
                EXPECT_EQ(std::string(e.what()), answer.acceptMessage);
            }
            // Unlike the acceptance, which throws a 403, a dismissal that does not match returns
            // quietly and leaves the invitation waiting.
            f.invitingSide.notifyInvitationDismissed(source, hostOf(answer.device));
            EXPECT_EQ(f.invitingSide.stage(), InvitationStage::waiting);
        }
        EXPECT_TRUE(f.registryA.created.empty());
        EXPECT_EQ(f.stages, Stages{InvitationStage::waiting});

        f.user.answer.release();
        inviting.join();
        EXPECT_EQ(f.stages, (Stages{InvitationStage::waiting, InvitationStage::accepted}));
    });
}

TEST(LibraryInvitations, FailureToReachOrInviteTheDeviceRecordsNothing)
{
    struct Case {
        const char* name;
        std::function<void(TwoDevices&)> breakIt;
        std::function<void(TwoDevices&)> mendIt;
        const char* message;
    };
    const Case cases[] = {
        {"device unreachable", [](TwoDevices& f) { f.bReachable = false; },
         [](TwoDevices& f) { f.bReachable = true; }, "Connection refused"},
        {"inviter unknown to the invited device",
         [](TwoDevices& f) { f.paired.erase(hostOf(TwoDevices::a)); },
         [](TwoDevices& f) {
             PairedDevice a;
             a.id = hostOf(TwoDevices::a);
             a.name = "device 1";
             f.paired[a.id] = a;
         },
         "Device is not paired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runOnVirtualTime([&] {
            TwoDevices f;
            c.breakIt(f);
            EXPECT_EQ(messageOf([&] { f.invite(); }), c.message);
            // The waiting stage is reported only once B has taken the invitation, so a failed call
            // leaves no stage. In the second case B's lookup throws inside the peer call, and the
            // exception comes out of A's invite.
            EXPECT_TRUE(f.stages.empty());
            EXPECT_TRUE(f.user.asked.empty());
            c.mendIt(f);
            expectNextInvitationAccepted(f);
        });
    }
}

TEST(LibraryInvitations, FailedInstanceCreationKeepsTheInvitationWaiting)
{
    runOnVirtualTime([] {
        LogCapture log;
        TwoDevices f;
        // B accepts at once, but A's registry throws. B's user gets a general message, while the
        // cause goes to the log.
        f.registryA.failCreation = true;
        Task inviting = runTask([&] { f.invite(); });
        ASSERT_TRUE(eventually([&] { return !f.user.errors.empty(); }));
        EXPECT_EQ(f.user.errors,
                  (std::vector<std::pair<bool, std::string>>{{true, "Failed to generate new library instance"}}));
        EXPECT_TRUE(log.contains("Failed to create a new library instance for accepted invitation: library is not loaded"));
        EXPECT_TRUE(f.user.clonedInstances.empty());
        // The failed acceptance does not use up the invitation, so invite keeps blocking; without
        // the cancel below it would run on to the answer timeout.
        EXPECT_EQ(f.invitingSide.stage(), InvitationStage::waiting);
        EXPECT_TRUE(inviting.running());

        f.invitingSide.cancelInvitation();
        inviting.join();
        EXPECT_EQ(f.stages, (Stages{InvitationStage::waiting, InvitationStage::canceled}));
    });
}

TEST(LibraryInvitations, InvitedSideAsksInATaskOfItsOwnAndReachesTheInviterAsPaired)
{
    runOnVirtualTime([] {
        TwoDevices f;
        f.user.waitForTest = true;
        const NodeID source = NodeID::generate();
        // Called while the gate is closed and without a task: if the prompt ran inside this call,
        // the test would hang here.
        f.invitedSide.notifyInviteToLibrary(source, "Garden", hostOf(TwoDevices::a), f.user.show(), f.user.clone(),
                                            f.user.error());
        EXPECT_EQ(f.user.asked, std::vector<std::string>{"Garden from device 1"});
        EXPECT_TRUE(f.aReachedAs.empty());

        f.user.answer.release();
        ASSERT_TRUE(eventually([&] { return !f.user.errors.empty(); }));
        ASSERT_EQ(f.aReachedAs.size(), 1u);
        EXPECT_EQ(f.aReachedAs[0].id, hostOf(TwoDevices::a));
        // B builds the device info from its paired entry, so the state is paired, not connected,
        // and the address is the last one known.
        EXPECT_EQ(f.aReachedAs[0].state, registry::SyncDeviceState::paired);
        EXPECT_EQ(f.aReachedAs[0].address, f.paired[hostOf(TwoDevices::a)].lastAddress.toString());
        // A invited nobody.
        EXPECT_EQ(f.user.errors, (std::vector<std::pair<bool, std::string>>{{true, "No matching invitation"}}));
    });
}

TEST(LibraryInvitations, InvitedSideFailuresReachTheErrorCallback)
{
    struct Case {
        const char* name;
        bool accept;
        bool throwWhenAsked;
        const char* logged;
        std::vector<std::pair<bool, std::string>> errors;
    };
    // In the last row there is no answer to send. errors stays empty although A is unreachable: an
    // attempt to reach it would have been refused and reported, as in the rows above.
    const Case cases[] = {
        {"accepting, inviter unreachable", true, false, "Failed to accept invitation: Connection refused",
         {{true, "Connection refused"}}},
        {"dismissing, inviter unreachable", false, false, "Failed to dismiss invitation: Connection refused",
         {{false, "Connection refused"}}},
        {"the prompt fails", true, true, "Failed to ask about invitation: prompt failed", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runOnVirtualTime([&] {
            LogCapture log;
            TwoDevices f;
            f.aReachable = false;
            f.user.accept = c.accept;
            f.user.throwWhenAsked = c.throwWhenAsked;
            f.invitedSide.notifyInviteToLibrary(f.instance, "Garden", hostOf(TwoDevices::a), f.user.show(),
                                                f.user.clone(), f.user.error());
            sleep(1s);
            EXPECT_TRUE(log.contains(c.logged));
            EXPECT_EQ(f.user.errors, c.errors);
            EXPECT_TRUE(f.user.clonedInstances.empty());
        });
    }
}

// The status an invitation from that device gets on the invited side; 0 when it is taken.
int invitationStatus(TwoDevices& f, const HostID& from)
{
    // Each call uses a new instance id, so a refusal cannot come from a repeated instance. Only
    // HttpStatusError becomes a number; the plain exception for a device that is not paired goes
    // on to the caller.
    try {
        f.invitedSide.notifyInviteToLibrary(
            NodeID::generate(), "Garden", from, f.user.show(), f.user.clone(), f.user.error());
        return 0;
    } catch (const HttpStatusError& refusal) {
        return refusal.status();
    }
}

// More devices that the invited side knows, numbered from 10.
void pairMore(TwoDevices& f, int count)
{
    // Starting at 10 keeps clear of a, b, c and the unpaired 9. The fill is one byte, so the ids
    // stay distinct up to a count of 246.
    for (int i = 0; i < count; ++i) {
        PairedDevice device;
        device.id = hostOf(static_cast<std::uint8_t>(10 + i));
        device.name = "device " + std::to_string(10 + i);
        f.paired[device.id] = device;
    }
}

// A device has one invitation asked and answered at a time, its dismissal
// call included, so it holds one connection to it at most; and a few a
// minute. Another device's invitation is taken meanwhile.
TEST(LibraryInvitations, ADeviceHasOneInvitationInFlightAndAFewAMinute)
{
    runOnVirtualTime([] {
        LogCapture log;
        TwoDevices f;
        f.user.accept = false;
        f.user.waitForTest = true;
        quillo::test::Gate dismissal;
        int dismissals = 0;
        // Replaces the hook that reaches A: each dismissal is counted and then hangs until the
        // second gate opens, which keeps the invitation in flight after the person has answered.
        f.peerA->library.onDismiss = [&](const NodeID&) {
            ++dismissals;
            dismissal.pass();
        };
        const HostID a = hostOf(TwoDevices::a);
        EXPECT_EQ(invitationStatus(f, a), 0);
        EXPECT_EQ(invitationStatus(f, a), 409) << "while the person is asked";
        EXPECT_EQ(invitationStatus(f, hostOf(TwoDevices::c)), 0) << "another device";
        EXPECT_EQ(f.user.asked.size(), 2u);

        f.user.answer.release();
        sleep(1s);
        ASSERT_EQ(dismissals, 1);
        // These refusals open no connection and, as the next steps show, do not use up the number
        // allowed per minute.
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(invitationStatus(f, a), 409) << "while the dismissal is sent";
        // Filtered by id because B also tried to reach c, an attempt that is recorded and then
        // refused.
        EXPECT_EQ(std::count_if(f.aReachedAs.begin(), f.aReachedAs.end(),
                      [&](const registry::SyncDeviceInfo& device) { return device.id == a; }),
            1);
        dismissal.release();
        sleep(1s);

        // Two more in the minute are taken; the fifth is refused until the first is a minute old.
        for (int i = 0; i < 3; ++i) {
            // Device a's invitations are taken at 0 s and then at 2, 3 and 4 s, which makes four.
            // At 5 s the fifth is refused; the first turns a minute old at 60 s, so the message
            // says 55 s.
            EXPECT_EQ(invitationStatus(f, a), 0) << i;
            sleep(1s);
        }
        try {
            f.invitedSide.notifyInviteToLibrary(
                NodeID::generate(), "Garden", a, f.user.show(), f.user.clone(), f.user.error());
            ADD_FAILURE() << "taken";
        } catch (const HttpStatusError& refusal) {
            EXPECT_EQ(refusal.status(), 429);
            EXPECT_EQ(std::string(refusal.what()), "Too many invitations, try again in 55 s");
        }
        EXPECT_EQ(f.user.asked.size(), 5u);
        sleep(55s);
        // At 60 s the first no longer counts. Both gates stay open once released, so this one is
        // dismissed before the next check: 1 + 3 + 1 = 5.
        EXPECT_EQ(invitationStatus(f, a), 0);
        EXPECT_EQ(dismissals, 5);
        // The refusals were logged once, then counted.
        std::size_t refusalLines = 0;
        // Accepts the wording for one refusal and for several. By now 22 were refused, 21 with 409
        // and one with 429, yet a single line is expected.
        for (const std::string& line : log.lines())
            refusalLines
                += line.find("was refused") != std::string::npos || line.find("were refused") != std::string::npos;
        EXPECT_EQ(refusalLines, 1u);
    });
}

// Invitations asked at once over all devices are bounded, and each failed
// answer to an unreachable inviter is not a line of its own.
TEST(LibraryInvitations, ManyDevicesInvitingAreBoundedAndTheirFailuresLoggedOnceAMinute)
{
    runOnVirtualTime([] {
        LogCapture log;
        TwoDevices f;
        // Four over the limit. Each device invites once, so the rules per device refuse none of
        // them, and a 503 must come from the limit over all devices.
        const int devices = static_cast<int>(LibraryInvitations::answeringLimit) + 4;
        pairMore(f, devices);
        f.user.accept = false;
        f.user.waitForTest = true;
        std::vector<int> statuses;
        for (int i = 0; i < devices; ++i)
            statuses.push_back(invitationStatus(f, hostOf(static_cast<std::uint8_t>(10 + i))));
        EXPECT_EQ(
            std::count(statuses.begin(), statuses.end(), 0), static_cast<long>(LibraryInvitations::answeringLimit));
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 503), 4);

        // None of them is reachable: the dismissals fail.
        f.user.answer.release();
        // The connector lets B reach only a, so the dismissal of each taken invitation fails here,
        // and together they get one line.
        sleep(1s);
        std::size_t failureLines = 0;
        for (const std::string& line : log.lines())
            failureLines += line.find("Failed to dismiss invitation") != std::string::npos;
        EXPECT_EQ(failureLines, 1u);
        // After the minute the places are free and the next failure is logged. The first failure
        // had its own line, the other answeringLimit - 1 were only counted, and this new one
        // brings the number back to answeringLimit.
        sleep(60s);
        EXPECT_EQ(invitationStatus(f, hostOf(10)), 0);
        sleep(1s);
        EXPECT_TRUE(log.contains(std::to_string(LibraryInvitations::answeringLimit)
            + " answers to invitations failed since the last such line"));
    });
}

TEST(LibraryInvitations, InviterThatIsNotPairedIsRefusedAtOnce)
{
    runOnVirtualTime([] {
        TwoDevices f;
        // The exception comes out of the call itself, so the inviting device learns of it. The
        // sleep then shows that no prompt follows.
        EXPECT_EQ(messageOf([&] {
                      f.invitedSide.notifyInviteToLibrary(f.instance, "Garden", hostOf(9), f.user.show(),
                                                          f.user.clone(), f.user.error());
                  }),
                  "Device is not paired");
        sleep(1s);
        EXPECT_TRUE(f.user.asked.empty());
    });
}

TEST(LibraryInvitations, ShutdownEndsPromptsAndPendingInvitationAndRefusesLaterOnes)
{
    runOnVirtualTime([] {
        TwoDevices f;
        f.user.waitForTest = true;
        Task inviting = runTask([&] { f.invite(); });
        ASSERT_EQ(f.user.asked.size(), 1u);

        // B's prompt is still at the gate, which this test never releases, so shutdown itself must
        // end that task. A's blocked invite then returns with the stage canceled.
        f.invitedSide.shutdown();
        f.invitingSide.shutdown();
        inviting.join();
        EXPECT_EQ(f.stages, (Stages{InvitationStage::waiting, InvitationStage::canceled}));
        sleep(1s);
        // A prompt cut off by shutdown is neither an answer nor a failure, so A is not contacted
        // and the error callback stays silent.
        EXPECT_TRUE(f.aReachedAs.empty());
        EXPECT_TRUE(f.user.errors.empty());

        EXPECT_EQ(messageOf([&] { f.invite(); }), "API has been shut down");
        EXPECT_EQ(messageOf([&] {
                      f.invitedSide.notifyInviteToLibrary(f.instance, "Garden", hostOf(TwoDevices::a), f.user.show(),
                                                          f.user.clone(), f.user.error());
                  }),
                  "API has been shut down");
        EXPECT_EQ(f.user.asked.size(), 1u);
    });
}

} // namespace
} // namespace quillo::sync::invitationtest
