#pragma once
// What the library layer asks of, or tells, the person using this device.
// No operation throws.
#include <filesystem>
#include <string>
#include <vector>
#include "filesystem/url/URLNode.h"
#include "librarybase/schema/NodeData.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/pairing/PairingUI.h"

namespace quillo {
class ImageCache;
class Library;
}

namespace quillo::registry {

struct ExportCollectionError {
    Node<ExportCollectionNodeData> collection;
    URLNode file;
    std::string message;
};

class LocalLibraryUI : public PairingUI {
public:
    virtual void showCacheLoadError(ImageCache& cache) = 0;
    virtual bool showInvitation(const NodeID& sourceInstance, const std::string& libraryName,
                                const PairedDevice& inviter) = 0;
    virtual void showInvitationError(bool acceptFailed, const std::string& message) = 0;
    virtual void cloneLibraryAfterInvite(const PairedDevice& inviter, const NodeID& sourceInstance,
                                         const NodeID& instanceID, const std::string& libraryName) = 0;
    // The library instance to invite the device to; the empty id for none.
    virtual NodeID showCloneRequest(const PairedDevice& device) = 0;
    virtual bool showReauthorizationRequest(Library& library, const PairedDevice& device) = 0;
    virtual void reportExportErrors(const std::vector<ExportCollectionError>& errors) = 0;
    // True when the folder is to be treated as a copy with an instance of its own.
    virtual bool showLibraryMovedOrCopiedDialog(const std::filesystem::path& libraryPath, const std::string& name,
                                                bool differentDevice) = 0;
};

// The answers of the server, which has nobody to ask: requests are refused,
// errors are dropped, and a moved or copied folder is always a copy.
class ServerLibraryUI : public LocalLibraryUI {
public:
    bool showPairingRequest(const PairingID&, const HostInfo&, const KeyHash&) override { return false; }
    void showPairingCode(const std::string&, const PairingID&, const HostInfo&) override {}
    void cancelPairing(const PairingID&) override {}
    void finishPairing(const PairingID&) override {}
    void showCacheLoadError(ImageCache&) override {}
    bool showInvitation(const NodeID&, const std::string&, const PairedDevice&) override { return false; }
    void showInvitationError(bool, const std::string&) override {}
    void cloneLibraryAfterInvite(const PairedDevice&, const NodeID&, const NodeID&, const std::string&) override;
    NodeID showCloneRequest(const PairedDevice& device) override;
    bool showReauthorizationRequest(Library& library, const PairedDevice& device) override;
    void reportExportErrors(const std::vector<ExportCollectionError>&) override {}
    bool showLibraryMovedOrCopiedDialog(const std::filesystem::path&, const std::string&, bool) override
    {
        return true;
    }
};

} // namespace quillo::registry
