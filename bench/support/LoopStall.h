#pragma once
// How long the event loop's other tasks wait for a turn: a watcher task
// yields in a loop and keeps the longest gap between two of its turns; each
// gap may also be handed to a callback with the time it began.
#include <algorithm>
#include <chrono>
#include <functional>

#include "base/drives/DriveList.h"
#include "core/runtime/Task.h"
#include "tests/support/LoopTest.h"

namespace quillo::bench {

class StallWatch {
public:
    using GapHandler = std::function<void(std::chrono::steady_clock::time_point begun, double ms)>;

    explicit StallWatch(GapHandler onGap = {})
        : m_watcher(runTask([this, onGap = std::move(onGap)] {
              for (auto previous = std::chrono::steady_clock::now(); !m_stopped;) {
                  yield();
                  const auto now = std::chrono::steady_clock::now();
                  const double gap = std::chrono::duration<double, std::milli>(now - previous).count();
                  m_longestMs = std::max(m_longestMs, gap);
                  if (onGap)
                      onGap(previous, gap);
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
