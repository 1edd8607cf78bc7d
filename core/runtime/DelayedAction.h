#pragma once
// Debounced work: nudge() whenever something changed; the action then runs
// once, in a task of its own, a delay after the latest nudge but no later than
// the maximum delay after the first nudge of the series. A nudge during a run
// makes the action run once more afterwards. Belongs to the creating thread.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/runtime/Task.h"
#include "core/runtime/Time.h"
#include "core/runtime/Timer.h"

namespace quillo {

class DelayedAction : public std::enable_shared_from_this<DelayedAction> {
public:
    DelayedAction(const DelayedAction&) = delete;
    DelayedAction& operator=(const DelayedAction&) = delete;

    // The longest time repeated nudges may postpone a run, counted from the
    // first nudge of a series. Unlimited by default.
    void maxDelay(Duration duration) { m_maxDelay = duration; }

    // Requests a run.
    void nudge();
    // Whether a run is requested and the action is not suspended.
    bool pending() const { return m_pending && !m_suspended; }
    // Runs the action now and waits for that run; a run already under way is
    // awaited and followed by a fresh one. Throws while suspended.
    void execute();
    // Drops a requested run and the action, and waits for a run under way;
    // every later call does nothing.
    void shutdown();
    // Drops a requested run and waits for a run under way; nudges are only
    // recorded until resume().
    void suspend();
    void resume();

private:
    friend std::shared_ptr<DelayedAction> delayedAction(Duration delay, std::function<void()> action);

    DelayedAction(std::function<void()> action, Duration delay);

    bool runInProgress() const { return m_task.running(); }
    bool runIsCurrentTask() const;
    void clearSchedule();
    void waitForRun();
    void arm();
    void timerStep();
    void startRun();
    void run();

    std::function<void()> m_action;
    Duration m_delay;
    Duration m_maxDelay = durationMax;
    std::unique_ptr<Timer> m_timer;
    bool m_pending = false;
    bool m_suspended = false;
    Task m_task;
    MonoTime m_firstNudge{};
    MonoTime m_targetTime{};
    std::uint64_t m_execCounter = 0;
};

std::shared_ptr<DelayedAction> delayedAction(Duration delay, std::function<void()> action);
std::shared_ptr<DelayedAction> delayedAction(std::function<void()> action, Duration delay = std::chrono::seconds(1));

} // namespace quillo
