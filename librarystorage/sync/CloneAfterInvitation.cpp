#include "librarystorage/sync/CloneAfterInvitation.h"

#include "core/log/Log.h"
#include "librarybase/rules/PathPatterns.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

void keepEverythingUnlessLimited(Node<InstanceNodeData> instance)
{
    if (instance.syncLimitMode() == SyncLimitMode::manual)
        instance.syncLimitMode(SyncLimitMode::none);
}

} // namespace

ClonedLibraryInfo cloneLibraryAfterInvitation(registry::LocalLibraryRegistry& localLibraries,
    const InvitationClone& clone, const SyncProgressCallback& onProgress)
{
    const std::filesystem::path target = clone.librariesFolder / sanitizeSegment(clone.libraryName);
    logger.info("Clone library to '{}'", target.string());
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
