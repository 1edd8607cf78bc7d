/*
 * Merges bursts of nudges into single runs, using one timer and a task per run. A nudge sets
 * m_pending and lets arm() choose a target time; timerStep() starts the run when that time has
 * come, and run() calls the action, then arms again if a nudge arrived meanwhile. suspend() and
 * shutdown() clear the schedule before they wait for the run.
 */
#include "core/runtime/DelayedAction.h"

#include <algorithm>
#include <stdexcept>

#include "core/Assert.h"

namespace quillo {

DelayedAction::DelayedAction(std::function<void()> action, Duration delay)
    : m_action(std::move(action)), m_delay(delay)
{
    QUILLO_ASSERT(m_action, "Delayed action without an action");
    QUILLO_ASSERT(delay >= Duration::zero(), "Delayed action with a negative delay");
}

std::shared_ptr<DelayedAction> delayedAction(Duration delay, std::function<void()> action)
{
    return std::shared_ptr<DelayedAction>(new DelayedAction(std::move(action), delay));
}

std::shared_ptr<DelayedAction> delayedAction(std::function<void()> action, Duration delay)
{
    return delayedAction(delay, std::move(action));
}

void DelayedAction::nudge()
{
    if (!m_action)
        return;
    m_pending = true;
    if (runInProgress())
        return; // the run re-arms when it ends
    if (m_suspended)
        return;
    arm();
}

void DelayedAction::execute()
{
    if (!m_action)
        return;
    if (m_suspended)
        throw std::runtime_error("Attempt to execute suspended task");
    // A run under way has already been counted, so joining it leaves the counter unchanged and the
    // loop goes round again: noted 4, still 4 after the join, then a fresh run makes it 5.
    std::uint64_t noted = m_execCounter;
    do {
        if (!runInProgress())
            startRun();
        Task run = m_task;
        run.join();
    } while (m_execCounter == noted);
}

void DelayedAction::shutdown()
{
    m_pending = false;
    clearSchedule();
    m_action = nullptr;
    waitForRun();
}

void DelayedAction::suspend()
{
    m_pending = false;
    // Set before the wait, so a run that ends meanwhile does not arm again.
    m_suspended = true;
    clearSchedule();
    waitForRun();
}

void DelayedAction::resume()
{
    if (!m_suspended)
        return;
    m_suspended = false;
    m_firstNudge = {};
    if (m_pending && !runInProgress())
        arm();
}

bool DelayedAction::runIsCurrentTask() const { return m_task && m_task == currentTask(); }

void DelayedAction::clearSchedule()
{
    if (m_timer)
        m_timer->stop();
    m_targetTime = {};
    m_firstNudge = {};
}

void DelayedAction::waitForRun()
{
    // Called from within the action itself, the run cannot be awaited.
    if (runInProgress() && !runIsCurrentTask())
        m_task.joinUninterruptible();
}

void DelayedAction::arm()
{
    if (!m_timer) {
        // The object owns the timer, so a strong reference here would form a cycle and keep both
        // alive.
        m_timer = std::make_unique<Timer>([weak = weak_from_this()] {
            if (auto self = weak.lock())
                self->timerStep();
        });
    }
    MonoTime now = currentTime();
    if (m_firstNudge == MonoTime{})
        m_firstNudge = now;
    // With a delay of 1 s and a maximum of 3 s, a nudge 2.5 s after the first gets min(3.5, 3) and
    // so runs at 3 s.
    MonoTime target = now + m_delay;
    if (m_maxDelay != durationMax)
        target = std::min(target, m_firstNudge + m_maxDelay);

    if (target > now) {
        m_targetTime = target;
        if (m_timer->pending())
            return; // it fires at its earlier time and re-arms for the rest
        m_timer->rearm(target - now);
        return;
    }

    m_timer->stop();
    m_targetTime = {};
    // A run re-arming at its end starts the next run itself.
    if (runInProgress() && !runIsCurrentTask())
        m_pending = true;
    else
        startRun();
}

void DelayedAction::timerStep()
{
    MonoTime now = currentTime();
    if (now < m_targetTime) {
        m_timer->rearm(m_targetTime - now);
        return;
    }
    if (runInProgress())
        m_pending = true;
    else
        startRun();
}

void DelayedAction::startRun()
{
    // The task records itself before the action can nudge: runTask only
    // returns at the run's first wait.
    runTask([self = shared_from_this()] {
        self->m_task = currentTask();
        self->run();
    });
}

void DelayedAction::run()
{
    m_pending = false;
    clearSchedule();
    // Counted even when the action is gone, since execute() loops until this changes.
    ++m_execCounter;
    if (!m_action)
        return;

    // A copy: shutdown() during the call drops m_action.
    auto action = m_action;
    action();

    if (m_pending && !m_suspended) {
        // The next series starts here: its delay and maximum delay count from the end of this run.
        clearSchedule();
        m_pending = true;
        arm();
    }
}

} // namespace quillo
