#pragma once
// The drive list of the calling thread, refreshed every 2 seconds by a
// polling task; handlers are called when it changes.
#include <functional>
#include <vector>

#include "base/drives/DriveEnumeration.h"
#include "core/signal/Signal.h"

namespace quillo {

// The current list; the first call on a thread makes it and starts polling.
const std::vector<DriveInfo>& getDrives();
void enumerateDrives(const std::function<void(const DriveInfo&)>& callback);
DriveInfo getDriveForPath(const std::filesystem::path& path);

// Disconnecting the returned connection unregisters the handler; polling goes on.
Connection registerDriveEventHandler(std::function<void()> handler);

// Stops the polling task of this thread (before its event loop goes away).
void shutdownDriveWatcher();

// Where this thread's list comes from; tests point it at recorded outputs.
// Must be set before the first use on the thread.
void setDriveSources(DriveSources sources);

// One polling pass now: enumerate, fill in ids, store and notify on a change.
void refreshDrivesNow();

} // namespace quillo
