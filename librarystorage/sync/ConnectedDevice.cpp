/*
 * Holds the calling task until the device list shows a device connected, looking again after each
 * change signal until a deadline passes.
 */
#include "librarystorage/sync/ConnectedDevice.h"

#include "core/runtime/EventLoop.h"
#include "core/runtime/ManualEvent.h"

namespace quillo::sync {

namespace {

bool listedConnected(registry::SyncServerLink& server, const HostID& id)
{
    if (id == server.selfDevice().id)
        return true;
    try {
        return server.getDevice(id).state == registry::SyncDeviceState::connected;
    } catch (const std::exception&) {
        return false; // not listed yet
    }
}

} // namespace

bool waitForConnectedDevice(registry::SyncServerLink& server, const HostID& id, Duration timeout)
{
    ManualEvent changed;
    ConnectionContainer connections;
    connections += server.deviceListChangeSignal().connect([&changed] { changed.emit(); });
    // One deadline covers all rounds: with a 30 s timeout and a change after 10 s, the next wait
    // gets 20 s.
    const MonoTime deadline = EventLoop::current()->now() + timeout;
    for (;;) {
        // Taken before the check, so that a change arriving after it is not missed by the wait.
        const std::uint64_t seen = changed.emitCount();
        if (listedConnected(server, id))
            return true;
        const MonoTime now = EventLoop::current()->now();
        if (now >= deadline)
            return false;
        changed.waitFor(deadline - now, seen);
    }
}

} // namespace quillo::sync
