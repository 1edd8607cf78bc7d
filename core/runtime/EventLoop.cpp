#include "core/runtime/EventLoop.h"

#include <functional>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "core/Assert.h"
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
}

EventLoop::~EventLoop()
{
    m_signals.reset();
    // Tasks still waiting now are never resumed; their stacks are leaked
    // rather than unwound against objects that are already gone.
    m_ready.clear();
    t_currentLoop = m_previous;
}

EventLoop* EventLoop::current() { return t_currentLoop; }

bool EventLoop::isOwnThread() const { return t_currentLoop == this && m_threadId == threadIdHash(); }

void EventLoop::run()
{
    QUILLO_ASSERT(isOwnThread(), "Event loop run from a foreign thread");
    QUILLO_ASSERT(!inTask(), "Event loop run from inside a task");
    m_exitRequested = false;
    while (!m_exitRequested)
        m_context.run_one();
}

void EventLoop::exit()
{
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
    if (deadline)
        return m_context.run_one_until(*deadline) > 0;
    m_context.run_one();
    return true;
}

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
