#pragma once
// Named, long-running background work of the event-loop thread: listed with its
// title, message and progress, cancellable and suspendable. A worker is only
// ever stopped or parked inside Activity::Context::checkpoint().
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "core/signal/Signal.h"

namespace quillo {

struct CheckpointResult {
    bool canceled = false;
};

class Activity : public std::enable_shared_from_this<Activity> {
public:
    enum class State : std::int32_t { initializing = 0, running = 1, suspending = 2, suspended = 3, finished = 4 };
    enum class Priority : std::int32_t { idle = 0, user = 1 };

    // The worker's side. The worker writes the public fields freely;
    // checkpoint() publishes what changed since the last checkpoint.
    class Context {
    public:
        explicit Context(Activity& activity) : m_activity(activity) {}
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;

        // Call at least once per unit of work. Parks the task while a
        // suspension is in force; reports whether the activity was cancelled.
        CheckpointResult checkpoint();

        Priority priority = Priority::idle;
        std::string title;
        std::string message;
        std::string amountText;
        std::filesystem::path libraryPath;
        std::int64_t amountDone = 0;
        std::int64_t totalAmount = 0;

    private:
        friend class Activity;

        void setState(State state);
        void publishProperties();
        void publishAmounts();
        void parkWhileSuspended();

        Activity& m_activity;
        State m_state = State::initializing;
        ManualEvent m_evt;
        Signal<State> m_stateChangeSignal;
        Signal<std::int64_t, std::int64_t> m_amountChangeSignal;
        Signal<> m_propertiesChangeSignal;
        std::int64_t m_prevAmount = 0;
        std::int64_t m_prevTotal = 0;
        std::string m_prevTitle;
        std::string m_prevMessage;
        std::string m_prevAmountText;
        std::filesystem::path m_prevLibraryPath;
        bool m_cancel = false;
    };

    Activity();
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    const std::string& title() const { return m_context.title; }
    const std::string& message() const { return m_context.message; }
    const std::string& amountText() const { return m_context.amountText; }
    std::int64_t amountDone() const { return m_context.amountDone; }
    std::int64_t totalAmount() const { return m_context.totalAmount; }
    const std::filesystem::path& libraryPath() const { return m_context.libraryPath; }
    Priority priority() const { return m_context.priority; }
    State state() const { return m_context.m_state; }
    std::chrono::system_clock::time_point startTime() const { return m_startTime; }

    Signal<State>& stateChangeSignal() { return m_context.m_stateChangeSignal; }
    Signal<std::int64_t, std::int64_t>& amountChangeSignal() { return m_context.m_amountChangeSignal; }
    Signal<>& propertiesChangeSignal() { return m_context.m_propertiesChangeSignal; }

    // Makes every later checkpoint report cancellation; a parked activity is
    // resumed unless a suspension is in force.
    void cancel();
    // Waits until the worker has returned; resumes a parked activity first
    // unless a suspension is in force.
    void joinUninterruptible();

private:
    template <class Worker, class... Args>
    friend std::shared_ptr<Activity> runActivity(Worker worker, Args... args);
    friend void suspendAllActivities();
    friend void resumeAllActivities();

    static std::shared_ptr<Activity> start(std::function<void(Context&)> worker);
    static void runWorker(const std::shared_ptr<Activity>& activity, const std::function<void(Context&)>& worker);
    // Runs the resume step in a task of its own.
    static void startResume(const std::shared_ptr<Activity>& activity);
    void resumeStep();
    void resumeUnlessSuspensionInForce();
    // A running activity is asked to park at its next checkpoint.
    void requestSuspension();

    Context m_context;
    Task m_task;
    std::chrono::system_clock::time_point m_startTime;
};

// Starts an activity on the calling thread: the worker runs in a task of its
// own with the context, followed by the further arguments. A worker that fails
// is logged and ends the activity like a normal return.
template <class Worker, class... Args>
std::shared_ptr<Activity> runActivity(Worker worker, Args... args)
{
    return Activity::start([worker = std::move(worker), args = std::make_tuple(std::move(args)...)](
                             Activity::Context& context) mutable {
        std::apply([&](auto&... unpacked) { std::invoke(worker, context, unpacked...); }, args);
    });
}

// The running activities of this thread, in creation order.
std::vector<std::shared_ptr<Activity>> activeActivities();
// Fires when an activity starts, leaves its initial state and ends.
Signal<>& activitiesChangedSignal();

// Cancels every activity and waits until all have ended, including those
// started meanwhile.
void stopAllActivities();
// Parks every activity at its next checkpoint and waits until the running
// ones are parked. Does not nest.
void suspendAllActivities();
// Ends the suspension started by suspendAllActivities().
void resumeAllActivities();

} // namespace quillo
