#include "base/drives/DriveList.h"

#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

constexpr LogChannel logger("nurvel.io.drives");
constexpr auto pollInterval = 2s;

struct DriveState {
    std::vector<DriveInfo> drives;
    Signal<> changed;
    Task pollTask;
    UnsavedVolumeIDs unsavedIDs;
    std::optional<DriveSources> sources;
    bool listMade = false;
    // Passes overlap (the polling task and refreshDrivesNow): a pass that
    // started before the one that stored the list last must not replace it.
    std::uint64_t passesStarted = 0;
    std::uint64_t passStored = 0;
};

DriveState& state()
{
    thread_local DriveState s;
    return s;
}

// Returns whether the list changed.
bool pollOnce()
{
    auto& s = state();
    if (!s.sources)
        s.sources = DriveSources::system();
    DriveSources sources = *s.sources;
    UnsavedVolumeIDs unsaved = s.unsavedIDs;
    std::uint64_t pass = ++s.passesStarted;
    auto drives = runInWorker([&] {
        auto found = enumerateDrivesOnce(sources);
        fillMissingVolumeIDs(found, unsaved);
        return found;
    });
    if (pass < s.passStored)
        return false;
    s.passStored = pass;
    s.unsavedIDs = std::move(unsaved);
    bool first = !s.listMade;
    s.listMade = true;
    if (sameDrives(drives, s.drives))
        return false;
    s.drives = std::move(drives);
    return !first;
}

void ensureList()
{
    auto& s = state();
    if (s.pollTask)
        return;
    pollOnce();
    s.pollTask = runTask([] {
        for (;;) {
            if (pollOnce())
                state().changed.emit();
            sleep(pollInterval);
        }
    });
}

} // namespace

const std::vector<DriveInfo>& getDrives()
{
    ensureList();
    return state().drives;
}

void enumerateDrives(const std::function<void(const DriveInfo&)>& callback)
{
    QUILLO_ASSERT(callback, "Drive enumeration needs a callback");
    ensureList();
    auto drives = state().drives; // a handler may change the list meanwhile
    for (const auto& drive : drives)
        callback(drive);
}

DriveInfo getDriveForPath(const std::filesystem::path& path)
{
    QUILLO_ASSERT(!path.empty(), "Drive lookup of an empty path");
    return driveForPath(getDrives(), path);
}

Connection registerDriveEventHandler(std::function<void()> handler)
{
    QUILLO_ASSERT(handler, "Drive event handler must be set");
    ensureList();
    return state().changed.connect(std::move(handler));
}

void shutdownDriveWatcher()
{
    auto& s = state();
    if (!s.pollTask.running())
        return;
    logger.diagnostic("Shutting down drive watcher task...");
    s.pollTask.interrupt();
    s.pollTask.joinUninterruptible();
    s.pollTask = Task();
}

void setDriveSources(DriveSources sources) { state().sources = std::move(sources); }

void refreshDrivesNow()
{
    if (pollOnce())
        state().changed.emit();
}

} // namespace quillo
