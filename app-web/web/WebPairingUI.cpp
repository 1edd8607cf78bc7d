/*
 * Turns calls from the pairing and library layers into numbered questions in one queue, publishes
 * the front one through m_request and holds the calling task until its question is settled. The
 * asking methods fill in a Question and hand it to ask(), which queues it and sleeps on m_event.
 * Whoever answers or removes a question changes the queue first and emits afterwards; a woken
 * asker looks up its own number again, and a missing number means no. A change of the queue's
 * front or length needs updateShown() after it, or the page keeps the old state. Cloning runs
 * apart from the queue, as an activity.
 */
#include "app-web/web/WebPairingUI.h"

#include "app-web/web/CloneFolder.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/net/WebSocketLogLimiter.h"
#include "base/translation/Locale.h"
#include "base/translation/TranslationSettings.h"
#include "core/activity/Activity.h"
#include "core/bytes/AllZero.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/text/Utf8.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/LocalPairingAPI.h"

namespace quillo::web {

namespace {

constexpr LogChannel logger("bramo.server.webpairingui");

// Every pairing that waits for the person has room for its question.
static_assert(WebPairingUI::pairingQuestionLimit >= LocalPairingAPI::pendingLimit);

// How much of a device's library name a log line quotes.
constexpr std::size_t loggedNameBytes = 64;

std::string idText(const PairingID& id) { return fmt::format("[{}]", fmt::join(id, ", ")); }

// The translated text an activity shows to the person; the stages after the library structure
// share one text. stageName() gives the fixed words for the log.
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

// The function may be empty: a clone then ends with a logged error when it is tried.
WebPairingUI::WebPairingUI(CloneLibrary cloneLibrary) : m_cloneLibrary(std::move(cloneLibrary)) {}

// Gives end() for a question that is gone, which is how an asker learns of its removal. The
// iterator holds only until the queue changes next.
std::deque<WebPairingUI::Question>::iterator WebPairingUI::find(std::uint64_t number)
{
    return std::find_if(m_questions.begin(), m_questions.end(),
                        [number](const Question& question) { return question.number == number; });
}

WebPairingUI::Question* WebPairingUI::shown() { return m_questions.empty() ? nullptr : &m_questions.front(); }

void WebPairingUI::updateShown()
{
    // Stays default-constructed when the queue is empty, which clears the page's question. With
    // three questions queued, the first is published with waiting = 2.
    RequestInfo request;
    if (const Question* first = shown()) {
        request = first->request;
        request.question = first->number;
        request.waiting = m_questions.size() - 1;
    }
    if (request != m_request.get())
        m_request.set(std::move(request));
}

void WebPairingUI::drop(std::uint64_t number)
{
    auto found = find(number);
    if (found == m_questions.end())
        return;
    // Erased before the emit, so that the asker, once awake, no longer finds its number and
    // returns false.
    m_questions.erase(found);
    m_event.emit();
    updateShown();
}

std::deque<WebPairingUI::Question>::iterator WebPairingUI::replacedBy(const Question& question)
{
    // Only pairing questions give way: to a later question of the same pairing, or to the same key's
    // new request while the older one is unanswered. A device's question is never replaced.
    if (!question.pairing)
        return m_questions.end();
    return std::find_if(m_questions.begin(), m_questions.end(), [&](const Question& waiting) {
        if (!waiting.pairing)
            return false;
        // Holds for an answered question too: this is how a pairing's code takes the place of its
        // accepted request.
        if (*waiting.pairing == *question.pairing)
            return true;
        // An unknown key is all zero and must not match, or strangers without a key would replace
        // each other's questions. If key K has pairing A unanswered, its pairing B takes A's
        // place; once A is answered, B queues separately.
        return !isAllZero(question.asker) && waiting.asker == question.asker && !waiting.answer;
    });
}

bool WebPairingUI::deviceAsksAlready(const Question& question) const
{
    // Devices without a known key cannot be told apart, so they are not held to one question each.
    if (question.pairing || isAllZero(question.asker))
        return false;
    return std::any_of(m_questions.begin(), m_questions.end(),
        [&](const Question& waiting) { return !waiting.pairing && waiting.asker == question.asker; });
}

// Counts only questions of the same kind: eight pairing questions fill their own bound and still
// leave a device's question room. Answered pairing questions count as long as they stay queued.
bool WebPairingUI::roomFor(const Question& question) const
{
    const bool pairing = question.pairing.has_value();
    const auto sameKind = std::count_if(m_questions.begin(), m_questions.end(),
                                        [&](const Question& waiting) { return waiting.pairing.has_value() == pairing; });
    return static_cast<std::size_t>(sameKind) < (pairing ? pairingQuestionLimit : deviceQuestionLimit);
}

// With the queue P1 (answered), P2, P3, a device's question D1 goes before P2, and a later D2 goes
// between D1 and P2, so devices keep their order. If P2 is at the front, the device's question
// takes over the page and P2 waits behind it.
std::deque<WebPairingUI::Question>::iterator WebPairingUI::placeFor(const Question& question)
{
    if (question.pairing)
        return m_questions.end();
    return std::find_if(m_questions.begin(), m_questions.end(),
                        [](const Question& waiting) { return waiting.pairing && !waiting.answer; });
}

bool WebPairingUI::ask(Question question, Duration timeout)
{
    // A device asking again while its question waits is declined; the one waiting keeps its number.
    if (deviceAsksAlready(question)) {
        static thread_local WebSocketLogLimiter limiter;
        logLimited(
            limiter,
            [&] {
                logger.warn("\"{}\" asked again while its earlier question waits; the new one is declined",
                    utf8Excerpt(question.request.peer.name, loggedNameBytes));
            },
            [](std::size_t count) {
                logger.warn("{} questions of devices whose earlier question waits were declined"
                            " since the last such line",
                    count);
            });
        return false;
    }
    // Counts up from 1 and is used up even by a question declined below, so a number never comes
    // to mean another question. A replacing question gets a new number, and an answer meant for
    // the old one misses it.
    const std::uint64_t number = question.number = ++m_lastQuestion;
    auto replaced = replacedBy(question);
    if (replaced != m_questions.end()) {
        *replaced = std::move(question);
        m_event.emit(); // the replaced question's asker wakes to find it gone
    } else if (!roomFor(question)) {
        static thread_local WebSocketLogLimiter limiter;
        logLimited(
            limiter,
            [&] {
                logger.warn("Too many questions wait for an answer; one from \"{}\" is declined",
                    utf8Excerpt(question.request.peer.name, loggedNameBytes));
            },
            [](std::size_t count) {
                logger.warn("Too many questions wait for an answer; {} were declined since the last such line", count);
            });
        return false;
    } else {
        // std::move is only a cast here: insert() takes the contents after placeFor() has read the
        // question.
        m_questions.insert(placeFor(question), std::move(question));
    }
    updateShown();

    const bool timed = timeout != durationMax;
    // Adding durationMax to the current time would overflow, so an unlimited wait gets the largest
    // time instead.
    const MonoTime deadline = timed ? currentTime() + timeout : MonoTime::max();
    bool accepted = false;
    try {
        // Read before the first look at the queue and passed to each wait, so that a wait starts
        // from the emits already accounted for.
        std::uint64_t seen = m_event.emitCount();
        for (;;) {
            // Looked up anew in each round: other tasks change the queue during the wait, which
            // invalidates deque iterators. The event is shared by all askers, so a wake-up may
            // well concern another question.
            auto found = find(number);
            if (found == m_questions.end())
                break; // replaced or withdrawn
            // Checked before the deadline, so an answer that came in just as the time ran out
            // still counts.
            if (found->answer) {
                accepted = *found->answer;
                break;
            }
            if (timed && currentTime() >= deadline) {
                logger.info("A question for \"{}\" was not answered in time",
                    utf8Excerpt(found->request.peer.name, loggedNameBytes));
                break;
            }
            seen = m_event.waitFor(timed ? deadline - currentTime() : durationMax, seen);
        }
    } catch (const InterruptedException&) {
        accepted = false;
    }
    // An answered pairing question stays shown until its pairing goes on or ends.
    auto found = find(number);
    if (found != m_questions.end() && !(found->pairing && found->answer))
        drop(number);
    return accepted;
}

void WebPairingUI::answerQuestion(std::uint64_t question, bool accepted)
{
    if (accepted)
        logger.info("Request accepted.");
    else
        logger.info("Request declined.");
    Question* first = shown();
    // The first answer stands; a second click changes nothing. The question is not removed here:
    // its asker does that in ask() when it wakes.
    if (!first || first->number != question || first->answer)
        return;
    first->answer = accepted;
    m_event.emit();
}

void WebPairingUI::acceptRequest()
{
    // Answers whatever is shown at the time of the call. A caller that knows which question the
    // person saw uses answerQuestion() with its number.
    if (Question* first = shown())
        answerQuestion(first->number, true);
    else
        logger.info("Request accepted.");
}

void WebPairingUI::declineRequest()
{
    if (Question* first = shown())
        answerQuestion(first->number, false);
    else
        logger.info("Request declined.");
}

// Blocks until the person answers or the question goes. False means declined, replaced or
// withdrawn, so a full queue is reported by an exception. A question that replaces another needs
// no room of its own.
bool WebPairingUI::showPairingRequest(const PairingID& pairingID, const HostInfo& peer, const KeyHash& keyHash)
{
    Question question;
    question.request = {std::string(), peer, PairingState::pairingRequested, std::string(), keyHashToString(keyHash)};
    question.asker = keyHash;
    question.pairing = pairingID;
    // A full queue is no answer: the device may ask again later without being held off.
    if (!roomFor(question) && replacedBy(question) == m_questions.end()) {
        logger.warn("Too many questions wait for an answer; a pairing request from \"{}\" is refused", peer.name);
        throw PairingQuestionsFullError();
    }
    // The pairing protocol bounds the wait; the request stays shown after the answer.
    return ask(std::move(question), durationMax);
}

void WebPairingUI::showPairingCode(const std::string& code, const PairingID& pairingID, const HostInfo& peer)
{
    logger.info("Recived request showPairingCode.");
    Question question;
    question.request = {code, peer, PairingState::pairingCodeProvided, std::string()};
    // Set before ask(), which finds the request to replace by it. Request 5, accepted and still
    // shown, gives its slot to the code as question 6; with the request gone, the code queues at
    // the end if there is room.
    question.pairing = pairingID;
    // Takes the place of its pairing's request; the device's key goes with it.
    auto request = std::find_if(m_questions.begin(), m_questions.end(),
                                [&](const Question& waiting) { return waiting.pairing == pairingID; });
    if (request != m_questions.end()) {
        question.asker = request->asker;
        question.request.keyHash = request->request.keyHash;
    }
    // A Decline ends the wait; the code stays shown until the pairing ends.
    ask(std::move(question), durationMax);
}

void WebPairingUI::cancelPairing(const PairingID& pairingID)
{
    logger.info("Recived request cancelPairing {}.", idText(pairingID));
    endPairing(pairingID);
}

void WebPairingUI::finishPairing(const PairingID& pairingID)
{
    logger.info("Recived request finishPairing id='{}'.", idText(pairingID));
    endPairing(pairingID);
}

// Askers still waiting on the removed questions wake and get false. Device questions have no
// pairing, and an empty optional never equals an ID, so they stay.
void WebPairingUI::endPairing(const PairingID& pairingID)
{
    // Only that pairing's questions go: others keep their turn.
    for (auto question = m_questions.begin(); question != m_questions.end();)
        question = question->pairing == pairingID ? m_questions.erase(question) : std::next(question);
    m_event.emit();
    updateShown();
}

bool WebPairingUI::showInvitation(const NodeID&, const std::string& libraryName, const PairedDevice& inviter)
{
    static thread_local WebSocketLogLimiter limiter;
    logLimited(
        limiter,
        [&] { logger.info("Recived request showInvitation library='{}'.", utf8Excerpt(libraryName, loggedNameBytes)); },
        [&](std::size_t count) {
            logger.info("Received {} invitations since the last such line; the last for library '{}'.", count,
                utf8Excerpt(libraryName, loggedNameBytes));
        });
    Question question;
    question.request.peer.id = inviter.id;
    question.request.peer.name = inviter.name;
    question.request.peer.deviceType = inviter.deviceType;
    question.request.peer.features = inviter.deviceFeatures;
    question.request.state = PairingState::copyInvitationProvided;
    question.request.libraryName = libraryName;
    question.request.keyHash = keyHashToString(inviter.theirKey);
    // With a key and no pairing this counts as a device's question: it goes before unanswered
    // pairing requests, and a second invitation from the same device is declined while this one
    // waits.
    question.asker = inviter.theirKey;
    return ask(std::move(question), invitationTimeout);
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
    // Worked out before the activity starts, so a name that gives no folder leaves a log line and
    // no activity.
    std::filesystem::path target;
    try {
        target = cloneFolder(libraryName);
    } catch (const std::exception& e) {
        // Without a target folder there is nothing to clone into.
        logger.failure(LogLevel::error, "Failed to create library path", e);
        return;
    }
    logger.info("Clone library to '{}'", target.string());
    // Copies its arguments, so it does not depend on the caller's references; m_cloneLibrary is
    // reached through this, which has to outlive the activity.
    runActivity([this, inviter, sourceInstance, instanceID, libraryName, target](Activity::Context& context) {
        context.title = Translation::translateFormatted<"Cloning library “%s”", "bramo.web.app">(libraryName);
        if (context.checkpoint().canceled)
            return;
        // Called by the clone at its steps: 30 of 120 items become amountDone 30 and totalAmount
        // 120. A cancel by the person turns the result false, which stops the clone.
        auto progress = [&context](const registry::SyncProgress& step) {
            logger.diagnostic("Cloning library {} count: {}/{} bytes {}/{}", stageName(step.stage), step.countDone,
                              step.totalCount, step.bytesDone, step.totalBytes);
            context.message = stageText(step.stage);
            context.amountDone = static_cast<std::int64_t>(step.countDone);
            context.totalAmount = static_cast<std::int64_t>(step.totalCount);
            return !context.checkpoint().canceled;
        };
        try {
            // Thrown inside the try, so it is logged like a clone that failed.
            if (!m_cloneLibrary)
                throw std::runtime_error("Cloning is not available");
            m_cloneLibrary(inviter, sourceInstance, instanceID, target, progress);
        } catch (const InterruptedException&) {
            // An interruption passes on to whatever runs the activity and is not logged as a
            // failed clone.
            throw;
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to clone library", e);
        }
    });
}

} // namespace quillo::web
