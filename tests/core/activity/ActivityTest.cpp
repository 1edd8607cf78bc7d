/*
 * Tests activities, which are workers that runActivity() starts beside the caller and that report
 * through a Context. A worker edits the fields of its Context and calls checkpoint(), which
 * signals what changed, parks the worker while a suspension lasts and tells it whether it was
 * cancelled. The tests steer the workers by hand: a Gate holds one back until it is released,
 * settle() gives the others their turns, and a BusyWorker goes on until it is cancelled. Workers
 * and handlers refer to locals of the test, so each test joins or stops its activities before it
 * returns.
 */
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/activity/Activity.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "support/LogCapture.h"
#include "support/Gate.h"
#include "support/LoopTest.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using test::runInLoop;
using test::runOnVirtualTime;
using State = Activity::State;

// Lets the other tasks run until they wait.
void settle()
{
    // The number of turns is fixed because a BusyWorker keeps yielding until it is cancelled, so
    // waiting for everything to become idle might not end. Work that needs more than ten turns is
    // not done when this returns.
    for (int i = 0; i < 10; ++i)
        yield();
}

using test::Gate;

// A worker that checkpoints between yields until it is cancelled, counting its
// checkpoints and remembering what the last one returned.
struct BusyWorker {
    std::string title;
    Gate* startGate = nullptr; // passed before the first checkpoint
    int checkpoints = 0;
    bool lastCanceled = false;
    // Runs inside the worker after the cancelled checkpoint, so the activity cannot finish before
    // this returns.
    std::function<void(Activity::Context&)> onCancel;

    void operator()(Activity::Context& context)
    {
        context.title = title;
        yield(); // lets the test connect to the new activity first
        if (startGate)
            startGate->pass();
        for (;;) {
            auto result = context.checkpoint();
            // Counted after the return, so a checkpoint that is parked by a suspension is not in
            // the number yet. The suspension tests rely on this to see that a worker stands still.
            ++checkpoints;
            lastCanceled = result.canceled;
            if (result.canceled)
                break;
            // Gives the test a turn in which it can suspend or cancel. The loop has no other wait
            // of its own outside a suspension.
            yield();
        }
        if (onCancel)
            onCancel(context);
    }
};

// The worker is captured by reference, so the test can read its counters while it runs. The
// BusyWorker must therefore outlive the activity.
std::shared_ptr<Activity> start(BusyWorker& worker)
{
    return runActivity([&worker](Activity::Context& context) { worker(context); });
}

// Records the state changes of an activity.
void recordStates(Activity& activity, ConnectionContainer& connections, std::vector<State>& states)
{
    // Changes made before the connection are not in the list. The list is held by reference and
    // must still exist when the last signal fires.
    connections += activity.stateChangeSignal().connect([&states](State state) { states.push_back(state); });
}

TEST(Activity, ActivitiesChangedFiresAtStartFirstCheckpointAndEnd)
{
    struct Case {
        int checkpoints;
        int expectedSignals;
    };
    // Start and end give 2 signals without a checkpoint. The first checkpoint adds one, and
    // further ones add none, so 1 and 3 checkpoints both give 3.
    for (Case c : {Case{0, 2}, Case{1, 3}, Case{3, 3}}) {
        runOnVirtualTime([&] {
            ConnectionContainer connections;
            int changes = 0;
            // Connected before runActivity(), or the signal for the start would be missed.
            connections += activitiesChangedSignal().connect([&] { ++changes; });
            Gate gate;
            auto activity = runActivity([&](Activity::Context& context) {
                gate.pass();
                for (int i = 0; i < c.checkpoints; ++i)
                    context.checkpoint();
            });
            EXPECT_EQ(activeActivities(), std::vector<std::shared_ptr<Activity>>{activity});
            // The gate stops the worker short of its first checkpoint, which is what keeps the
            // state at initializing here.
            EXPECT_EQ(activity->state(), State::initializing);
            gate.release();
            activity->joinUninterruptible();
            EXPECT_EQ(changes, c.expectedSignals) << c.checkpoints << " checkpoints";
            EXPECT_EQ(activity->state(), State::finished);
            EXPECT_TRUE(activeActivities().empty());
        });
    }
}

TEST(Activity, StateGoesRunningThenFinishedWithoutAFinishedSignal)
{
    runOnVirtualTime([] {
        ConnectionContainer connections;
        std::vector<State> states;
        Gate gate;
        State seenInWorker = State::initializing;
        auto activity = runActivity([&](Activity::Context& context) {
            gate.pass();
            context.checkpoint();
            seenInWorker = State::running;
        });
        // Connected while the gate still holds the worker, so the change to running cannot be
        // missed.
        recordStates(*activity, connections, states);
        gate.release();
        activity->joinUninterruptible();
        EXPECT_EQ(seenInWorker, State::running);
        // The move to finished raises no state signal. Code that needs the end has to join, or use
        // activitiesChangedSignal(), which does fire then.
        EXPECT_EQ(states, std::vector<State>{State::running});
        EXPECT_EQ(activity->state(), State::finished);
    });
}

