/*
 * Checks how WebPairingUI puts questions to the person at the page and brings the answers back to
 * the tasks that asked. A call such as showInvitation suspends its task until an answer, a timeout
 * or an interruption ends it. Meanwhile currentRequest describes the one question shown, and the
 * others wait behind it. The tests play both sides: tasks ask, and the test body answers as the
 * page would. The last tests cover where an accepted library is cloned to and how the clone runs
 * as an activity.
 */
#include <algorithm>
#include <initializer_list>
#include <optional>

#include <gtest/gtest.h>

#include "app-web/web/WebPairingUI.h"
#include "core/activity/Activity.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarystorage/sync/LibraryInvitationsFakes.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::web {
namespace {

using test::runInLoop;

// Sets only the name and one byte of the id. inviter() uses another byte, so the two ids differ
// unless a test copies one to the other.
HostInfo peer(std::string name)
{
    HostInfo info;
    info.name = std::move(name);
    info.id[0] = 7;
    return info;
}

PairedDevice inviter(std::string name)
{
    PairedDevice device;
    device.name = std::move(name);
    device.id[0] = 9;
    return device;
}

// A question asked in a task of its own, and its answer once given.
struct Asked {
    // Empty until the asking call returns. In the tests, EXPECT_FALSE on it therefore means "no
    // answer yet", while a No is checked by comparing it with false.
    std::optional<bool> answer;
    // The task writes to the answer beside it by reference, so an Asked must stay at its address
    // while its task runs.
    Task task;
};

// Whether the question's asker has its answer once the woken tasks ran (it
// does not wait for an answer that may never come).
bool answeredSoon(const Asked& asked)
{
    // Ten turns at most, fewer once the answer is there. Virtual or real time need not pass, so a
    // question that is still waiting is not driven into its timeout.
    for (int i = 0; i < 10 && !asked.answer; ++i)
        yield();
    return asked.answer.has_value();
}

// Ends the tasks still asking.
void endAll(std::initializer_list<Asked*> asked)
{
    for (Asked* one : asked) {
        // The interruption makes a waiting question return a No, so the join does not wait for a
        // person. Tasks that have already ended may be in the list too.
        one->task.interrupt();
        one->task.join();
    }
}

void askPairing(WebPairingUI& ui, Asked& asked, const std::string& name)
{
    // The name is captured by value: callers pass literals, whose temporary string is gone when
    // this function returns, while the task still runs. The UI and the Asked are captured by
    // reference and have to outlive the task.
    asked.task = runTask([&ui, &asked, name] { asked.answer = ui.showPairingRequest({}, peer(name), {}); });
}

void askInvitation(WebPairingUI& ui, Asked& asked, const std::string& library)
{
    asked.task = runTask([&ui, &asked, library] { asked.answer = ui.showInvitation({}, library, inviter("Desk")); });
}

TEST(WebPairingUI, PairingRequestCodeAndFinish)
{
    runInLoop([] {
        WebPairingUI ui({});
        int changes = 0;
        auto connection = ui.requestChangeSignal().connect([&](const RequestInfo&) { ++changes; });
        Asked asked;
        askPairing(ui, asked, "Phone");
        // No yield is needed before this: runTask has already run the new task up to its first
        // wait, so the question is on the page.
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingRequested);
        EXPECT_EQ(ui.currentRequest().peer.name, "Phone");
        EXPECT_FALSE(asked.answer);
        ui.acceptRequest();
        asked.task.join();
        EXPECT_EQ(asked.answer, true);
        // Stays shown until the pairing protocol goes on.
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingRequested);

        bool codeReturned = false;
        // Showing a code also suspends its caller. There is no answer to return, so the flag
        // records that the call came back.
        Task code = runTask([&] {
            ui.showPairingCode("4711", {}, peer("Phone"));
            codeReturned = true;
        });
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingCodeProvided);
        EXPECT_EQ(ui.currentRequest().code, "4711");
        // Ends the wait of showPairingCode but does not remove the code; only finishing the
        // pairing clears the page.
        ui.declineRequest();
        code.join();
        EXPECT_TRUE(codeReturned);
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingCodeProvided) << "Decline leaves the code shown";
        ui.finishPairing({});
        EXPECT_EQ(ui.currentRequest(), RequestInfo{});
        // The request, the code and the cleared page. The Accept and the Decline change nothing
        // that is shown, so they do not signal.
        EXPECT_EQ(changes, 3);
    });
}

