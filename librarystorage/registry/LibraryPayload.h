#pragma once
// A loaded library as the registry drives it: its state, the signals through
// which it asks for work, activation and the way out. The folder-backed
// payload implements it; tests use fakes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "core/activity/Activity.h"
#include "core/signal/Signal.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/schema/DeviceIdentity.h"
#include "librarybase/schema/NodeData.h"
#include "librarystorage/registry/InstanceCorrection.h"
#include "librarystorage/registry/LocalLibraryUI.h"

namespace quillo {
class BramoLibraryStorageFolder;
class FolderLibraryRevStorage;
class ImageCache;
} // namespace quillo

namespace quillo::registry {

class BramoAPIAccessor;

enum class PayloadState : std::int32_t {
    open = 0,
    suspending = 1,
    suspended = 2,
    resuming = 3,
    failed = 4,
    closing = 5,
    closed = 6,
};

std::string_view payloadStateName(PayloadState state);

// Who a loaded library is: its name, its root's id and this device's instance of it.
struct LibraryIdentity {
    std::string name;
    NodeID id;
    NodeID instanceID;
};

struct PayloadSignals {
    Signal<> refreshInfo;
    Signal<> headRevisionChange;
    // The state before the failure and the reason.
    Signal<PayloadState, const std::string&> libraryFailed;

    Signal<> triggerKeywordsUpdate;
    Signal<> triggerFileRelationsUpdate;
    Signal<> triggerImmediateFileRelationsUpdate;
    Signal<> triggerExportCollectionUpdate;
    Signal<> triggerScan;
    Signal<> triggerOrganize;
    Signal<> triggerQuickRevision;
    Signal<> triggerRevision;
    Signal<> triggerFetchFiles;
};

class LibraryPayload {
public:
    virtual ~LibraryPayload() = default;
    virtual const std::filesystem::path& path() const = 0;
    virtual PayloadState state() const = 0;
    virtual PayloadSignals& signals() = 0;
    virtual LibraryIdentity identity() const = 0;
    // See correctLibraryInstance(): true when the known record is to be dropped.
    virtual bool correctInstance(const std::optional<KnownInstancePlace>& known, const DeviceIdentity& self,
                                 LocalLibraryUI& ui) = 0;
    // Active: the folder is watched and organised automatically.
    virtual bool isActive() const = 0;
    virtual void setActive(bool active) = 0;
    // Ids of the library's instances other than this device's own.
    virtual std::vector<NodeID> otherInstances() const = 0;
    virtual void initializeFileRelations() = 0;

    // The node store, the folder storage and the revision history; the two
    // pointers are null where the library has none (or no more).
    virtual Library& library() = 0;
    virtual BramoLibraryStorageFolder* storage() = 0;
    virtual FolderLibraryRevStorage* revStorage() = 0;
    // The library's own image cache; none gives peers no cached metadata or thumbnails.
    virtual ImageCache* imageCache() { return nullptr; }

    // The work of the library tasks; each reports its own failures.
    virtual void refreshKeywords() = 0;
    virtual void updateFileRelations() = 0;
    virtual void performScan(Activity::Context& context) = 0;
    virtual void performOrganization(Activity::Context& context) = 0;
    virtual void updateExportCollections(Activity::Context& context, std::vector<ExportCollectionError>& errors) = 0;
    // Throws when the revision cannot be stored.
    virtual void createRevision() = 0;
    virtual void cleanUpRevisions(Activity::Context& context) = 0;
    // Pulls the changes of another instance (a node of this or another
    // loaded library) through the accessor of its device. Returns at once
    // while a synchronisation with that instance runs; failures end in the
    // log and the device's error log. Never throws.
    virtual void synchronizeWithInstance(Node<InstanceNodeData> instance, BramoAPIAccessor& accessor,
                                         Activity::Context& context) = 0;
    // Saves, ends the storage and releases the lock; does nothing once closed. Never throws.
    virtual void shutdown() = 0;
    // Closes without saving. Never throws.
    virtual void discardAll() = 0;
};

using PayloadRef = std::shared_ptr<LibraryPayload>;

} // namespace quillo::registry