TEST(Activity, WorkerGetsFurtherArguments)
{
    runOnVirtualTime([] {
        std::string seen;
        // Arguments after the worker are handed on to it behind the Context, in the same order.
        auto activity = runActivity(
            [&](Activity::Context& context, int kind, const std::string& path, bool flag) {
                context.title = "scan";
                seen = std::to_string(kind) + " " + path + " " + (flag ? "yes" : "no");
            },
            7, std::string("/photos"), true);
        activity->joinUninterruptible();
        EXPECT_EQ(seen, "7 /photos yes");
        // The worker made no checkpoint, so no signal announced this title, yet the accessor
        // returns it.
        EXPECT_EQ(activity->title(), "scan");
    });
}

TEST(Activity, FailingWorkerIsLoggedAndEndsNormally)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        ConnectionContainer connections;
        int changes = 0;
        connections += activitiesChangedSignal().connect([&] { ++changes; });
        auto activity = runActivity([](Activity::Context& context) {
            context.title = "Export";
            throw std::runtime_error("disk full");
        });
        // The exception does not come out of the join. It ends in the log, under the title the
        // worker had set before it threw.
        activity->joinUninterruptible();
        EXPECT_TRUE(log.contains("[error] [quillo.core.activity] Activity 'Export' failed: disk full"));
        EXPECT_TRUE(log.contains("[diag] [quillo.core.activity] Full error:"));
        EXPECT_EQ(activity->state(), State::finished);
        EXPECT_TRUE(activeActivities().empty());
        // One signal for the start and one for the end; the worker threw before any checkpoint.
        EXPECT_EQ(changes, 2);
    });
}

// One checkpoint per step: the step's edit, then which signals fired.
TEST(Activity, CheckpointPublishesOnlyWhatChanged)
{
    struct Step {
        const char* name;
        std::function<void(Activity::Context&)> edit;
        bool properties;
        bool amounts;
    };
    // The steps share one Context, so each edit is measured against what the earlier steps left,
    // and their order matters. Values are compared by content: a title or path built in another
    // way but equal to the last one publishes nothing. A new amountText alone raises the amount
    // signal, which then repeats the unchanged 3 and 10.
    const std::vector<Step> steps = {
        {"defaults publish nothing", [](Activity::Context&) {}, false, false},
        {"title", [](Activity::Context& c) { c.title = "Scanning"; }, true, false},
        {"nothing changed", [](Activity::Context&) {}, false, false},
        {"same title again", [](Activity::Context& c) { c.title = std::string("Scan") + "ning"; }, false, false},
        {"message", [](Activity::Context& c) { c.message = "folder A"; }, true, false},
        {"library path", [](Activity::Context& c) { c.libraryPath = "/photos/lib"; }, true, false},
        {"equal library path", [](Activity::Context& c) { c.libraryPath = std::filesystem::path("/photos") / "lib"; },
         false, false},
        {"amounts", [](Activity::Context& c) { c.amountDone = 3; c.totalAmount = 10; }, false, true},
        {"amount text only", [](Activity::Context& c) { c.amountText = "3 files"; }, false, true},
        {"priority is not published", [](Activity::Context& c) { c.priority = Activity::Priority::user; }, false,
         false},
        {"both", [](Activity::Context& c) { c.title = "Import"; c.amountDone = 4; }, true, true},
    };
    runOnVirtualTime([&] {
        ConnectionContainer connections;
        int properties = 0;
        std::vector<std::pair<std::int64_t, std::int64_t>> amounts;
        std::vector<std::string> failures;
        auto activity = runActivity([&](Activity::Context& context) {
            yield(); // lets the test connect first
            for (const auto& step : steps) {
                int propertiesBefore = properties;
                std::size_t amountsBefore = amounts.size();
                step.edit(context);
                // The counts are compared right after this call, without a yield, so the handlers
                // must have run before checkpoint() returns.
                EXPECT_FALSE(context.checkpoint().canceled);
                EXPECT_EQ(properties != propertiesBefore, step.properties) << step.name;
                EXPECT_EQ(amounts.size() != amountsBefore, step.amounts) << step.name;
                // The size test keeps back() from being called on an empty list. In the step
                // "both" the total is still 10 from the earlier step, so the pair is (4, 10).
                if (step.amounts && amounts.size() > amountsBefore) {
                    EXPECT_EQ(amounts.back(), std::make_pair(context.amountDone, context.totalAmount)) << step.name;
                }
            }
        });
        // These signals belong to the activity and can only be connected once runActivity() has
        // returned it. The yield at the top of the worker leaves room for that.
        connections += activity->propertiesChangeSignal().connect([&] { ++properties; });
        connections += activity->amountChangeSignal().connect(
            [&](std::int64_t done, std::int64_t total) { amounts.emplace_back(done, total); });
        activity->joinUninterruptible();
        EXPECT_EQ(activity->title(), "Import");
        EXPECT_EQ(activity->message(), "folder A");
        EXPECT_EQ(activity->amountText(), "3 files");
        EXPECT_EQ(activity->amountDone(), 4);
        EXPECT_EQ(activity->totalAmount(), 10);
        EXPECT_EQ(activity->libraryPath(), std::filesystem::path("/photos/lib"));
        // Changing the priority raised no signal, but the accessor shows the new value.
        EXPECT_EQ(activity->priority(), Activity::Priority::user);
    });
}

