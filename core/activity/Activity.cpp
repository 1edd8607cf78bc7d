/*
 * Runs workers as tasks and steers them through a state that they act on at their checkpoints.
 * Starting an activity puts it on a per-thread list, and runWorker takes it off when the worker
 * ends. Suspending marks running activities, which then park themselves on their event; a separate
 * resume task sets them running and wakes them. Cancelling only sets a flag, so a worker has to
 * keep calling checkpoint() and return once it reports cancellation.
 */
#include "core/activity/Activity.h"

#include <algorithm>

#include <boost/context/detail/exception.hpp>

#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.core.activity");
constexpr Duration suspensionPollInterval = std::chrono::milliseconds(50);

// Activities belong to the thread that started them; its tasks share this
// state without locks.
struct ThreadActivities {
    std::vector<std::shared_ptr<Activity>> active;
    // Stays at 0 or 1, because suspendAllActivities() returns early while it is above 0.
    std::int32_t suspensionCounter = 0;
    // May hold an activity twice: suspendAllActivities() adds one that is still initializing, and
    // its first checkpoint adds it again. The second resume step then finds it running and does
    // nothing.
    std::vector<std::shared_ptr<Activity>> suspended;
    Signal<> activitiesChanged;
};

ThreadActivities& threadActivities()
{
    thread_local ThreadActivities state;
    return state;
}

bool suspensionInForce() { return threadActivities().suspensionCounter > 0; }

} // namespace

// --- Context -----------------------------------------------------------------

void Activity::Context::setState(State state)
{
    m_state = state;
    m_stateChangeSignal.emit(state);
}

void Activity::Context::publishProperties()
{
    if (title == m_prevTitle && message == m_prevMessage && libraryPath == m_prevLibraryPath)
        return;
    m_prevTitle = title;
    m_prevMessage = message;
    m_prevLibraryPath = libraryPath;
    m_propertiesChangeSignal.emit();
}

void Activity::Context::publishAmounts()
{
    if (amountDone == m_prevAmount && totalAmount == m_prevTotal && amountText == m_prevAmountText)
        return;
    m_prevAmount = amountDone;
    m_prevTotal = totalAmount;
    m_prevAmountText = amountText;
    m_amountChangeSignal.emit(amountDone, totalAmount);
}

void Activity::Context::parkWhileSuspended()
{
    m_state = State::suspended;
    m_evt.emit();
    m_stateChangeSignal.emit(State::suspended);
    // Every move away from "suspended" is followed by an emit of m_evt.
    std::uint64_t seen = m_evt.emitCount();
    // The state is tested after each wake, because the event alone does not say that the activity
    // may go on.
    while (m_state == State::suspended)
        seen = m_evt.waitFor(durationMax, seen, false);
}

CheckpointResult Activity::Context::checkpoint()
{
    // Cancellation comes before a pending suspension, so a cancelled worker can return instead of
    // parking.
    if (m_cancel)
        return {true};

    // The first checkpoint ends the initial state. If a suspension is in force, the activity
    // enters itself for resuming and parks further down in this same call.
    if (m_state == State::initializing) {
        auto& thread = threadActivities();
        if (suspensionInForce()) {
            thread.suspended.push_back(m_activity.shared_from_this());
            setState(State::suspending);
        } else {
            setState(State::running);
        }
        thread.activitiesChanged.emit();
    }

    publishProperties();
    publishAmounts();

    if (m_state != State::suspending)
        return {false};
    parkWhileSuspended();
    // The flag is read again because cancel() may have been called while the task was parked.
    return {m_cancel};
}

// --- Activity ----------------------------------------------------------------

Activity::Activity() : m_context(*this), m_startTime(std::chrono::system_clock::now()) {}

std::shared_ptr<Activity> Activity::start(std::function<void(Context&)> worker)
{
    auto activity = std::make_shared<Activity>();
    auto& thread = threadActivities();
    // Listed before the task is created, so runWorker finds the entry to remove however soon the
    // worker ends.
    thread.active.push_back(activity);
    activity->m_task = runTask([activity, worker = std::move(worker)] { runWorker(activity, worker); });
    thread.activitiesChanged.emit();
    return activity;
}

