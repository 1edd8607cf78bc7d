/*
 * Clones a library from an inviting device and makes the loaded libraries active whether the clone
 * succeeds or throws. The path that starts from a device ID first waits for that device to be
 * connected, then builds the source getter and runs the same clone.
 */
#include "librarystorage/sync/CloneAfterInvitation.h"

#include "librarybase/store/Library.h"
#include "librarystorage/registry/BramoAPIAccessor.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/sync/ConnectedDevice.h"

namespace quillo::sync {

namespace {

void keepEverythingUnlessLimited(Node<InstanceNodeData> instance)
{
    if (instance.syncLimitMode() == SyncLimitMode::manual)
        instance.syncLimitMode(SyncLimitMode::none);
}

} // namespace

ClonedLibraryInfo cloneLibraryAfterInvitation(registry::LocalLibraryRegistry& localLibraries,
    const InvitationClone& clone, const SyncProgressCallback& onProgress)
{
    const std::filesystem::path& target = clone.targetFolder;
    ClonedLibraryInfo cloned;
    try {
        cloned = cloneLibrary(clone.source, clone.sourceInstance, clone.instanceID, localLibraries, target, false,
            onProgress, {}, keepEverythingUnlessLimited);
    } catch (...) {
        // Needed here too, because the rethrow skips the call below.
        localLibraries.makeAllActive();
        throw;
    }
    localLibraries.makeAllActive();
    return cloned;
}

ClonedLibraryInfo cloneFromInviter(registry::LocalLibraryRegistry& localLibraries, const HostID& inviter,
    const std::filesystem::path& targetFolder, const NodeID& sourceInstance, const NodeID& instanceID,
    const SyncProgressCallback& onProgress, Duration connectWait)
{
    registry::SyncServerLink& server = localLibraries.syncServer();
    // The result is ignored on purpose: after a timeout the clone is still tried, so the caller
    // gets the accessor's error.
    waitForConnectedDevice(server, inviter, connectWait);
    auto accessor = std::make_shared<registry::BramoAPIAccessor>(server, inviter);
    // The getter shares ownership of the accessor, which therefore lives as long as a copy of the
    // getter does.
    const InvitationClone clone{targetFolder, [accessor] { return accessor->get(); }, sourceInstance, instanceID};
    return cloneLibraryAfterInvitation(localLibraries, clone, onProgress);
}

} // namespace quillo::sync
