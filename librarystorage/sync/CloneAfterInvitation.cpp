#include "librarystorage/sync/CloneAfterInvitation.h"

#include "librarybase/store/Library.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"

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
        localLibraries.makeAllActive();
        throw;
    }
    localLibraries.makeAllActive();
    return cloned;
}

} // namespace quillo::sync
