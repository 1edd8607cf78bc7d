/*
 * Turns each question to the user into a state with its details, then puts the asking task to
 * sleep on one event. answer() stores the decision and wakes the sleeper; clear() wakes it too, so
 * a pairing that is cancelled or finished does not leave it waiting. prompt() builds its JSON from
 * the same fields. Pairing and invitations share one state and one event, so a later question
 * replaces the one shown before.
 */
#include "ControlledUI.h"

#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/PairingMessages.h"

namespace quillo {

namespace {
constexpr LogChannel logger("quillo.peer.ui");
}

nlohmann::json ControlledUI::prompt() const
{
    nlohmann::json json{{"state", m_state}};
    // For example, "pairingRequested" yields peer and keyHash, "pairingCodeProvided" adds code,
    // and "invitationProvided" yields peer and library.
    if (m_state != "waitingForRequest") {
        json["peer"] = hostInfoToJson(m_peer);
        if (m_state != "invitationProvided")
            json["keyHash"] = keyHashToString(m_keyHash);
    }
    if (m_state == "pairingCodeProvided")
        json["code"] = m_code;
    if (m_state == "invitationProvided")
        json["library"] = m_libraryName;
    return json;
}

void ControlledUI::answer(bool accepted)
{
    // Stored before the event is emitted, so that the woken task reads this answer.
    m_accepted = accepted;
    m_event.emit();
}

bool ControlledUI::waitForAnswer()
{
    try {
        m_event.wait();
    } catch (const InterruptedException&) {
        return false;
    }
    return m_accepted;
}

bool ControlledUI::showPairingRequest(const PairingID&, const HostInfo& peer, const KeyHash& keyHash)
{
    // Reset before waiting, so a wake-up through clear() counts as declined.
    m_accepted = false;
    m_state = "pairingRequested";
    m_peer = peer;
    m_keyHash = keyHash;
    m_code.clear();
    return waitForAnswer();
}

void ControlledUI::showPairingCode(const std::string& code, const PairingID&, const HostInfo& peer)
{
    logger.info("Showing a pairing code");
    m_state = "pairingCodeProvided";
    m_code = code;
    m_peer = peer;
    // Only the wake-up matters here: accepting and declining both end the wait.
    waitForAnswer();
}

bool ControlledUI::showInvitation(const NodeID&, const std::string& libraryName, const PairedDevice& inviter)
{
    logger.info("Invitation to library '{}' from {}", libraryName, inviter.name);
    if (m_acceptInvitations)
        return true;
    m_accepted = false;
    m_state = "invitationProvided";
    m_libraryName = libraryName;
    m_peer = HostInfo{};
    m_peer.id = inviter.id;
    m_peer.name = inviter.name;
    m_peer.deviceType = inviter.deviceType;
    m_peer.features = inviter.deviceFeatures;
    const bool accepted = waitForAnswer();
    // While this waited, clear() may have run or another question may have taken over the prompt;
    // then the state is left alone.
    if (m_state == "invitationProvided")
        clear();
    return accepted;
}

void ControlledUI::showInvitationError(bool acceptFailed, const std::string& message)
{
    logger.error("Invitation {}: {}", acceptFailed ? "could not be accepted" : "failed", message);
    m_invitationError = message;
}

void ControlledUI::cloneLibraryAfterInvite(const PairedDevice& inviter, const NodeID& sourceInstance,
                                           const NodeID& instanceID, const std::string& libraryName)
{
    if (m_cloneAfterInvite)
        m_cloneAfterInvite(inviter, sourceInstance, instanceID, libraryName);
    else
        logger.error("Library '{}' cannot be cloned: this device serves no libraries folder", libraryName);
}

void ControlledUI::clear()
{
    m_state = "waitingForRequest";
    m_code.clear();
    m_libraryName.clear();
    m_peer = {};
    m_keyHash = {};
    m_event.emit();
}

} // namespace quillo