TEST(WebPairingUI, DeclineTimeoutAndInterruptionAnswerNo)
{
    test::runOnVirtualTime([] {
        WebPairingUI ui({});
        Asked declined;
        askPairing(ui, declined, "Phone");
        ui.declineRequest();
        declined.task.join();
        EXPECT_EQ(declined.answer, false);
        // A declined pairing request stays on the page until its pairing ends, so it has to be
        // cleared before the next question can be shown.
        ui.cancelPairing({});
        EXPECT_EQ(ui.currentRequest(), RequestInfo{});

        Asked invitation;
        askInvitation(ui, invitation, "Trips");
        EXPECT_EQ(ui.currentRequest().state, PairingState::copyInvitationProvided);
        EXPECT_EQ(ui.currentRequest().libraryName, "Trips");
        EXPECT_EQ(ui.currentRequest().peer.name, "Desk");
        // One second before the timeout the question is still open; two more seconds put the clock
        // one second past it.
        sleep(WebPairingUI::invitationTimeout - std::chrono::seconds(1));
        EXPECT_FALSE(invitation.answer);
        sleep(std::chrono::seconds(2));
        invitation.task.join();
        EXPECT_EQ(invitation.answer, false) << "an unanswered invitation times out";
        // An invitation clears itself when it ends, without the cancelPairing that a pairing
        // request needs.
        EXPECT_EQ(ui.currentRequest(), RequestInfo{});

        Asked interrupted;
        askInvitation(ui, interrupted, "Trips");
        interrupted.task.interrupt();
        interrupted.task.join();
        // The interruption reaches the asker as an ordinary No; an exception out of showInvitation
        // would have left the answer empty.
        EXPECT_EQ(interrupted.answer, false);
        EXPECT_EQ(ui.questionCount(), 0u);
    });
}

TEST(WebPairingUI, AcceptedInvitationClearsThePrompt)
{
    runInLoop([] {
        WebPairingUI ui({});
        Asked asked;
        askInvitation(ui, asked, "Trips");
        ui.acceptRequest();
        asked.task.join();
        EXPECT_EQ(asked.answer, true);
        // Unlike an accepted pairing request, which stays shown while its protocol goes on, an
        // accepted invitation leaves the page at once.
        EXPECT_EQ(ui.currentRequest(), RequestInfo{});
    });
}

