/*
 * Settles which instance node of a freshly loaded library stands for this device.
 * correctLibraryInstance takes one of three ways: the record names this folder, no record exists,
 * or the record names another folder. The last two may ask the user, and a confirmed copy passes
 * through duplicateInstance, which points the root at a new instance before updateInstanceInfo
 * runs on that root.
 */
#include "librarystorage/registry/InstanceCorrection.h"

#include "core/bytes/AllZero.h"

#include <algorithm>
#include <exception>

#include "core/log/Log.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/CatalogFiles.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.locallibraryregistry");

// Whether the folder still holds the library with this root id.
bool folderHoldsLibrary(const std::filesystem::path& folder, const NodeID& rootID)
{
    // Any standard exception while reading counts as "not held", so a folder that is gone or
    // unreadable lets the caller drop its record.
    try {
        return readBasicLibraryInformation(urlNode(folder)).id == rootID;
    } catch (const std::exception& e) {
        logger.debug("No library at {}: {}", folder.string(), e.what());
        return false;
    }
}

} // namespace

void duplicateInstance(Library& library, const DeviceIdentity& self)
{
    auto root = library.rootNode();
    auto old = root.instance();
    // The new instance is filled from the old one first and becomes the root's instance only in
    // the last step.
    auto fresh = addNewInstance(library, self, NodeID{});
    fresh.flags(old.flags().get());
    fresh.lastSyncRev(old.lastSyncRev());
    fresh.lastSyncMergeRev(old.lastSyncMergeRev());
    fresh.syncLimitMode(old.syncLimitMode());
    fresh.syncSizeLimit(old.syncSizeLimit());
    fresh.syncMaxDays(old.syncMaxDays());
    fresh.syncMinDate(old.syncMinDate());
    fresh.syncMaxDate(old.syncMaxDate());
    root.instance(fresh);
}

bool correctLibraryInstance(Library& library, const std::filesystem::path& folder,
                            const std::optional<KnownInstancePlace>& known, const DeviceIdentity& self,
                            LocalLibraryUI& ui)
{
    auto root = library.rootNode();
    auto instance = root.instance();
    if (!instance)
        return false;
    std::string name(root.name().view());
    if (known && known->here) {
        updateInstanceInfo(root, self);
        return false;
    }
    if (!known) {
        auto device = instance.device();
        // An instance made before this device had an identity carries a zero host id: adopt it.
        if (!device || isAllZero(device.hostID())) {
            updateInstanceInfo(root, self);
            return false;
        }
        // This device made the library and merely has no record of it: nothing is asked and
        // nothing in the instance changes.
        if (device.hostID() == self.id)
            return false;
        if (ui.showLibraryMovedOrCopiedDialog(folder, name, true))
            duplicateInstance(library, self);
        updateInstanceInfo(root, self);
        return false;
    }
    // With a record for /a/Lib and a load from /b/Lib, the answer is false while /a/Lib still
    // reads back the same root id, and true once it does not. The dialog's answer decides only
    // about the new instance, not about the record.
    if (ui.showLibraryMovedOrCopiedDialog(folder, name, false))
        duplicateInstance(library, self);
    updateInstanceInfo(root, self);
    // A copy leaves the original in place: its record stays.
    return !folderHoldsLibrary(known->folder, library.getNodeID(root.runtimeID()));
}

} // namespace quillo::registry
