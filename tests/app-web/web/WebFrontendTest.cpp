/*
 * Drives a WebFrontend through fake web sockets and checks what it writes back, logs and calls.
 * Messages put into a socket are read by processWS, which runs in a task for as long as the
 * connection lasts; signals from the model then lead to rendered updates for the subscribed
 * connections. The tests run on virtual time, so they can check delays of milliseconds and step
 * over the minute between log lines. A message is only handled once the test yields, sleeps or
 * joins, so those calls are part of each scenario.
 */
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FakeWebSocket.h"
#include "app-web/web/WebFrontend.h"
#include "app-web/web/WebPairingUI.h"
#include "core/runtime/Task.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/NestedJson.h"

namespace quillo::web {
namespace {

using namespace std::chrono_literals;
using test::FakeWebSocket;

// The payload is JSON rather than a string so that tests can also send a payload of the wrong
// kind, such as 42.
std::string command(const std::string& name, const nlohmann::json& payload)
{
    return nlohmann::json{{"command", name}, {"payload", payload}}.dump();
}

// How many captured lines hold the text.
std::ptrdiff_t mentions(const test::LogCapture& log, std::string_view text)
{
    // Held in a local so that begin and end belong to the same vector.
    const std::vector<std::string> lines = log.lines();
    return std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// A front end on test data, with one browser connection served in its own task.
struct FrontendFixture {
    // The members above the front end are what its model reads, points to or counts in. They are
    // declared before it, so they are destroyed after it.
    std::vector<registry::SyncDeviceInfo> devices;
    Signal<> devicesChanged;
    Signal<> librariesChanged;
    WebPairingUI pairingUI{{}};
    int accepted = 0;
    int declined = 0;
    // The device getter reads the fixture's vector when it is called, so a test changes the list
    // by replacing the vector and emitting the signal.
    WebFrontend frontend{WebFrontend::Model{
        [] { return std::vector<std::shared_ptr<LibraryInfo>>{}; }, &librariesChanged, [this] { return devices; },
        &devicesChanged, &pairingUI, [this] { ++accepted; }, [this] { ++declined; }}};
    FakeWebSocket socket;
    Task session;
    // Set only when processWS returns normally; an exception leaving processWS would skip it. A
    // true value therefore also shows that a failed connection was handled inside processWS.
    bool sessionEnded = false;

    FrontendFixture()
    {
        // Started in the constructor's body, when the front end and the socket that the task uses
        // are built.
        session = runTask([this] {
            frontend.processWS(socket);
            sessionEnded = true;
        });
    }
    ~FrontendFixture()
    {
        // The hang-up lets processWS return; without it the join would wait for a connection that
        // goes on. The front end is shut down only after its connection has ended. Some tests have
        // already hung up and joined by themselves, so both calls must bear being repeated.
        socket.hangUp();
        session.join();
        frontend.shutdown();
    }
    void send(const std::string& text)
    {
        socket.receive(text);
        // Gives the session's task its turn, so that the message has been handled when send
        // returns. Calling receive alone only queues it.
        yield();
    }
    void changeDevices(const std::string& name)
    {
        registry::SyncDeviceInfo device;
        device.name = name;
        device.state = registry::SyncDeviceState::connected;
        // The new list is in place before the signal, so whoever renders in answer to it finds the
        // new device. The list is replaced, not extended: it holds one device after each call.
        devices = {device};
        devicesChanged.emit();
    }
};

TEST(WebFrontend, SubscribedConnectionGetsEachChange)
{
    test::runOnVirtualTime([] {
        FrontendFixture f;
        f.send(command("subscribe", "device-list"));
        EXPECT_TRUE(f.socket.written.empty()) << "nothing is sent on subscription";
        const MonoTime changed = currentTime();
        f.changeDevices("Phone <1>");
        sleep(1s);
        ASSERT_EQ(f.socket.written.size(), 1u);
        // The device's name is escaped for HTML, as its angle brackets would otherwise become
        // markup in the page.
        EXPECT_EQ(f.socket.written[0].data,
                  R"({"component":"device-list","content":"<tr><td>Phone &lt;1&gt;</td><td>connected</td></tr>"})");
        // An update follows a single change after 20 ms. The comparison can be exact because the
        // clock is virtual.
        EXPECT_EQ(f.socket.written[0].time - changed, 20ms);
        // A second subscription of the same connection changes nothing.
        f.send(command("subscribe", "device-list"));
        EXPECT_EQ(f.frontend.subscriberCount("device-list"), 1u);
        f.changeDevices("Tablet");
        sleep(1s);
        // One more update, not two: subscribing twice does not double what the connection
        // receives. The count then stays at 2 after the unsubscription, although the list changes
        // again.
        EXPECT_EQ(f.socket.written.size(), 2u);
        f.send(command("unsubscribe", "device-list"));
        f.changeDevices("Laptop");
        sleep(1s);
        EXPECT_EQ(f.socket.written.size(), 2u);
        EXPECT_FALSE(f.sessionEnded);
    });
}

TEST(WebFrontend, UnreadableMessagesAreSkipped)
{
    // Texts that are no JSON, are JSON but no object, lack a member, name an unknown command or
    // nest too deeply. The front end treats them alike: a line in the log and on to the next
    // message.
    const std::vector<std::string> unreadable = {
        "{not json",
        "[1, 2]",
        R"({"command": "dance", "payload": "device-list"})",
        R"({"payload": "device-list"})",
        R"({"command": "subscribe"})",
        "\"subscribe\"",
        R"({"command": 1, "payload": "device-list"})",
        R"({"command": "subscribe", "payload": )" + test::nestedJsonArrays() + "}",
    };
    // Each alone is logged, the connection goes on.
    for (const auto& text : unreadable) {
        // A new front end and log for each text. Within one front end, further unreadable messages
        // are only counted for a minute after the first line, which would hide whether the later
        // texts are reported.
        test::runOnVirtualTime([&] {
            test::LogCapture log;
            FrontendFixture f;
            f.send(text);
            // The excerpt keeps a failure readable, as the nested text is very long.
            EXPECT_TRUE(log.contains("Failed to parse WS command")) << text.substr(0, 80);
            EXPECT_FALSE(f.sessionEnded);
        });
    }
    test::runOnVirtualTime([] {
        test::LogCapture log;
        FrontendFixture f;
        // The same JSON would subscribe as a text message; the second argument marks it as binary,
        // which is enough to refuse it.
        f.socket.receive(command("subscribe", "device-list"), true);
        yield();
        EXPECT_TRUE(log.contains("Failed to parse WS command")) << "a binary message";
        // Ignored without a word.
        log.clear();
        // These three can be parsed, since their commands are known. What does not exist is the
        // component, the subscription to end or the event, and that is no reason for a line.
        f.send(command("subscribe", "no-such-component"));
        f.send(command("unsubscribe", "library-list"));
        f.send(command("event", "no-such-event"));
        EXPECT_TRUE(log.lines().empty());
        // The connection still serves.
        f.send(command("subscribe", "device-list"));
        f.changeDevices("Phone");
        sleep(1s);
        EXPECT_EQ(f.socket.written.size(), 1u);
        EXPECT_FALSE(f.sessionEnded);
    });
}

// Over one connection or many: the first gets a line, the rest are counted
// until the next one a minute later.
TEST(WebFrontend, AFloodOfUnreadableMessagesIsLoggedOnceThenCounted)
{
    // The first connection is the fixture's own and sends all of its messages; the second case
    // adds 1,999 others with one message each.
    struct Case {
        const char* name;
        int connections;
        int each;
    };
    const std::vector<Case> cases = {
        {"one connection", 1, 100'000},
        {"many connections", 2'000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runOnVirtualTime([&] {
            test::LogCapture log;
            FrontendFixture f;
            // Nothing yields inside the loop, so the whole flood is queued before the session
            // reads any of it. The unknown command comes first, at i = 0, and is the one that the
            // first log line quotes.
            for (int i = 0; i < c.each; ++i)
                f.socket.receive(i % 2 ? "{not json" : R"({"command": "dance", "payload": "x"})");
            yield();
            for (int n = 1; n < c.connections; ++n) {
                FakeWebSocket other;
                // Message and hang-up are both queued before processWS is called, because it runs
                // in the test's own task here and would otherwise wait for more input.
                other.receive("{not json");
                other.hangUp();
                f.frontend.processWS(other);
            }
            f.send(command("subscribe", "device-list"));
            EXPECT_EQ(f.frontend.subscriberCount("device-list"), 1u) << "the connection still serves";
            EXPECT_EQ(mentions(log, "Failed to parse WS command: Unknown command: dance"), 1);
            // The shorter text would also match a line about the other kind of failure or a line
            // with a count, so the two kinds share one limit.
            EXPECT_EQ(mentions(log, "WS command"), 1);
            sleep(61s);
            f.send(command("dance", "x"));
            // The count leaves out the message that had a line of its own and includes the one
            // just sent. For one connection that is 100,000 - 1 + 1 = 100,000, for many 2,000 - 1
            // + 1 = 2,000.
            EXPECT_EQ(mentions(log, std::to_string(c.connections * c.each) +
                               " WS commands could not be parsed since the last such line, the latest: "
                               "Unknown command: dance"),
                      1);
            EXPECT_LE(log.lines().size(), 4u);
        });
    }
}

TEST(WebFrontend, PayloadThatIsNoStringEndsTheConnection)
{
    test::runOnVirtualTime([] {
        test::LogCapture log;
        FrontendFixture f;
        f.send(command("subscribe", "device-list"));
        // Unlike the unreadable messages, this one parses, as a payload of another kind is kept as
        // text. It fails when the subscription needs a string, and that ends the whole connection.
        f.send(command("subscribe", 42));
        EXPECT_TRUE(f.sessionEnded);
        EXPECT_TRUE(log.contains("Web socket connection failed"));
        EXPECT_EQ(f.frontend.subscriberCount("device-list"), 0u) << "its subscriptions are gone";
    });
}

TEST(WebFrontend, FailedConnectionsAreLoggedOnceThenCountedEachMinute)
{
    test::runOnVirtualTime([] {
        test::LogCapture log;
        FrontendFixture f;
        // Needs no hang-up: the failure itself makes processWS return. The number sent as payload
        // appears in the error, which tells the connections apart in the log.
        const auto failWith = [&](int payload) {
            FakeWebSocket socket;
            socket.receive(command("subscribe", payload));
            f.frontend.processWS(socket);
        };
        for (int i = 0; i < 100; ++i)
            failWith(i);
        EXPECT_EQ(mentions(log, "Web socket connection failed: The payload is not a string: 0"), 1);
        // Without its first letter the text matches both "Web socket connection failed" and the
        // counting line, which has a lower case "web".
        EXPECT_EQ(mentions(log, "eb socket connection"), 1);
        sleep(61s);
        failWith(100);
        // Payloads 1 to 99 were counted silently, and the one just sent makes 100. The line quotes
        // the latest of them.
        EXPECT_EQ(mentions(log, "100 web socket connections failed since the last such line, the latest: "
                           "The payload is not a string: 100"),
                  1);
        EXPECT_EQ(mentions(log, "eb socket connection"), 2);
    });
}

TEST(WebFrontend, ClosedConnectionLeavesNoSubscription)
{
    test::runOnVirtualTime([] {
        test::LogCapture log;
        FrontendFixture f;
        f.send(command("subscribe", "device-list"));
        f.send(command("subscribe", "library-list"));
        f.socket.hangUp();
        // Once processWS has returned, the subscriptions must be gone, as nothing keeps the socket
        // alive for a later update.
        f.session.join();
        EXPECT_EQ(f.frontend.subscriberCount("device-list"), 0u);
        EXPECT_EQ(f.frontend.subscriberCount("library-list"), 0u);
        f.changeDevices("Phone");
        sleep(1s);
        EXPECT_TRUE(f.socket.written.empty());
        // A hang-up is the normal end of a connection and is not reported as a failure.
        EXPECT_FALSE(log.contains("Web socket connection failed"));
    });
}

TEST(WebFrontend, TheConnectionLoopEndsAfterASendUnderWay)
{
    test::runOnVirtualTime([] {
        FrontendFixture f;
        ManualEvent release;
        // While this is set, a write to the socket waits for the event, which stands for a browser
        // that does not read.
        f.socket.holdWrites = &release;
        f.send(command("subscribe", "device-list"));
        f.changeDevices("Phone");
        sleep(1s);
        ASSERT_EQ(f.socket.heldWrites, 1);
        f.socket.hangUp();
        sleep(1s);
        // processWS may not return yet although the browser is gone: its caller may destroy the
        // socket right afterwards, while the waiting send still uses it.
        EXPECT_FALSE(f.sessionEnded) << "the socket must outlive the send";
        release.emit();
        f.session.join();
        EXPECT_TRUE(f.sessionEnded);
        EXPECT_EQ(f.socket.written.size(), 1u);
    });
}

// A connection that does not take its updates in holds up no other's; while
// its send waits only the latest update stays queued for it.
TEST(WebFrontend, AConnectionThatDoesNotReadHoldsUpNoOther)
{
    test::runOnVirtualTime([] {
        FrontendFixture f;
        ManualEvent release;
        f.socket.holdWrites = &release;
        f.send(command("subscribe", "device-list"));
        FakeWebSocket other;
        Task otherSession = runTask([&] { f.frontend.processWS(other); });
        other.receive(command("subscribe", "device-list"));
        yield();
        // The other connection gets all three updates. The held one has "Phone" in its waiting
        // send; "Tablet" is queued behind it and then replaced by "Laptop".
        for (const char* name : {"Phone", "Tablet", "Laptop"}) {
            f.changeDevices(name);
            sleep(1s);
        }
        EXPECT_EQ(other.written.size(), 3u);
        EXPECT_EQ(f.socket.heldWrites, 1);
        // Cleared before the release, so that the queued second send goes through instead of
        // waiting on the event again.
        f.socket.holdWrites = nullptr;
        release.emit();
        sleep(1s);
        ASSERT_EQ(f.socket.written.size(), 2u);
        EXPECT_NE(f.socket.written[0].data.find("Phone"), std::string::npos);
        EXPECT_NE(f.socket.written[1].data.find("Laptop"), std::string::npos);
        // The task refers to the local socket, so it has to end before the test's scope does.
        other.hangUp();
        otherSession.join();
    });
}

TEST(WebFrontend, EventsRunTheirActions)
{
    test::runOnVirtualTime([] {
        FrontendFixture f;
        f.send(command("event", "accept-pairing-request"));
        f.send(command("event", "decline-pairing-request"));
        f.send(command("event", "decline-pairing-request"));
        EXPECT_EQ(f.accepted, 1);
        EXPECT_EQ(f.declined, 2);
    });
}

// A button's answer names its question: it reaches that question only while it is shown.
TEST(WebFrontend, AnAnswerNamingItsQuestionReachesOnlyThatQuestion)
{
    test::runOnVirtualTime([] {
        FrontendFixture f;
        std::optional<bool> first, second;
        // Each call returns only with an answer. The second question therefore waits behind the
        // first, and its own answer stays empty until the first is settled.
        Task asking = runTask([&] { first = f.pairingUI.showInvitation({}, "Trips", PairedDevice{}); });
        Task next = runTask([&] { second = f.pairingUI.showInvitation({}, "Work", PairedDevice{}); });
        yield();
        const std::uint64_t shown = f.pairingUI.currentRequest().question;
        // None of these three may answer: a number that is not the shown question's, a suffix that
        // is no number, and a known number under an unknown event name.
        f.send(command("event", "accept-pairing-request:" + std::to_string(shown + 1)));
        f.send(command("event", "accept-pairing-request:x"));
        f.send(command("event", "other:" + std::to_string(shown)));
        EXPECT_FALSE(first);
        f.send(command("event", "accept-pairing-request:" + std::to_string(shown)));
        asking.join();
        EXPECT_EQ(first, true);
        // Pressed twice: the second press is not taken for the question now shown.
        f.send(command("event", "accept-pairing-request:" + std::to_string(shown)));
        EXPECT_FALSE(second);
        f.send(command("event", "decline-pairing-request:" + std::to_string(f.pairingUI.currentRequest().question)));
        next.join();
        EXPECT_EQ(second, false);
        // Answers that carry a number go to the question itself and not through the model's two
        // actions, which serve the events without one.
        EXPECT_EQ(f.accepted + f.declined, 0);
    });
}

TEST(WebFrontend, BurstOfChangesGivesOneUpdate)
{
    test::runOnVirtualTime([] {
        FrontendFixture f;
        f.send(command("subscribe", "device-list"));
        // The changes come 1.5 ms apart, so the last one falls at 13.5 ms, before the 20 ms after
        // the first have passed. One update covers them all and shows the final state.
        for (int i = 0; i < 10; ++i) {
            f.changeDevices("Phone " + std::to_string(i));
            sleep(1500us);
        }
        sleep(1s);
        ASSERT_EQ(f.socket.written.size(), 1u);
        EXPECT_NE(f.socket.written[0].data.find("Phone 9"), std::string::npos);
    });
}

TEST(WebFrontend, SteadyChangesStillUpdateEvery200Milliseconds)
{
    test::runOnVirtualTime([] {
        FrontendFixture f;
        f.send(command("subscribe", "device-list"));
        std::vector<MonoTime> changes;
        // The changes come every 10 ms, closer together than the 20 ms delay. An update that
        // waited for quiet alone would not be sent before the second is over.
        for (int i = 0; i < 100; ++i) {
            changes.push_back(currentTime());
            f.changeDevices("Phone " + std::to_string(i));
            sleep(10ms);
        }
        const auto& written = f.socket.written;
        ASSERT_GE(written.size(), 4u);
        // Each update comes at most 200 ms after the first change it had not shown yet.
        MonoTime shown{};
        for (const auto& update : written) {
            // Finds the first change not older than the previous update. If an update came at 200
            // ms, for example, the next one is measured from the change at 200 ms and must arrive
            // by 400 ms.
            auto firstUnshown = std::find_if(changes.begin(), changes.end(), [&](MonoTime t) { return t >= shown; });
            ASSERT_NE(firstUnshown, changes.end());
            EXPECT_LE(update.time - *firstUnshown, 200ms);
            shown = update.time;
        }
    });
}

TEST(WebFrontend, OneRenderingIsSharedBySubscribers)
{
    test::runOnVirtualTime([] {
        FrontendFixture f;
        FakeWebSocket second;
        Task other = runTask([&] { f.frontend.processWS(second); });
        f.send(command("subscribe", "pairing-request"));
        second.receive(command("subscribe", "pairing-request"));
        yield();
        Task asking = runTask([&] { f.pairingUI.showPairingRequest({}, HostInfo{{}, 0, "Phone"}, {}); });
        sleep(1s);
        ASSERT_EQ(f.socket.written.size(), 1u);
        ASSERT_EQ(second.written.size(), 1u);
        EXPECT_EQ(f.socket.written[0].data, second.written[0].data);
        EXPECT_NE(second.written[0].data.find("event-accept-pairing-request"), std::string::npos);
        // A connection whose sends fail keeps its subscription, the other is served.
        second.failWrites = true;
        // The decline only answers the asker. The prompt leaves the page when its pairing is
        // cancelled, and that change brings the second update.
        f.pairingUI.declineRequest();
        asking.join();
        f.pairingUI.cancelPairing({});
        sleep(1s);
        EXPECT_EQ(f.socket.written.size(), 2u);
        // A failed write does not end a subscription; only an unsubscription or the end of the
        // connection does.
        EXPECT_EQ(f.frontend.subscriberCount("pairing-request"), 2u);
        second.hangUp();
        other.join();
    });
}

TEST(WebFrontend, ActivitiesAreFollowed)
{
    test::runOnVirtualTime([] {
        FrontendFixture f;
        f.send(command("subscribe", "activity-list"));
        ManualEvent release;
        auto activity = runActivity([&](Activity::Context& context) {
            context.title = "Scanning";
            context.message = "Holiday";
            context.totalAmount = 10;
            context.amountDone = 3;
            context.checkpoint();
            // Keeps the activity running, and so listed, while its row is checked.
            release.wait();
        });
        sleep(1s);
        ASSERT_FALSE(f.socket.written.empty());
        // The markup is inside a JSON string, so its quotes arrive with a backslash before them.
        EXPECT_NE(f.socket.written.back().data.find("<i class=\\\"title\\\">Scanning</i>: Holiday"), std::string::npos)
            << f.socket.written.back().data;
        EXPECT_NE(f.socket.written.back().data.find("3 of 10"), std::string::npos);
        release.emit();
        activity->joinUninterruptible();
        sleep(1s);
        // Only the last update is compared, because the number of updates before it does not
        // matter. Once the activity has ended its row is gone and the content is empty.
        EXPECT_EQ(f.socket.written.back().data, R"({"component":"activity-list","content":""})");
    });
}

} // namespace
} // namespace quillo::web
