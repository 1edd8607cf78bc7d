#pragma once
// The questions of the pairing protocol and the library layer, asked of the
// person at the web page. Questions wait their turn in a small queue and
// the first is shown; a question blocks the asking task until the person
// answers it, its own time runs out, or its asker withdraws it (the end of
// its pairing). Pairing questions, which anyone may ask, and the questions
// of paired devices have room of their own, and a paired device's question
// goes before the pairing requests not answered yet. A newer pairing
// question replaces an older one of the same pairing or key; a device
// asking again while its question waits is declined at once, so the
// question the person answers keeps its number. An
// accepted library invitation is followed by a clone into the libraries
// folder.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app-web/web/PairingRequest.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Time.h"
#include "core/signal/ObservableValue.h"
#include "librarystorage/registry/InstanceSyncHooks.h"
#include "librarystorage/registry/LocalLibraryUI.h"
#include "librarystorage/sync/LibraryInvitations.h"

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

    // Pairing questions at once, and paired devices' questions at once: past
    // its own bound a new question is declined at once.
    static constexpr std::size_t pairingQuestionLimit = 8;
    static constexpr std::size_t deviceQuestionLimit = 8;
    // An invitation not answered by then is declined, before its inviter stops waiting.
    static constexpr Duration invitationTimeout = sync::LibraryInvitations::questionTimeout;

    // Answer the question shown; without one they are only logged.
    void acceptRequest();
    void declineRequest();
    // Answers the question of that number while it is the one shown; an
    // answer aimed at another question is dropped.
    void answerQuestion(std::uint64_t question, bool accepted);
    std::size_t questionCount() const { return m_questions.size(); }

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
    struct Question {
        std::uint64_t number = 0;
        RequestInfo request;
        KeyHash asker{}; // all zero: not known
        std::optional<PairingID> pairing;
        // A pairing's question stays shown after its answer until the pairing goes on or ends.
        std::optional<bool> answer;
    };

    // Queues the question and waits for its answer; false when it was
    // declined, replaced, withdrawn, timed out or interrupted.
    bool ask(Question question, Duration timeout);
    std::deque<Question>::iterator find(std::uint64_t number);
    // The waiting question the new one takes the place of, or the end.
    std::deque<Question>::iterator replacedBy(const Question& question);
    // Whether the new question's device has a question of its own waiting.
    bool deviceAsksAlready(const Question& question) const;
    // Whether another question of the new one's kind has room.
    bool roomFor(const Question& question) const;
    // Where a new question waits: a paired device's before the pairing requests not answered yet.
    std::deque<Question>::iterator placeFor(const Question& question);
    // Takes a question out of the queue; its asker, still waiting, gets "no".
    void drop(std::uint64_t number);
    // The question shown, or null.
    Question* shown();
    void updateShown();
    void endPairing(const PairingID& pairingID);

    std::filesystem::path m_librariesPath;
    ObservableValue<RequestInfo> m_request;
    ManualEvent m_event;
    CloneLibrary m_cloneLibrary;
    // The first is shown.
    std::deque<Question> m_questions;
    std::uint64_t m_lastQuestion = 0;
};

} // namespace quillo::web
