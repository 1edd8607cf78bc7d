#pragma once
// Debounces requests for library work: requests of one kind for one library
// merge into one pending task, due a delay after the last request but no
// later than a timeout after the first. Due tasks run one at a time, each as
// an activity, in passes that visit the kinds in their numeric order.
// Suspensions nest; a suspension interrupts the running task and requests it
// again on the matching resume. Event-loop thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>
#include "core/activity/Activity.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "librarystorage/registry/LibraryTask.h"
#include "librarystorage/registry/SchedulerClock.h"

namespace quillo::registry {

class LibraryTaskScheduler {
public:
    // The work of one task; "manual" is yes for a synchronous execute().
    using Callback = std::function<void(LibraryTaskKind kind, const std::filesystem::path& library,
                                        Activity::Context& context, bool manual)>;

    explicit LibraryTaskScheduler(Callback callback, std::shared_ptr<SchedulerClock> clock = loopSchedulerClock());
    virtual ~LibraryTaskScheduler();
    LibraryTaskScheduler(const LibraryTaskScheduler&) = delete;
    LibraryTaskScheduler& operator=(const LibraryTaskScheduler&) = delete;

    virtual void schedule(LibraryTaskKind kind, const std::filesystem::path& library, Duration delay, Duration timeout);
    // Runs a task now and waits for it; a pending twin is dropped. Never call
    // it from a task the scheduler runs.
    virtual void execute(LibraryTaskKind kind, const std::filesystem::path& library);
    virtual void shutdown();
    virtual void suspend();
    virtual void resume();

    bool isShutDown() const { return m_shutdown; }
    // Whether the calling task is the one running a task's work right now.
    bool runsCurrentTask() const;
    int suspendCount() const { return m_suspendCounter; }
    const std::vector<LibraryTask>& pendingTasks() const { return m_activeTasks; }

private:
    struct RunningTask {
        LibraryTaskKind kind = LibraryTaskKind::updateKeywords;
        std::filesystem::path library;
        bool set = false;
    };

    void onTimer();
    void startPass();
    void process();
    void process(LibraryTaskKind kind, const std::filesystem::path& library, bool manual);
    void rearmTimer(MonoTime now);
    void waitForPass();
    void refuseAfterShutdown() const;

    std::shared_ptr<SchedulerClock> m_clock;
    std::unique_ptr<SchedulerTimer> m_timer;
    Task m_task;
    bool m_passRunning = false;
    ManualEvent m_passEnded;
    Callback m_callback;
    std::vector<LibraryTask> m_activeTasks;
    std::shared_ptr<Activity> m_currentActivity;
    RunningTask m_currentActivityTask;
    Task m_callbackTask;
    RunningTask m_resumeTask;
    bool m_shutdown = false;
    int m_suspendCounter = 0;
};

} // namespace quillo::registry
