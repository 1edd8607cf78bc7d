#pragma once
// The thread a flood runs on: started once, asked to stop, then joined.
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace quillo::loadtest {

class FloodThread {
public:
    FloodThread() = default;
    ~FloodThread() { stop(); }
    FloodThread(const FloodThread&) = delete;
    FloodThread& operator=(const FloodThread&) = delete;

    // Runs "run" on the thread; a write to a socket the server closed then
    // fails instead of ending the process.
    void start(std::function<void()> run)
    {
        ::signal(SIGPIPE, SIG_IGN);
        m_thread = std::thread(std::move(run));
    }
    // Asks the run to end and waits until it has.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Whether the run is asked to end.
    bool stopping() const { return m_stop; }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

} // namespace quillo::loadtest