// The page asks B's person about A's invitations. Left unanswered, the
// question goes before A stops waiting, whose next invitation is then shown.
TEST(WebPairingUI, AnUnansweredInvitationEndsBeforeItsInviterStopsWaiting)
{
    using sync::InvitationStage;
    using Stages = std::vector<InvitationStage>;
    test::runOnVirtualTime([] {
        WebPairingUI ui({});
        sync::invitationtest::TwoDevices f; // ends B's asking task before the page goes
        // Joins the two sides: an invitation that reaches B's library is handed to B's invitation
        // handling, which asks the person through the UI under test.
        f.peerB->library.onInvite = [&](const NodeID& source, const std::string& name) {
            f.invitedSide.notifyInviteToLibrary(
                source, name, sync::invitationtest::hostOf(sync::invitationtest::TwoDevices::a),
                [&ui](const NodeID& instance, const std::string& library, const PairedDevice& inviter) {
                    return ui.showInvitation(instance, library, inviter);
                },
                f.user.clone(), f.user.error());
        };
        int changes = 0;
        auto connection = ui.requestChangeSignal().connect([&](const RequestInfo&) { ++changes; });
        // A's invitation; the refusal of one, when it has one.
        auto invite = [&](std::string& refusal) {
            // Runs in a task of its own because invite() waits for B's answer, which the test body
            // has to give or withhold.
            return runTask([&] {
                try {
                    f.invite();
                } catch (const std::exception& failure) {
                    refusal = failure.what();
                }
            });
        };

        std::string refusal;
        const MonoTime start = currentTime();
        Task first = invite(refusal);
        yield();
        EXPECT_EQ(ui.currentRequest().state, PairingState::copyInvitationProvided);
        EXPECT_EQ(ui.currentRequest().libraryName, "Holidays");
        // Nobody answers, so virtual time runs on until B's question times out and its refusal
        // reaches A.
        first.join();
        EXPECT_LE(currentTime() - start, sync::LibraryInvitations::defaultAnswerTimeout);
        // "Dismissed" rather than a timeout on A's side shows that B's answer arrived first. If
        // the question lived longer than A's wait, the person could accept an invitation that A
        // had already given up.
        EXPECT_EQ(f.stages, (Stages{InvitationStage::waiting, InvitationStage::dismissed}))
            << "the question's end reaches A while A waits";
        EXPECT_EQ(ui.currentRequest(), RequestInfo{});
        EXPECT_EQ(changes, 2) << "shown, then gone";

        f.stages.clear();
        Task second = invite(refusal);
        yield();
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(ui.currentRequest().state, PairingState::copyInvitationProvided);
        ui.acceptRequest();
        second.join();
        EXPECT_EQ(f.stages, (Stages{InvitationStage::waiting, InvitationStage::accepted}));
        // Only the accepted invitation leads to a clone; the one that timed out leaves no trace
        // here.
        EXPECT_EQ(f.user.clonedInstances.size(), 1u);
    });
}

// Gives ids that differ only in their first byte, so tests can name pairings by small numbers.
// keyNumber does the same for keys.
PairingID pairingNumber(std::uint8_t n)
{
    PairingID id{};
    id[0] = n;
    return id;
}

KeyHash keyNumber(std::uint8_t n)
{
    KeyHash key{};
    key[0] = n;
    return key;
}

// A stranger's pairing request while an invitation is shown waits its turn:
// the invitation stays shown and answerable, and an Accept reaches only the
// question on the page.
TEST(WebPairingUI, QuestionsWaitTheirTurn)
{
    runInLoop([] {
        test::LogCapture log;
        WebPairingUI ui({});
        ui.acceptRequest(); // nothing shown: recorded, answers nobody
        EXPECT_TRUE(log.contains("Request accepted."));

        PairedDevice desk = inviter("Desk");
        desk.theirKey = keyNumber(1);
        Asked invitation;
        invitation.task = runTask([&] { invitation.answer = ui.showInvitation({}, "Trips", desk); });
        yield();
        EXPECT_FALSE(invitation.answer) << "an earlier Accept must not answer a later question";
        // Kept so that the test can later send an answer for this question after another one has
        // taken its place.
        const std::uint64_t invitationNumber = ui.currentRequest().question;
        EXPECT_NE(invitationNumber, 0u);
        EXPECT_EQ(ui.currentRequest().keyHash, keyHashToString(keyNumber(1)));

        // The stranger claims the desk's host id, with a key of its own.
        HostInfo stranger = peer("Desk");
        // The id is the same but the key is not, so a UI that went by the id alone would take both
        // questions for the same device's.
        stranger.id = desk.id;
        Asked request;
        request.task = runTask([&] { request.answer = ui.showPairingRequest(pairingNumber(5), stranger, keyNumber(2)); });
        yield();
        EXPECT_FALSE(invitation.answer) << "the stranger's request must not decline the invitation";
        EXPECT_EQ(ui.currentRequest().state, PairingState::copyInvitationProvided);
        EXPECT_EQ(ui.currentRequest().question, invitationNumber);
        // Counts the questions behind the one shown, without that one itself.
        EXPECT_EQ(ui.currentRequest().waiting, 1u);
        // The end of another pairing leaves the invitation too.
        ui.cancelPairing(pairingNumber(6));
        yield();
        EXPECT_FALSE(invitation.answer);

        // Names no question, so it answers the invitation on the page. The request that waited
        // then moves up, which leaves nobody waiting.
        ui.acceptRequest();
        invitation.task.join();
        EXPECT_EQ(invitation.answer, true);
        EXPECT_FALSE(request.answer);
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingRequested);
        EXPECT_EQ(ui.currentRequest().keyHash, keyHashToString(keyNumber(2)));
        EXPECT_EQ(ui.currentRequest().waiting, 0u);

        // An answer aimed at the invitation does not reach the question now shown.
        ui.answerQuestion(invitationNumber, true);
        yield();
        EXPECT_FALSE(request.answer);
        ui.answerQuestion(ui.currentRequest().question, false);
        request.task.join();
        EXPECT_EQ(request.answer, false);
        // The declined request stays shown until its pairing ends.
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingRequested);
        ui.cancelPairing(pairingNumber(5));
        EXPECT_EQ(ui.currentRequest(), RequestInfo{});
    });
}