void Activity::runWorker(const std::shared_ptr<Activity>& activity, const std::function<void(Context&)>& worker)
{
    Context& context = activity->m_context;
    try {
        worker(context);
    } catch (const boost::context::detail::forced_unwind&) {
        throw;
    } catch (...) {
        logger.failure(LogLevel::error, "Activity '" + context.title + "' failed", std::current_exception());
    }

    // Set directly, so stateChangeSignal does not fire for the end; activitiesChanged reports it
    // instead.
    context.m_state = State::finished;
    context.m_evt.emit();

    auto& thread = threadActivities();
    auto it = std::find(thread.active.begin(), thread.active.end(), activity);
    if (it != thread.active.end()) {
        thread.active.erase(it);
        thread.activitiesChanged.emit();
    }
}

void Activity::startResume(const std::shared_ptr<Activity>& activity)
{
    runTask([activity] { activity->resumeStep(); });
}

void Activity::resumeStep()
{
    // The step runs in a task of its own, so the activity may have finished or been resumed by the
    // time it gets here.
    if (m_context.m_state == State::finished || m_context.m_state == State::running)
        return;
    m_context.setState(State::running);
    m_context.m_evt.emit();
}

void Activity::resumeUnlessSuspensionInForce()
{
    if (m_context.m_state == State::suspended && !suspensionInForce())
        startResume(shared_from_this());
}

void Activity::requestSuspension()
{
    // An activity that is still initializing is left alone; its first checkpoint sees the counter
    // and parks it.
    if (m_context.m_state == State::running)
        m_context.setState(State::suspending);
}

void Activity::cancel()
{
    m_context.m_cancel = true;
    // While a suspension is in force a parked activity stays parked and learns of the cancellation
    // after resumeAllActivities().
    resumeUnlessSuspensionInForce();
}

void Activity::joinUninterruptible()
{
    resumeUnlessSuspensionInForce();
    m_task.joinUninterruptible();
}

// --- Thread-wide operations --------------------------------------------------

std::vector<std::shared_ptr<Activity>> activeActivities() { return threadActivities().active; }

Signal<>& activitiesChangedSignal() { return threadActivities().activitiesChanged; }

void stopAllActivities()
{
    auto& thread = threadActivities();
    while (!thread.active.empty()) {
        // Joining lets other tasks run, which may start or end activities.
        auto listed = thread.active;
        // All are cancelled before the first join, so they wind down side by side. The outer loop
        // then catches activities started during the joins.
        for (auto& activity : listed) {
            logger.debug("Cancelling activity \"{}\"", activity->title());
            activity->cancel();
        }
        for (auto& activity : listed) {
            logger.debug("Waiting for activity \"{}\" to stop...", activity->title());
            activity->joinUninterruptible();
        }
    }
    logger.debug("All activities have been stopped.");
}

void suspendAllActivities()
{
    auto& thread = threadActivities();
    if (thread.suspensionCounter > 0)
        return;
    // Raised before the list is walked, so activities making their first checkpoint from now on
    // park as well.
    ++thread.suspensionCounter;

    auto listed = thread.active;
    for (auto& activity : listed) {
        if (activity->state() == Activity::State::suspended)
            continue;
        thread.suspended.push_back(activity);
        activity->requestSuspension();
    }

    listed = thread.active;
    for (auto& activity : listed) {
        if (activity->state() == Activity::State::suspended)
            continue;
        logger.diagnostic("  waiting for activity {}...", activity->title());
        // Ends when the activity parks, but also when it finishes or is resumed without having
        // parked.
        while (activity->state() == Activity::State::suspending)
            sleepUninterruptible(suspensionPollInterval);
        logger.diagnostic("  -> suspended");
    }
}

void resumeAllActivities()
{
    auto& thread = threadActivities();
    // Without a suspension in force there is nothing to end; going below zero
    // would make the next suspension ineffective.
    if (thread.suspensionCounter <= 0)
        return;
    if (--thread.suspensionCounter > 0)
        return;
    // Takes the list over whole, so that entries made by a later suspension are kept apart from
    // those being resumed here.
    auto suspended = std::move(thread.suspended);
    thread.suspended.clear();
    for (auto& activity : suspended) {
        auto state = activity->state();
        if (state == Activity::State::suspending || state == Activity::State::suspended)
            Activity::startResume(activity);
    }
}

} // namespace quillo