TEST(Activity, AfterCancelEveryCheckpointReportsItAndPublishesNothing)
{
    runOnVirtualTime([] {
        ConnectionContainer connections;
        int properties = 0;
        std::vector<State> states;
        Gate gate;
        std::vector<bool> results;
        auto activity = runActivity([&](Activity::Context& context) {
            context.title = "Sync";
            // The expected false shows that this checkpoint runs before the cancel() below, and
            // the expected zero counts show that it also comes before the connections. "Sync" and
            // the change to running are therefore not recorded, and the counts cover only what
            // follows.
            results.push_back(context.checkpoint().canceled);
            gate.pass();
            context.title = "Changed";
            context.amountDone = 5;
            results.push_back(context.checkpoint().canceled);
            results.push_back(context.checkpoint().canceled);
        });
        connections += activity->propertiesChangeSignal().connect([&] { ++properties; });
        recordStates(*activity, connections, states);
        activity->cancel();
        gate.release();
        activity->joinUninterruptible();
        EXPECT_EQ(results, (std::vector<bool>{false, true, true}));
        EXPECT_EQ(properties, 0);
        EXPECT_TRUE(states.empty());
        EXPECT_EQ(activity->title(), "Changed"); // the accessors show the fields as they are
    });
}

TEST(Activity, SuspendParksRunningActivitiesAndResumeLetsThemGoOn)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        ConnectionContainer connections;
        BusyWorker busy{"Busy"};
        Gate lateGate;
        // Held at its gate, this worker makes no checkpoint, so it is still initializing when the
        // suspension begins.
        BusyWorker late{"Late", &lateGate};
        auto a = start(busy);
        auto b = start(late);
        std::vector<State> statesA, statesB;
        recordStates(*a, connections, statesA);
        recordStates(*b, connections, statesB);
        settle();
        ASSERT_EQ(a->state(), State::running);
        ASSERT_EQ(b->state(), State::initializing);
        int changes = 0;
        // Connected after both starts and after the first checkpoint of Busy, so none of those
        // signals are counted.
        connections += activitiesChangedSignal().connect([&] { ++changes; });

        suspendAllActivities();
        EXPECT_EQ(a->state(), State::suspended);
        EXPECT_EQ(b->state(), State::initializing); // does not hold the suspension up
        EXPECT_GE(log.find("  waiting for activity Busy..."), 0);
        // Compares positions in the log: the wait must be reported before its result.
        EXPECT_GE(log.find("  -> suspended"), log.find("  waiting for activity Busy..."));
        int parkedAt = busy.checkpoints;
        settle();
        EXPECT_EQ(busy.checkpoints, parkedAt);

        // An activity that leaves its initial state during the suspension parks at once.
        lateGate.release();
        settle();
        EXPECT_EQ(b->state(), State::suspended);
        // The worker is inside its first checkpoint, which has not returned.
        EXPECT_EQ(late.checkpoints, 0);
        // The one signal comes from Late leaving its initial state. Suspending Busy raised none.
        EXPECT_EQ(changes, 1);

        resumeAllActivities();
        settle();
        EXPECT_EQ(a->state(), State::running);
        EXPECT_EQ(b->state(), State::running);
        EXPECT_GT(busy.checkpoints, parkedAt);
        EXPECT_GT(late.checkpoints, 0);
        EXPECT_FALSE(busy.lastCanceled);

        EXPECT_EQ(statesA, (std::vector<State>{State::running, State::suspending, State::suspended, State::running}));
        // Late goes from initializing straight to suspending, and running first appears after the
        // resume. Busy was running before, so its list starts with that.
        EXPECT_EQ(statesB, (std::vector<State>{State::suspending, State::suspended, State::running}));
        // Both workers would go on until cancelled, and they use locals of this test.
        stopAllActivities();
    });
}