// A device asking again and again while its question is shown is declined
// each time: the question shown keeps its number, so the person's Decline
// lands; another device's invitation and a pairing request wait their turn
// and are answerable after it.
TEST(WebPairingUI, ADevicesRepeatedQuestionsLeaveTheOneShownAnswerable)
{
    runInLoop([] {
        WebPairingUI ui({});
        PairedDevice desk = inviter("Desk");
        desk.theirKey = keyNumber(1);
        PairedDevice lamp = inviter("Lamp");
        lamp.theirKey = keyNumber(2);
        // Three askers with different keys, so none of these questions counts as a repeat of
        // another.
        Asked first, other, request;
        first.task = runTask([&] { first.answer = ui.showInvitation({}, "Trips", desk); });
        const std::uint64_t shownNumber = ui.currentRequest().question;
        other.task = runTask([&] { other.answer = ui.showInvitation({}, "Garden", lamp); });
        request.task
            = runTask([&] { request.answer = ui.showPairingRequest(pairingNumber(3), peer("Phone"), keyNumber(3)); });

        // Created at its full size, because the tasks keep references to the elements and growing
        // the vector would move them.
        std::vector<Asked> repeats(50);
        for (std::size_t i = 0; i < repeats.size(); ++i) {
            Asked& one = repeats[i];
            one.task = runTask(
                [&ui, &one, &desk, i] { one.answer = ui.showInvitation({}, "Work " + std::to_string(i), desk); });
            // No one has pressed anything, so the quick No comes from the UI itself.
            EXPECT_TRUE(answeredSoon(one)) << i;
            EXPECT_EQ(one.answer, false) << i;
        }
        EXPECT_EQ(ui.currentRequest().question, shownNumber);
        EXPECT_EQ(ui.currentRequest().libraryName, "Trips");
        // The invitations of Desk and Lamp and the phone's request. The fifty repeats were
        // declined without taking a place.
        EXPECT_EQ(ui.questionCount(), 3u);

        ui.answerQuestion(shownNumber, false);
        ASSERT_TRUE(answeredSoon(first));
        EXPECT_EQ(first.answer, false);
        // Lamp's invitation is next; the phone's pairing request comes after it.
        EXPECT_EQ(ui.currentRequest().peer.name, "Lamp");
        ui.answerQuestion(ui.currentRequest().question, true);
        EXPECT_TRUE(answeredSoon(other));
        EXPECT_EQ(other.answer, true);
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingRequested);
        ui.answerQuestion(ui.currentRequest().question, true);
        EXPECT_TRUE(answeredSoon(request));
        EXPECT_EQ(request.answer, true);

        // Once its question is answered, the device may ask again.
        Asked again;
        again.task = runTask([&] { again.answer = ui.showInvitation({}, "Work", desk); });
        EXPECT_FALSE(answeredSoon(again));
        // The accepted pairing request, which stays shown until its pairing ends, and the new
        // invitation behind it. The device's earlier question is settled, so this one is not
        // declined as a repeat.
        EXPECT_EQ(ui.questionCount(), 2u);
        endAll({&first, &other, &request, &again});
        for (Asked& one : repeats)
            endAll({&one});
        // The interruption ended the waiting invitation, but the accepted request has no asker
        // left and goes only with its pairing.
        ui.cancelPairing(pairingNumber(3));
        EXPECT_EQ(ui.questionCount(), 0u);
    });
}

