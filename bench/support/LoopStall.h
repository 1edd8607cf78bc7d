#pragma once
// How long the event loop's other tasks wait for a turn: a watcher task
// yields in a loop and keeps the longest gap between two of its turns.
#include <algorithm>
#include <chrono>

#include "base/drives/DriveList.h"
#include "core/runtime/Task.h"
#include "tests/support/LoopTest.h"

namespace quillo::bench {

class StallWatch {
public:
    StallWatch()
        : m_watcher(runTask([this] {
              for (auto previous = std::chrono::steady_clock::now(); !m_stopped;) {
                  yield();
                  const auto now = std::chrono::steady_clock::now();
                  m_longestMs = std::max(m_longestMs, std::chrono::duration<double, std::milli>(now - previous).count());
                  previous = now;
              }
          }))
    {
    }
    ~StallWatch() { stop(); }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    double longestMs() const { return m_longestMs; }
    void reset() { m_longestMs = 0; }
    void stop()
    {
        if (!m_stopped) {
            m_stopped = true;
            m_watcher.join();
        }
    }

private:
    bool m_stopped = false;
    double m_longestMs = 0;
    Task m_watcher;
};

// Runs the body as a task of a new loop beside a stall watch; the longest
// wait in milliseconds.
template <class F>
double longestStallMs(F&& body)
{
    double longest = 0;
    test::runInLoop([&] {
        StallWatch watch;
        body();
        watch.stop();
        longest = watch.longestMs();
        shutdownDriveWatcher(); // volume URLs start it
    });
    return longest;
}

} // namespace quillo::bench