TEST(Activity, SuspensionsDoNotNest)
{
    runOnVirtualTime([] {
        BusyWorker busy{"Busy"};
        auto a = start(busy);
        settle();
        suspendAllActivities();
        suspendAllActivities(); // returns at once, raises nothing
        EXPECT_EQ(a->state(), State::suspended);
        // One resume is enough although suspend was called twice.
        resumeAllActivities();
        settle();
        EXPECT_EQ(a->state(), State::running);
        // The spare resume is not saved up: the suspension after it still parks the worker.
        resumeAllActivities(); // unpaired: no effect
        suspendAllActivities();
        EXPECT_EQ(a->state(), State::suspended);
        resumeAllActivities();
        settle();
        EXPECT_EQ(a->state(), State::running);
        stopAllActivities();
    });
}

TEST(Activity, CancelWhileSuspendedStaysParkedUntilTheSuspensionEnds)
{
    runOnVirtualTime([] {
        BusyWorker busy{"Busy"};
        auto a = start(busy);
        settle();
        suspendAllActivities();
        int parkedAt = busy.checkpoints;
        // Cancelling does not wake a parked worker, so the suspension has to end before the join
        // below can return.
        a->cancel();
        settle();
        EXPECT_EQ(a->state(), State::suspended);
        EXPECT_EQ(busy.checkpoints, parkedAt);

        resumeAllActivities();
        a->joinUninterruptible();
        // The checkpoint that was parked is the one that returns and reports the cancel, so the
        // worker gets no further round.
        EXPECT_EQ(busy.checkpoints, parkedAt + 1);
        EXPECT_TRUE(busy.lastCanceled);
        EXPECT_EQ(a->state(), State::finished);
    });
}

// On the monotonic clock: the cancelled worker sleeps while another one keeps
// working, and virtual time stands still while any task is busy.
TEST(Activity, StopAllCancelsAndJoinsEveryActivityIncludingOnesStartedMeanwhile)
{
    runInLoop([] {
        test::LogCapture log;
        BusyWorker late{"Late"};
        // Kept here so that the state can still be read after the activity has left the active
        // list.
        std::shared_ptr<Activity> lateActivity;
        BusyWorker first{"First"};
        // Runs when First has already been cancelled, so Late is not among the activities that
        // were cancelled at the beginning. The sleep keeps First unfinished for a while, with Late
        // running beside it.
        first.onCancel = [&](Activity::Context&) {
            lateActivity = start(late);
            sleep(5ms);
        };
        BusyWorker second{"Second"};
        auto a = start(first);
        auto b = start(second);
        settle();

        stopAllActivities();
        EXPECT_TRUE(activeActivities().empty());
        ASSERT_TRUE(lateActivity);
        EXPECT_EQ(lateActivity->state(), State::finished);
        EXPECT_TRUE(first.lastCanceled);
        EXPECT_TRUE(second.lastCanceled);
        EXPECT_TRUE(late.lastCanceled);

        // Two rounds are expected. The first cancels both known activities before it waits for
        // either, and the second finds Late, cancels it and waits again. The closing line comes
        // only when nothing is left.
        const std::vector<std::string> expected = {
            "[debug] [quillo.core.activity] Cancelling activity \"First\"",
            "[debug] [quillo.core.activity] Cancelling activity \"Second\"",
            "[debug] [quillo.core.activity] Waiting for activity \"First\" to stop...",
            "[debug] [quillo.core.activity] Waiting for activity \"Second\" to stop...",
            "[debug] [quillo.core.activity] Cancelling activity \"Late\"",
            "[debug] [quillo.core.activity] Waiting for activity \"Late\" to stop...",
            "[debug] [quillo.core.activity] All activities have been stopped.",
        };
        // Each search starts one past the last hit, so the lines must come in this order but may
        // have others between them. A line that is not found leaves the position alone, and the
        // rest are still checked.
        int at = 0;
        for (const auto& line : expected) {
            int found = log.find(line, at);
            EXPECT_GE(found, at) << line;
            if (found >= 0)
                at = found + 1;
        }
    });
}

TEST(Activity, StopAllWithNothingRunningOnlyReportsTheStop)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        stopAllActivities();
        // The whole log is compared, so one extra line would fail the test.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[debug] [quillo.core.activity] All activities have been stopped."});
    });
}

} // namespace
} // namespace quillo
