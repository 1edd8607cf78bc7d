#pragma once
// The questions of the pairing protocol and the library layer, asked of the
// person at the web page. A question is shown as the current request and
// blocks the asking task until the page answers it, a newer question
// replaces it (which declines it) or the pairing ends. An accepted library
// invitation is followed by a clone into the libraries folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app-web/web/PairingRequest.h"
#include "core/runtime/ManualEvent.h"
#include "core/signal/ObservableValue.h"
#include "librarystorage/registry/InstanceSyncHooks.h"
#include "librarystorage/registry/LocalLibraryUI.h"

namespace quillo::web {

class WebPairingUI final : public registry::LocalLibraryUI {
public:
    // Clones a peer's library instance into a new library folder, reporting
    // its progress (a false answer stops it), and makes the libraries active
    // again; throws on failure.
    using CloneLibrary = std::function<void(const PairedDevice& peer, const NodeID& sourceInstance,
                                            const NodeID& targetInstance, const std::filesystem::path& targetFolder,
                                            const registry::SyncProgressCallback& progress)>;

    explicit WebPairingUI(CloneLibrary cloneLibrary);

    void setLibrariesPath(std::filesystem::path path) { m_librariesPath = std::move(path); }

    const RequestInfo& currentRequest() const { return m_request.get(); }
    Signal<const RequestInfo&>& requestChangeSignal() { return m_request.changeSignal(); }

    // Answer the question shown; without one they only record the answer.
    void acceptRequest();
    void declineRequest();

    bool showPairingRequest(const PairingID& pairingID, const HostInfo& peer, const KeyHash& keyHash) override;
    void showPairingCode(const std::string& code, const PairingID& pairingID, const HostInfo& peer) override;
    void cancelPairing(const PairingID& pairingID) override;
    void finishPairing(const PairingID& pairingID) override;
    void showCacheLoadError(ImageCache&) override {}
    bool showInvitation(const NodeID& sourceInstance, const std::string& libraryName,
                        const PairedDevice& inviter) override;
    void showInvitationError(bool, const std::string&) override {}
    void cloneLibraryAfterInvite(const PairedDevice& inviter, const NodeID& sourceInstance, const NodeID& instanceID,
                                 const std::string& libraryName) override;
    NodeID showCloneRequest(const PairedDevice& device) override;
    bool showReauthorizationRequest(Library& library, const PairedDevice& device) override;
    void reportExportErrors(const std::vector<registry::ExportCollectionError>&) override {}
    bool showLibraryMovedOrCopiedDialog(const std::filesystem::path&, const std::string&, bool) override
    {
        return true;
    }

    // The folder a library of that name is cloned into; throws when none can be made.
    std::filesystem::path cloneFolder(const std::string& libraryName) const;

private:
    // Shows the request as a new question and waits for its answer; false
    // when it was declined, replaced, ended with the pairing or interrupted.
    bool ask(RequestInfo request);
    void answerShown(bool accepted);
    // Every waiting question is answered "no".
    void declineWaiting();
    void clearRequest();

    std::filesystem::path m_librariesPath;
    ObservableValue<RequestInfo> m_request;
    ManualEvent m_event;
    CloneLibrary m_cloneLibrary;
    // Waiting questions by number, with their answer once given.
    std::map<std::uint64_t, std::optional<bool>> m_waiting;
    std::uint64_t m_lastQuestion = 0;
    // The question on the page; 0 for none.
    std::uint64_t m_shownQuestion = 0;
};

} // namespace quillo::web
