/*
 * Drives one thread's work from a single Asio context: posted functions, signals and the draining
 * of runnable tasks all become handlers there. run() and runOne() take these one at a time; on
 * virtual time they go through runOneOnVirtualTime(), which fires timers from a map and moves the
 * clock itself. The constructor makes the loop current for its thread and the destructor restores
 * the previous one, so nested loops must end in reverse order. Other threads post through
 * LoopLife, which the destructor ends first.
 */
#include "core/runtime/EventLoop.h"

#include <algorithm>
#include <functional>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/Assert.h"
#include "core/runtime/LoopLife.h"
#include "core/runtime/TaskImpl.h"

namespace quillo {
namespace detail {
struct SignalWatch {
    explicit SignalWatch(boost::asio::io_context& context) : signals(context) {}
    boost::asio::signal_set signals;
};
} // namespace detail

namespace {
thread_local EventLoop* t_currentLoop = nullptr;
std::size_t threadIdHash() { return std::hash<std::thread::id>()(std::this_thread::get_id()); }
} // namespace

EventLoop::EventLoop()
    : m_context(1), m_work(boost::asio::make_work_guard(m_context)), m_threadId(threadIdHash()), m_previous(t_currentLoop)
{
    t_currentLoop = this;
    m_life = std::make_shared<detail::LoopLife>(*this);
}

EventLoop::EventLoop(VirtualTime time) : EventLoop()
{
    m_virtual = std::make_unique<VirtualClock>();
    m_virtual->now = time.start;
}

EventLoop::~EventLoop()
{
    m_life->end();
    m_signals.reset();
    // Tasks still waiting now are never resumed; their stacks are leaked
    // rather than unwound against objects that are already gone.
    m_ready.clear();
    t_currentLoop = m_previous;
}

EventLoop* EventLoop::current() { return t_currentLoop; }

namespace detail {

// The mutex is held across the post, so end() cannot return, and the loop cannot go on being
// destroyed, while a post is using it.
bool LoopLife::post(std::function<void()> function)
{
    std::lock_guard lock(m_mutex);
    if (!m_loop)
        return false;
    m_loop->post(std::move(function));
    return true;
}

void LoopLife::end()
{
    std::lock_guard lock(m_mutex);
    m_loop = nullptr;
}

} // namespace detail

MonoTime currentTime()
{
    if (EventLoop* loop = t_currentLoop)
        return loop->now();
    return MonoClock::now();
}

VirtualTimeHold::VirtualTimeHold()
{
    EventLoop* loop = t_currentLoop;
    if (loop && loop->onVirtualTime()) {
        m_loop = loop;
        m_loop->holdVirtualTime();
    }
}

VirtualTimeHold::~VirtualTimeHold()
{
    if (m_loop)
        m_loop->releaseVirtualTime();
}

bool EventLoop::isOwnThread() const { return t_currentLoop == this && m_threadId == threadIdHash(); }

void EventLoop::run()
{
    QUILLO_ASSERT(isOwnThread(), "Event loop run from a foreign thread");
    QUILLO_ASSERT(!inTask(), "Event loop run from inside a task");
    // An exit() posted earlier but not yet handled still counts, because its handler sets the flag
    // after this reset.
    m_exitRequested = false;
    while (!m_exitRequested) {
        if (m_virtual)
            runOneOnVirtualTime(std::nullopt);
        else
            m_context.run_one();
    }
}

void EventLoop::exit()
{
    // Set from a handler rather than directly: this wakes a loop blocked in run_one() and keeps
    // the flag on the loop's own thread.
    boost::asio::post(m_context, [this] { m_exitRequested = true; });
}

void EventLoop::exitOnSignals(std::initializer_list<int> signals)
{
    m_signals = std::make_unique<detail::SignalWatch>(m_context);
    for (int signal : signals)
        m_signals->signals.add(signal);
    m_signals->signals.async_wait([this](const boost::system::error_code& error, int) {
        if (!error)
            m_exitRequested = true;
    });
}

void EventLoop::post(std::function<void()> function) { boost::asio::post(m_context, std::move(function)); }

bool EventLoop::runOne(std::optional<MonoTime> deadline)
{
    if (m_virtual)
        return runOneOnVirtualTime(deadline);
    if (deadline)
        return m_context.run_one_until(*deadline) > 0;
    m_context.run_one();
    return true;
}

bool EventLoop::runOneOnVirtualTime(std::optional<MonoTime> deadline)
{
    if (m_context.poll_one() > 0)
        return true;
    if (m_virtualHolds == 0) {
        auto& timers = m_virtual->timers;
        if (!timers.empty() && (!deadline || timers.begin()->first.first <= *deadline)) {
            auto first = timers.begin();
            // max() keeps the clock from going back for a timer that is already overdue: at 10 s,
            // a timer due at 8 s fires at 10 s.
            m_virtual->now = std::max(m_virtual->now, first->first.first);
            // Taken out of the map before the call, since the handler may add or remove timers
            // itself.
            auto handler = std::move(first->second);
            timers.erase(first);
            handler();
            return true;
        }
        if (deadline) {
            m_virtual->now = std::max(m_virtual->now, *deadline);
            return false;
        }
    }
    // Only another thread can bring work now.
    m_context.run_one();
    return true;
}

EventLoop::VirtualTimerKey EventLoop::addVirtualTimer(MonoTime due, std::function<void()> handler)
{
    QUILLO_ASSERT(m_virtual, "Virtual timer on a loop with the monotonic clock");
    // The counter makes keys unique, so timers with the same due time fire in the order they were
    // added.
    VirtualTimerKey key{due, m_virtual->nextTimer++};
    m_virtual->timers.emplace(key, std::move(handler));
    return key;
}

void EventLoop::removeVirtualTimer(const VirtualTimerKey& key) { m_virtual->timers.erase(key); }

void EventLoop::makeReady(std::shared_ptr<detail::TaskImpl> task)
{
    m_ready.push_back(std::move(task));
    if (!m_drainPosted) {
        m_drainPosted = true;
        boost::asio::post(m_context, [this] { drainReadyQueue(); });
    }
}

void EventLoop::drainReadyQueue()
{
    // Cleared before the tasks run, so a task made ready during the drain posts another one, and
    // the check after the loop does not post twice.
    m_drainPosted = false;
    // Bounded so that I/O handlers get their turn between rounds.
    for (int round = 0; round < 256 && !m_ready.empty(); ++round) {
        auto task = std::move(m_ready.front());
        m_ready.pop_front();
        task->resume();
    }
    if (!m_ready.empty() && !m_drainPosted) {
        m_drainPosted = true;
        boost::asio::post(m_context, [this] { drainReadyQueue(); });
    }
}

} // namespace quillo
