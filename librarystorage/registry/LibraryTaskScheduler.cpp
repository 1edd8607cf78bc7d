/*
 * Collects requests for library work in a pending list and runs the due ones from a timer.
 * schedule() merges a request into the list and arms the timer, onTimer() starts a pass in its own
 * task, and the pass takes tasks off the list and waits for each one's activity. The suspend
 * counter and the shutdown flag are tested before each step of a pass, which is how suspend(),
 * execute() and shutdown() bring it to a stop. Except for shutdown() itself, the public calls that
 * change the schedule assert that it has not been shut down.
 */
#include "librarystorage/registry/LibraryTaskScheduler.h"

#include <algorithm>

#include "core/Assert.h"
#include "core/log/Log.h"

namespace quillo::registry {

namespace {
constexpr LogChannel logger("bramo.library.locallibraryregistry");
constexpr const char* shutDownMessage = "LibraryTaskScheduler already shut down!";
} // namespace

LibraryTaskScheduler::LibraryTaskScheduler(Callback callback, std::shared_ptr<SchedulerClock> clock)
    : m_clock(std::move(clock)), m_callback(std::move(callback))
{
    m_timer = m_clock->makeTimer([this] { onTimer(); });
}

LibraryTaskScheduler::~LibraryTaskScheduler()
{
    m_timer->stop();
    if (m_currentActivity)
        m_currentActivity->cancel();
}

void LibraryTaskScheduler::refuseAfterShutdown() const { QUILLO_ASSERT(!m_shutdown, shutDownMessage); }

void LibraryTaskScheduler::schedule(LibraryTaskKind kind, const std::filesystem::path& library, Duration delay,
                                    Duration timeout)
{
    refuseAfterShutdown();
    MonoTime now = m_clock->now();
    auto found = std::find_if(m_activeTasks.begin(), m_activeTasks.end(),
                              [&](const LibraryTask& task) { return task.kind == kind && task.library == library; });
    // A merge keeps the shorter delay and timeout and leaves initialNudgeTime alone. A request at
    // 0 s with delay 10 and timeout 60, repeated at 4 s with delay 2 and timeout 100, is due at
    // min(4 + 2, 0 + 60) = 6 s.
    if (found != m_activeTasks.end()) {
        found->delay = std::min(found->delay, delay);
        found->timeout = std::min(found->timeout, timeout);
        found->nudgeTime = now;
    } else {
        m_activeTasks.push_back(LibraryTask{kind, library, delay, timeout, now, now});
    }
    rearmTimer(now);
}

void LibraryTaskScheduler::rearmTimer(MonoTime now)
{
    if (m_activeTasks.empty() || m_shutdown || m_suspendCounter > 0)
        return;
    MonoTime earliest = MonoTime::max();
    for (const LibraryTask& task : m_activeTasks)
        earliest = std::min(earliest, task.triggerTime());
    // An overdue task gives a wait of zero, not a negative one.
    m_timer->rearm(earliest > now ? earliest - now : Duration::zero());
}

void LibraryTaskScheduler::onTimer()
{
    // A timer that fires during a pass is ignored, since the pass arms it again at its end.
    if (m_passRunning || m_suspendCounter > 0 || m_shutdown)
        return;
    startPass();
}

void LibraryTaskScheduler::startPass()
{
    {
        // Recorded before any other task can look at it.
        YieldLock noSwitch;
        m_passRunning = true;
    }
    m_task = runTask([this] {
        process();
        m_passRunning = false;
        m_passEnded.emit();
    });
}

void LibraryTaskScheduler::waitForPass()
{
    // The count is read before the flag is tested, so an end emitted in between is not slept
    // through.
    std::uint64_t reference = m_passEnded.emitCount();
    while (m_passRunning)
        reference = m_passEnded.waitFor(durationMax, reference, false);
}

void LibraryTaskScheduler::process()
{
    // Sorting puts the earliest due task first, so the search below finds the most urgent one of
    // each kind.
    std::stable_sort(m_activeTasks.begin(), m_activeTasks.end(),
                     [](const LibraryTask& a, const LibraryTask& b) { return a.triggerTime() < b.triggerTime(); });
    for (std::uint32_t k = 0; k < libraryTaskKindCount; ++k) {
        if (m_shutdown || m_suspendCounter > 0)
            return;
        auto kind = static_cast<LibraryTaskKind>(k);
        MonoTime now = m_clock->now();
        auto due = std::find_if(m_activeTasks.begin(), m_activeTasks.end(), [&](const LibraryTask& task) {
            return task.kind == kind && task.triggerTime() <= now;
        });
        // A pass runs at most one task of each kind. If two scans are due, the second stays
        // pending, and the rearming at the end starts another pass for it without delay.
        if (due == m_activeTasks.end())
            continue;
        // The path is copied and the entry erased before the work starts, because a request made
        // while it runs must become a new pending task instead of merging into this one.
        std::filesystem::path library = due->library;
        m_activeTasks.erase(due);
        process(kind, library, false);
    }
    rearmTimer(m_clock->now());
}

void LibraryTaskScheduler::process(LibraryTaskKind kind, const std::filesystem::path& library, bool manual)
{
    QUILLO_ASSERT(!m_currentActivity || m_currentActivity->state() == Activity::State::finished,
                  "A library task is still running");
    auto activity = runActivity([this, kind, library, manual](Activity::Context& context) {
        context.libraryPath = library;
        m_currentActivityTask = RunningTask{kind, library, true};
        // Remembering the task that runs the callback lets runsCurrentTask() tell a call from
        // inside the work from one made by another task meanwhile.
        m_callbackTask = currentTask();
        try {
            m_callback(kind, library, context, manual);
        } catch (...) {
            m_currentActivityTask = RunningTask{};
            m_callbackTask = Task{};
            throw;
        }
        m_currentActivityTask = RunningTask{};
        m_callbackTask = Task{};
    });
    m_currentActivity = activity;
    activity->joinUninterruptible();
    // Others may run during the join, so the member is cleared only if it still holds this
    // activity.
    if (m_currentActivity == activity)
        m_currentActivity.reset();
}

bool LibraryTaskScheduler::runsCurrentTask() const
{
    return m_currentActivityTask.set && m_callbackTask == currentTask();
}

void LibraryTaskScheduler::execute(LibraryTaskKind kind, const std::filesystem::path& library)
{
    refuseAfterShutdown();
    // Suspending first interrupts the background work and waits for its pass, so the timer cannot
    // start anything beside the synchronous run.
    suspend();
    logger.debug("Executing library task {} for {} synchronously...", libraryTaskKindName(kind), library.string());
    if (m_currentActivity)
        m_currentActivity->joinUninterruptible();
    QUILLO_ASSERT(!m_currentActivity || m_currentActivity->state() == Activity::State::finished,
                  "A library task still runs during a synchronous execution");
    auto twin = std::find_if(m_activeTasks.begin(), m_activeTasks.end(),
                             [&](const LibraryTask& task) { return task.kind == kind && task.library == library; });
    if (twin != m_activeTasks.end())
        m_activeTasks.erase(twin);
    process(kind, library, true);
    logger.debug("Execution of library task {} for {} finished.", libraryTaskKindName(kind), library.string());
    resume();
}

void LibraryTaskScheduler::suspend()
{
    refuseAfterShutdown();
    // Only the outermost suspension stops the work; inner ones just count.
    if (m_suspendCounter++ > 0)
        return;
    m_timer->stop();
    if (m_currentActivity && m_currentActivity->state() != Activity::State::finished) {
        logger.diagnostic("Canceling current organization task");
        // The running task is copied before the cancel, because the activity clears
        // m_currentActivityTask when its callback ends.
        if (m_currentActivityTask.set)
            m_resumeTask = m_currentActivityTask;
        std::shared_ptr<Activity> activity = m_currentActivity;
        activity->cancel();
        activity->joinUninterruptible();
    }
    logger.diagnostic("Suspending library tasks...");
    waitForPass();
    logger.diagnostic("Library tasks suspended");
}

void LibraryTaskScheduler::resume()
{
    refuseAfterShutdown();
    QUILLO_ASSERT(m_suspendCounter > 0, "Resuming library tasks when not suspended");
    if (--m_suspendCounter > 0)
        return;
    logger.diagnostic("Resuming library tasks");
    if (m_resumeTask.set) {
        RunningTask task = std::move(m_resumeTask);
        // Moving leaves the "set" flag as it was, so it is cleared here; otherwise the next resume
        // would request the task again.
        m_resumeTask = RunningTask{};
        // With zero delay and timeout the interrupted task is due at once, and the pass started
        // below can pick it up.
        schedule(task.kind, task.library, Duration::zero(), Duration::zero());
    }
    if (!m_passRunning)
        startPass();
}

void LibraryTaskScheduler::shutdown()
{
    // Set before waiting, so the pass stops at its next kind and the timer is not armed again.
    m_shutdown = true;
    m_timer->stop();
    if (m_currentActivity && m_currentActivity->state() != Activity::State::finished) {
        logger.diagnostic("Canceling current library task");
        m_currentActivity->cancel();
    }
    logger.diagnostic("Shutting down library tasks...");
    waitForPass();
    logger.diagnostic("Library tasks shut down");
}

} // namespace quillo::registry