// Invitation lines quote a short excerpt of the library name; past the
// first, a minute's lines become one with their count.
TEST(WebPairingUI, InvitationLogLinesAreLimitedAndQuoteAnExcerpt)
{
    test::runOnVirtualTime([] {
        test::LogCapture log;
        WebPairingUI ui({});
        const std::string hugeName(100 * 1024, 'n');
        // Counts only the lines that carry this tag, so lines from elsewhere cannot disturb the
        // numbers.
        const auto lineCount = [&] {
            const auto lines = log.lines();
            return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
                [](const std::string& line) { return line.find("webpairingui") != std::string::npos; }));
        };
        PairedDevice desk = inviter("Desk");
        desk.theirKey = keyNumber(1);
        Asked shown;
        shown.task = runTask([&] { shown.answer = ui.showInvitation({}, hugeName, desk); });
        for (int i = 0; i < 100; ++i) {
            // Called directly in the test's task, which works only because the first question is
            // still open and the repeat is declined without waiting. 100 rounds of 100 ms take 10
            // seconds, well within the minute of one log line.
            EXPECT_FALSE(ui.showInvitation({}, hugeName, desk));
            sleep(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(lineCount(), 2u) << "one line for the invitations, one for the declined repeats";
        sleep(std::chrono::seconds(60));
        EXPECT_FALSE(ui.showInvitation({}, hugeName, desk));
        // There were 102 invitations: the one shown, 100 in the loop and the last one. The first
        // had its own line, which leaves 101. Of the 101 declined repeats the first had its own
        // line too, which leaves 100.
        EXPECT_TRUE(log.contains("Received 101 invitations since the last such line"));
        EXPECT_TRUE(log.contains("100 questions of devices whose earlier question waits were declined"));
        for (const std::string& line : log.lines())
            EXPECT_LT(line.size(), 300u) << line.substr(0, 300);
        shown.task.interrupt();
        shown.task.join();
    });
}

