#include "app-web/web/WebPairingUI.h"

#include "app-web/web/CloneFolder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/translation/Locale.h"
#include "base/translation/TranslationSettings.h"
#include "core/activity/Activity.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"

namespace quillo::web {

namespace {

constexpr LogChannel logger("bramo.server.webpairingui");

std::string idText(const PairingID& id) { return fmt::format("[{}]", fmt::join(id, ", ")); }

std::string stageText(registry::SyncStage stage)
{
    using registry::SyncStage;
    switch (stage) {
    case SyncStage::revisions:
        return Translation::translate<"Fetching revisions", "bramo.web.app">(getLanguageLocale());
    case SyncStage::libraryStructure:
        return Translation::translate<"Creating library structure", "bramo.web.app">(getLanguageLocale());
    default:
        return Translation::translate<"Fetching metadata and thumbnails", "bramo.web.app">(getLanguageLocale());
    }
}

std::string_view stageName(registry::SyncStage stage)
{
    using registry::SyncStage;
    switch (stage) {
    case SyncStage::revisions:
        return "revisions";
    case SyncStage::libraryStructure:
        return "libraryStructure";
    case SyncStage::metadata:
        return "metadata";
    case SyncStage::thumbnails:
        return "thumbnails";
    case SyncStage::previews:
        return "previews";
    case SyncStage::files:
        return "files";
    }
    return "unknown";
}

} // namespace

WebPairingUI::WebPairingUI(CloneLibrary cloneLibrary) : m_cloneLibrary(std::move(cloneLibrary)) {}

bool WebPairingUI::ask(RequestInfo request)
{
    // Whatever is shown now is replaced; an answer meant for it must not reach the new question.
    declineWaiting();
    const std::uint64_t question = ++m_lastQuestion;
    m_waiting[question];
    m_shownQuestion = question;
    m_request.set(std::move(request));
    bool accepted = false;
    try {
        std::uint64_t seen = m_event.emitCount();
        while (!m_waiting[question])
            seen = m_event.waitFor(durationMax, seen);
        accepted = *m_waiting[question];
    } catch (const InterruptedException&) {
        accepted = false;
    }
    m_waiting.erase(question);
    if (m_shownQuestion == question)
        m_shownQuestion = 0;
    return accepted;
}

void WebPairingUI::answerShown(bool accepted)
{
    auto shown = m_waiting.find(m_shownQuestion);
    if (shown != m_waiting.end() && !shown->second)
        shown->second = accepted;
    m_event.emit();
}

void WebPairingUI::declineWaiting()
{
    bool any = false;
    for (auto& [question, answer] : m_waiting) {
        if (!answer) {
            answer = false;
            any = true;
        }
    }
    m_shownQuestion = 0;
    if (any)
        m_event.emit();
}

void WebPairingUI::clearRequest() { m_request.set(RequestInfo{}); }

void WebPairingUI::acceptRequest()
{
    logger.info("Request accepted.");
    answerShown(true);
}

void WebPairingUI::declineRequest()
{
    logger.info("Request declined.");
    answerShown(false);
}

bool WebPairingUI::showPairingRequest(const PairingID&, const HostInfo& peer, const KeyHash&)
{
    // The request stays shown after the answer: the pairing protocol replaces or clears it.
    return ask({std::string(), peer, PairingState::pairingRequested, std::string()});
}

void WebPairingUI::showPairingCode(const std::string& code, const PairingID&, const HostInfo& peer)
{
    logger.info("Recived request showPairingCode.");
    // A Decline ends the wait; the code stays shown until the pairing ends.
    ask({code, peer, PairingState::pairingCodeProvided, std::string()});
}

void WebPairingUI::cancelPairing(const PairingID& pairingID)
{
    logger.info("Recived request cancelPairing {}.", idText(pairingID));
    clearRequest();
    declineWaiting();
    m_event.emit();
}

void WebPairingUI::finishPairing(const PairingID& pairingID)
{
    logger.info("Recived request finishPairing id='{}'.", idText(pairingID));
    clearRequest();
    declineWaiting();
    m_event.emit();
}

bool WebPairingUI::showInvitation(const NodeID&, const std::string& libraryName, const PairedDevice& inviter)
{
    logger.info("Recived request showInvitation library='{}'.", libraryName);
    HostInfo peer;
    peer.id = inviter.id;
    peer.name = inviter.name;
    peer.deviceType = inviter.deviceType;
    peer.features = inviter.deviceFeatures;
    const std::uint64_t question = m_lastQuestion + 1;
    const bool accepted = ask({std::string(), peer, PairingState::copyInvitationProvided, libraryName});
    // A newer question may be shown by now; that one stays.
    if (m_lastQuestion == question)
        clearRequest();
    return accepted;
}

NodeID WebPairingUI::showCloneRequest(const PairedDevice&)
{
    logger.info("Recived request showCloneRequest.");
    return NodeID{};
}

bool WebPairingUI::showReauthorizationRequest(Library&, const PairedDevice&)
{
    logger.info("Recived request showReauthorizationRequest.");
    return false;
}

std::filesystem::path WebPairingUI::cloneFolder(const std::string& libraryName) const
{
    return cloneFolderFor(m_librariesPath, libraryName);
}

void WebPairingUI::cloneLibraryAfterInvite(const PairedDevice& inviter, const NodeID& sourceInstance,
                                           const NodeID& instanceID, const std::string& libraryName)
{
    std::filesystem::path target;
    try {
        target = cloneFolder(libraryName);
    } catch (const std::exception& e) {
        // Without a target folder there is nothing to clone into.
        logger.failure(LogLevel::error, "Failed to create library path", e);
        return;
    }
    logger.info("Clone library to '{}'", target.string());
    runActivity([this, inviter, sourceInstance, instanceID, libraryName, target](Activity::Context& context) {
        context.title = Translation::translateFormatted<"Cloning library “%s”", "bramo.web.app">(libraryName);
        if (context.checkpoint().canceled)
            return;
        auto progress = [&context](const registry::SyncProgress& step) {
            logger.diagnostic("Cloning library {} count: {}/{} bytes {}/{}", stageName(step.stage), step.countDone,
                              step.totalCount, step.bytesDone, step.totalBytes);
            context.message = stageText(step.stage);
            context.amountDone = static_cast<std::int64_t>(step.countDone);
            context.totalAmount = static_cast<std::int64_t>(step.totalCount);
            return !context.checkpoint().canceled;
        };
        try {
            if (!m_cloneLibrary)
                throw std::runtime_error("Cloning is not available");
            m_cloneLibrary(inviter, sourceInstance, instanceID, target, progress);
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to clone library", e);
        }
    });
}

} // namespace quillo::web
