#include <optional>

#include <gtest/gtest.h>

#include "app-web/web/WebPairingUI.h"
#include "core/activity/Activity.h"
#include "core/runtime/Task.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::web {
namespace {

using test::runInLoop;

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
    std::optional<bool> answer;
    Task task;
};

void askPairing(WebPairingUI& ui, Asked& asked, const std::string& name)
{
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
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingRequested);
        EXPECT_EQ(ui.currentRequest().peer.name, "Phone");
        EXPECT_FALSE(asked.answer);
        ui.acceptRequest();
        asked.task.join();
        EXPECT_EQ(asked.answer, true);
        // Stays shown until the pairing protocol goes on.
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingRequested);

        bool codeReturned = false;
        Task code = runTask([&] {
            ui.showPairingCode("4711", {}, peer("Phone"));
            codeReturned = true;
        });
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingCodeProvided);
        EXPECT_EQ(ui.currentRequest().code, "4711");
        ui.declineRequest();
        code.join();
        EXPECT_TRUE(codeReturned);
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingCodeProvided) << "Decline leaves the code shown";
        ui.finishPairing({});
        EXPECT_EQ(ui.currentRequest(), RequestInfo{});
        EXPECT_EQ(changes, 3);
    });
}

TEST(WebPairingUI, DeclineAndEndOfPairingAnswerNo)
{
    runInLoop([] {
        WebPairingUI ui({});
        Asked declined;
        askPairing(ui, declined, "Phone");
        ui.declineRequest();
        declined.task.join();
        EXPECT_EQ(declined.answer, false);

        Asked invitation;
        askInvitation(ui, invitation, "Trips");
        EXPECT_EQ(ui.currentRequest().state, PairingState::copyInvitationProvided);
        EXPECT_EQ(ui.currentRequest().libraryName, "Trips");
        EXPECT_EQ(ui.currentRequest().peer.name, "Desk");
        ui.cancelPairing({});
        invitation.task.join();
        EXPECT_EQ(invitation.answer, false);

        Asked interrupted;
        askInvitation(ui, interrupted, "Trips");
        interrupted.task.interrupt();
        interrupted.task.join();
        EXPECT_EQ(interrupted.answer, false);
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
        EXPECT_EQ(ui.currentRequest(), RequestInfo{});
    });
}

// An Accept answers the question on the page only: a question that was
// replaced was declined, and one asked after the Accept still waits.
TEST(WebPairingUI, AnswersReachOnlyTheQuestionShown)
{
    runInLoop([] {
        test::LogCapture log;
        WebPairingUI ui({});
        ui.acceptRequest(); // nothing shown: recorded, answers nobody
        EXPECT_TRUE(log.contains("Request accepted."));

        Asked first;
        askInvitation(ui, first, "Trips");
        yield();
        EXPECT_FALSE(first.answer) << "an earlier Accept must not answer a later question";

        Asked second;
        askPairing(ui, second, "Stranger");
        first.task.join();
        EXPECT_EQ(first.answer, false) << "the replaced question is declined";
        EXPECT_EQ(ui.currentRequest().state, PairingState::pairingRequested) << "the replaced invitation leaves the new prompt";
        EXPECT_FALSE(second.answer);

        ui.acceptRequest();
        second.task.join();
        EXPECT_EQ(second.answer, true);
    });
}

TEST(WebPairingUI, FixedAnswers)
{
    WebPairingUI ui({});
    EXPECT_TRUE(ui.showLibraryMovedOrCopiedDialog("/x", "X", true));
    EXPECT_EQ(ui.showCloneRequest(inviter("Desk")), NodeID{});
    EXPECT_EQ(ui.currentRequest(), RequestInfo{});
}

TEST(WebPairingUI, CloneFolderStaysInsideTheLibrariesFolder)
{
    WebPairingUI ui({});
    ui.setLibrariesPath("/srv/libraries");
    EXPECT_EQ(ui.cloneFolder("Trips: 2024"), std::filesystem::path("/srv/libraries/Trips- 2024"));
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
        WebPairingUI ui([&](auto&&...) { ++clones; });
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
        WebPairingUI ui([&](const PairedDevice& peer, const NodeID&, const NodeID&, const std::filesystem::path& folder,
                            const registry::SyncProgressCallback& progress) {
            EXPECT_EQ(peer.name, "Desk");
            target = folder;
            auto activities = activeActivities();
            title = activities.back()->title();
            EXPECT_TRUE(progress({registry::SyncStage::revisions, 1, 4, 0, 0}));
            messages.push_back(activities.back()->message());
            EXPECT_TRUE(progress({registry::SyncStage::thumbnails, 2, 4, 0, 0}));
            messages.push_back(activities.back()->message());
            EXPECT_EQ(activities.back()->amountDone(), 2);
            EXPECT_EQ(activities.back()->totalAmount(), 4);
            throw std::runtime_error("peer went away");
        });
        ui.setLibrariesPath(temp.path());
        ui.cloneLibraryAfterInvite(inviter("Desk"), {}, {}, "Trips");
        stopAllActivities();
        EXPECT_EQ(target, temp.path() / "Trips");
        EXPECT_EQ(title, "Cloning library \xe2\x80\x9cTrips\xe2\x80\x9d");
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].rfind("Fetching revisions", 0), 0u);
        EXPECT_EQ(messages[1].rfind("Fetching metadata and thumbnails", 0), 0u);
        EXPECT_TRUE(log.contains("Clone library to '" + (temp.path() / "Trips").string() + "'"));
        EXPECT_TRUE(log.contains("Failed to clone library: peer went away"));
    });
}

} // namespace
} // namespace quillo::web