// Pairing questions, which anyone may ask, fill only a room of their own:
// a paired device's question is still asked, and shown before the pairing
// requests not answered yet; paired devices' questions are bounded in turn.
TEST(WebPairingUI, PairingAndDeviceQuestionsHaveRoomOfTheirOwn)
{
    runInLoop([] {
        test::LogCapture log;
        WebPairingUI ui({});
        // One more than there is room for, so exactly the last request is turned away.
        std::vector<Asked> pairings(WebPairingUI::pairingQuestionLimit + 1);
        std::size_t full = 0;
        for (std::size_t i = 0; i < pairings.size(); ++i) {
            Asked& one = pairings[i];
            // Each request gets its own pairing id and key, so the limit is reached by different
            // askers and not by repeats.
            const auto n = static_cast<std::uint8_t>(i + 1);
            one.task = runTask([&ui, &one, &full, n] {
                try {
                    one.answer = ui.showPairingRequest(pairingNumber(n), peer("Phone"), keyNumber(n));
                } catch (const PairingQuestionsFullError&) {
                    ++full; // no answer: the pairing side refuses it as busy
                }
            });
        }
        // Only the refused request can be joined here; the others still wait for the person.
        pairings.back().task.join();
        EXPECT_EQ(full, 1u);
        EXPECT_TRUE(log.contains("Too many questions"));
        // The first request is accepted: it stays shown until its pairing goes on.
        const std::uint64_t accepted = ui.currentRequest().question;
        ui.acceptRequest();
        pairings.front().task.join();
        EXPECT_EQ(pairings.front().answer, true);
        const std::uint64_t secondRequest = accepted + 1; // questions are numbered as they come

        std::vector<Asked> invitations(WebPairingUI::deviceQuestionLimit + 1);
        for (std::size_t i = 0; i < invitations.size(); ++i) {
            PairedDevice device = inviter("Desk " + std::to_string(i));
            // Numbers from 100 up keep the devices' keys apart from each other and from the
            // requests' keys, which start at 1.
            device.theirKey = keyNumber(static_cast<std::uint8_t>(100 + i));
            Asked& one = invitations[i];
            one.task = runTask([&ui, &one, device] { one.answer = ui.showInvitation({}, "Trips", device); });
        }
        invitations.back().task.join();
        // Here the excess question gets a plain No, whereas an excess pairing request throws.
        EXPECT_EQ(invitations.back().answer, false) << "past the paired devices' own bound";
        EXPECT_EQ(ui.questionCount(), WebPairingUI::pairingQuestionLimit + WebPairingUI::deviceQuestionLimit);
        // The accepted request keeps its place even though invitations now wait, since its pairing
        // is still going on.
        EXPECT_EQ(ui.currentRequest().question, accepted);
        ui.cancelPairing(pairingNumber(1));
        // With the accepted request gone, the first invitation is shown although the other pairing
        // requests were asked earlier.
        EXPECT_EQ(ui.currentRequest().state, PairingState::copyInvitationProvided);
        EXPECT_EQ(ui.currentRequest().peer.name, "Desk 0");
        // The other invitations, plus the pairing requests without the one that was cancelled.
        EXPECT_EQ(ui.currentRequest().waiting,
                  WebPairingUI::deviceQuestionLimit - 1 + WebPairingUI::pairingQuestionLimit - 1);
        // An answer aimed at the request shown before does not reach the invitation.
        ui.answerQuestion(secondRequest, true);
        yield();
        EXPECT_FALSE(invitations.front().answer);
        ui.acceptRequest();
        invitations.front().task.join();
        EXPECT_EQ(invitations.front().answer, true);
        EXPECT_EQ(ui.currentRequest().peer.name, "Desk 1");

        for (auto* group : {&invitations, &pairings})
            for (Asked& one : *group) {
                one.task.interrupt();
                one.task.join();
            }
        // Starts at 1 because the first request was accepted. The refused one at the end never got
        // an answer and is checked separately.
        for (std::size_t i = 1; i < WebPairingUI::pairingQuestionLimit; ++i)
            EXPECT_EQ(pairings[i].answer, false);
        EXPECT_FALSE(pairings.back().answer);
        EXPECT_EQ(ui.questionCount(), 0u);
    });
}

TEST(WebPairingUI, FixedAnswers)
{
    // Runs without a loop or a task: these two questions are answered at once, without a person,
    // and nothing is shown.
    WebPairingUI ui({});
    EXPECT_TRUE(ui.showLibraryMovedOrCopiedDialog("/x", "X", true));
    EXPECT_EQ(ui.showCloneRequest(inviter("Desk")), NodeID{});
    EXPECT_EQ(ui.currentRequest(), RequestInfo{});
}

