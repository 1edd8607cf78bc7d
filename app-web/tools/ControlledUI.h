#pragma once
// The questions the device asks its user, shown as one prompt on the
// control endpoint and answered there (POST /accept, /decline): pairing
// requests and codes, and library invitations (or those accepted at once).
// An accepted invitation is handed to the clone callback.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime/ManualEvent.h"
#include "librarystorage/registry/LocalLibraryUI.h"

namespace quillo {

class ControlledUI final : public registry::LocalLibraryUI {
public:
    using CloneAfterInvite = std::function<void(const PairedDevice& inviter, const NodeID& sourceInstance,
                                                const NodeID& instanceID, const std::string& libraryName)>;

    void setAcceptInvitations(bool accept) { m_acceptInvitations = accept; }
    void setCloneAfterInvite(CloneAfterInvite clone) { m_cloneAfterInvite = std::move(clone); }

    // {"state"} with the peer, its key hash, the code or the library name as the state has them.
    nlohmann::json prompt() const;
    void answer(bool accepted);
    // The last invitation error, empty for none.
    const std::string& invitationError() const { return m_invitationError; }

    bool showPairingRequest(const PairingID&, const HostInfo& peer, const KeyHash& keyHash) override;
    void showPairingCode(const std::string& code, const PairingID&, const HostInfo& peer) override;
    void cancelPairing(const PairingID&) override { clear(); }
    void finishPairing(const PairingID&) override { clear(); }
    void showCacheLoadError(ImageCache&) override {}
    bool showInvitation(const NodeID& sourceInstance, const std::string& libraryName,
                        const PairedDevice& inviter) override;
    void showInvitationError(bool acceptFailed, const std::string& message) override;
    void cloneLibraryAfterInvite(const PairedDevice& inviter, const NodeID& sourceInstance, const NodeID& instanceID,
                                 const std::string& libraryName) override;
    NodeID showCloneRequest(const PairedDevice&) override { return NodeID{}; }
    bool showReauthorizationRequest(Library&, const PairedDevice&) override { return false; }
    void reportExportErrors(const std::vector<registry::ExportCollectionError>&) override {}
    bool showLibraryMovedOrCopiedDialog(const std::filesystem::path&, const std::string&, bool) override
    {
        return true;
    }

private:
    // Waits for the answer; false when interrupted.
    bool waitForAnswer();
    void clear();

    std::string m_state = "waitingForRequest";
    std::string m_code;
    std::string m_libraryName;
    HostInfo m_peer;
    KeyHash m_keyHash{};
    bool m_accepted = false;
    bool m_acceptInvitations = false;
    std::string m_invitationError;
    CloneAfterInvite m_cloneAfterInvite;
    ManualEvent m_event;
};

} // namespace quillo
