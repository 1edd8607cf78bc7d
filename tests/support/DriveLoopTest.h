#pragma once
// Runs a test body that touches volume URLs or the drive list in a fresh
// event loop; the drive watcher stops before the loop ends.
#include <functional>

#include "base/drives/DriveList.h"
#include "tests/support/LoopTest.h"

namespace quillo::test {

inline void runInLoopWithDrives(const std::function<void()>& body)
{
    runInLoop([&] {
        struct WatcherStop {
            ~WatcherStop() { shutdownDriveWatcher(); }
        } stop;
        body();
    });
}

} // namespace quillo::test