TEST(WebPairingUI, CloneFolderStaysInsideTheLibrariesFolder)
{
    WebPairingUI ui({});
    ui.setLibrariesPath("/srv/libraries");
    // The colon becomes a dash, and the rest of the name is kept.
    EXPECT_EQ(ui.cloneFolder("Trips: 2024"), std::filesystem::path("/srv/libraries/Trips- 2024"));
    // Each name would lead elsewhere if it were simply appended; joining "/abs" with
    // std::filesystem, for example, drops the folder before it. The UI may either throw or give a
    // changed name, as long as the result lies directly in the libraries folder.
    for (const char* name : {"a/b", "../up", "..", "/abs"}) {
        std::filesystem::path folder;
        try {
            folder = ui.cloneFolder(name);
        } catch (const std::exception&) {
            continue;
        }
        EXPECT_EQ(folder.parent_path(), std::filesystem::path("/srv/libraries")) << name;
    }
}

TEST(WebPairingUI, NoCloneWithoutATargetFolder)
{
    runInLoop([] {
        test::LogCapture log;
        int clones = 0;
        // setLibrariesPath is not called here, so there is no folder to clone into and the clone
        // function must not be reached.
        WebPairingUI ui([&](auto&&...) { ++clones; });
        // Compared with the count afterwards instead of with zero, so activities that were already
        // running do not matter.
        const std::size_t before = activeActivities().size();
        ui.cloneLibraryAfterInvite(inviter("Desk"), {}, {}, "Trips");
        EXPECT_TRUE(log.contains("Failed to create library path"));
        EXPECT_FALSE(log.contains("Clone library to"));
        EXPECT_EQ(activeActivities().size(), before);
        stopAllActivities();
        EXPECT_EQ(clones, 0);
    });
}

TEST(WebPairingUI, CloneRunsAsAnActivityWithProgress)
{
    runInLoop([] {
        test::LogCapture log;
        test::TempDir temp;
        std::filesystem::path target;
        std::vector<std::string> messages;
        std::string title;
        // Stands in for the real clone: it records what it was given, reports progress twice and
        // then fails.
        WebPairingUI ui([&](const PairedDevice& peer, const NodeID&, const NodeID&, const std::filesystem::path& folder,
                            const registry::SyncProgressCallback& progress) {
            EXPECT_EQ(peer.name, "Desk");
            target = folder;
            // The clone runs inside its own activity, which is the latest in the list, so back()
            // is the one whose title and progress are checked.
            auto activities = activeActivities();
            title = activities.back()->title();
            EXPECT_TRUE(progress({registry::SyncStage::revisions, 1, 4, 0, 0}));
            messages.push_back(activities.back()->message());
            EXPECT_TRUE(progress({registry::SyncStage::thumbnails, 2, 4, 0, 0}));
            messages.push_back(activities.back()->message());
            // The second and third values of a progress report are the amount done and the total;
            // the last report said 2 of 4.
            EXPECT_EQ(activities.back()->amountDone(), 2);
            EXPECT_EQ(activities.back()->totalAmount(), 4);
            // The failure has to end up in the log. cloneLibraryAfterInvite only starts the
            // activity, so its caller would not see an exception.
            throw std::runtime_error("peer went away");
        });
        ui.setLibrariesPath(temp.path());
        ui.cloneLibraryAfterInvite(inviter("Desk"), {}, {}, "Trips");
        // The clone runs in another task, so the values it recorded are read only after the
        // activities have been stopped.
        stopAllActivities();
        EXPECT_EQ(target, temp.path() / "Trips");
        // The escaped bytes are the UTF-8 forms of the opening and closing curly quotation marks.
        EXPECT_EQ(title, "Cloning library \xe2\x80\x9cTrips\xe2\x80\x9d");
        ASSERT_EQ(messages.size(), 2u);
        // A result of 0 means that the message begins with this text; what follows it is left
        // open.
        EXPECT_EQ(messages[0].rfind("Fetching revisions", 0), 0u);
        EXPECT_EQ(messages[1].rfind("Fetching metadata and thumbnails", 0), 0u);
        EXPECT_TRUE(log.contains("Clone library to '" + (temp.path() / "Trips").string() + "'"));
        EXPECT_TRUE(log.contains("Failed to clone library: peer went away"));
    });
}

} // namespace
} // namespace quillo::web
