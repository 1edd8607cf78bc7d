/*
 * Drives the answering side of device pairing through a scripted person and checks what each
 * caller is told, as text such as "403 Pairing request declined". A pairing runs request, shown
 * code, SPAKE2 share exchange, then acknowledgement, and the fixture plays the initiator against a
 * store in a temporary folder. The scripted answers sleep, throw or refuse, and most scenarios run
 * on virtual time, so waits of minutes can be checked to the second. The back-off and turn-keeping
 * classes get their clock as an argument and are tested alone, as are the BSON form of the device
 * status and the typed code.
 */
#include <gtest/gtest.h>

#include "core/runtime/ManualEvent.h"
#include "base/bson/BsonDocument.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/LocalPairingAPI.h"
#include "librarybase/pairing/PairingBackOff.h"
#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/pairing/PairingTurns.h"
#include "librarybase/support/IdentityFixture.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"
#include "tests/librarybase/peer/RefusingPeerAPIs.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;

// A prompt whose answers the test scripts.
struct ScriptedUI : PairingUI {
    // Runs inside showPairingRequest, so a replacement that sleeps keeps the request pending for
    // that long, and one that throws makes the question itself fail.
    std::function<bool()> answer = [] { return true; };
    // When set, answers by the asking host instead.
    std::function<bool(const HostInfo&)> answerFor;
    bool declineCode = false; // the person presses Decline on the code
    std::vector<std::string> events;
    std::string code;
    // Key and ID of the latest request, overwritten by the next one. They are set before the
    // answer runs, so a test can use the ID while requestPairing is still waiting.
    KeyHash shownKey{};
    PairingID shownID{};
    // Emitted by cancelPairing and finishPairing to release a showPairingCode that is still
    // waiting.
    ManualEvent cleared;

    // Records the event before asking for the answer, so an answer that looks at events already
    // finds its own request there.
    bool showPairingRequest(const PairingID& id, const HostInfo& peer, const KeyHash& keyHash) override
    {
        events.push_back("request " + peer.name);
        shownKey = keyHash;
        shownID = id;
        return answerFor ? answerFor(peer) : answer();
    }
    // Stays in the call for as long as the code is on display, until the pairing is cancelled or
    // finished. Returning earlier, as the declineCode branch does after one second, is how the
    // person's refusal reaches the API.
    void showPairingCode(const std::string& shown, const PairingID&, const HostInfo&) override
    {
        events.push_back("code");
        code = shown;
        if (declineCode) {
            sleep(1s); // then the person presses Decline
            return;
        }
        cleared.wait();
    }
    void cancelPairing(const PairingID&) override
    {
        events.push_back("cancel");
        cleared.emit();
    }
    void finishPairing(const PairingID&) override
    {
        events.push_back("finish");
        cleared.emit();
    }
};

// Holds the responder's store, the peer's store and two ready connections. The tests run the API
// on the first store and speak for the peer through the caller connection.
class LocalPairingAPITest : public ::testing::Test {
public:
    test::TempDir dir;
    std::unique_ptr<PairingStore> store;
    std::unique_ptr<PairingStore> peerStore;
    ConnectionInfo caller;
    ConnectionInfo stranger;
    HostInfo peerHost;

    // Three different prepared identities keep the responder, the caller and the stranger apart by
    // key. The stranger also needs its own address, because connectionOf gives each connection the
    // same one and the API matches callers by address as well as by key.
    void SetUp() override
    {
        test::copyPreparedIdentity(0, dir.path() / "own");
        test::copyPreparedIdentity(1, dir.path() / "peer");
        test::copyPreparedIdentity(2, dir.path() / "stranger");
        test::runInLoop([&] {
            store = std::make_unique<PairingStore>(dir.path() / "own", DeviceType::server, DeviceFeatures{DeviceFeature::sync});
            peerStore = std::make_unique<PairingStore>(dir.path() / "peer", DeviceType::notebook, DeviceFeatures{DeviceFeature::sync});
            PairingStore strangerStore(dir.path() / "stranger", DeviceType::pc, DeviceFeatures{});
            caller = connectionOf(dir.path() / "peer");
            stranger = connectionOf(dir.path() / "stranger");
            stranger.remoteAddress = {"192.0.2.66", 50000};
        });
        // The announced port 4443 differs on purpose from the connection's source port 50000, so a
        // test can tell which of the two ends up in the stored device.
        peerHost = HostInfo{peerStore->hostID(), 4443, "bob@notebook", DeviceType::notebook, {DeviceFeature::sync}};
    }

    // Builds the connection a server would hand over for a client that presented the certificate
    // in this folder. The key hash is computed from that certificate, so both fields describe the
    // same key.
    static ConnectionInfo connectionOf(const std::filesystem::path& folder)
    {
        ConnectionInfo connection;
        connection.tls = true;
        connection.certificate = certificateFromPem(test::readNative(folder / "cert.pem"));
        connection.certificateKeyHash = certificateKeyHash(connection.certificate.get());
        connection.remoteAddress = {"192.0.2.44", 50000};
        return connection;
    }

    // The initiator's SPAKE2 for a pairing.
    std::unique_ptr<Spake2> initiator(const PairingStart& start, const std::string& code)
    {
        // Both sides must feed in the same values in the same order: the initiator's key hash, the
        // responder's, then the context made from the pairing ID. A difference in any of them, or
        // in the code, gives other keys, and the confirmations no longer match.
        return std::make_unique<Spake2>(Spake2::Role::a, pairingPassword(code), caller.certificateKeyHash,
                                        store->keyHash(), pairingContext(start.pairingID));
    }

    // Number of files in the responder's devices folder, as text. It looks at the disk, so it
    // would also notice a device file that was written without the store listing the device.
    std::string devicesFolderListing() const { return std::to_string(test::listFiles(dir.path() / "own" / "devices").size()); }
};

// Counts lines rather than occurrences: a line that holds the text twice still counts once.
std::size_t linesWith(const test::LogCapture& log, std::string_view text)
{
    const auto lines = log.lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Turns the outcome of a call into one comparable string: status, space, message, or "ok" when
// nothing was thrown. Other exception types pass through, which the interruption test relies on.
std::string statusOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const HttpStatusError& error) {
        return std::to_string(error.status()) + " " + error.what();
    }
    return "ok";
}

TEST_F(LocalPairingAPITest, ACodeConfirmedPairingStoresTheCaller)
{
    // The complete successful exchange, in the order an initiator has to follow. Each step needs a
    // result of the one before: the ID from the request, the code from the screen, and the reply's
    // share to compute the confirmation.
    test::runOnVirtualTime([&] {
        ScriptedUI ui;
        LocalPairingAPI api(*store, ui, {"0.0.0.0", 8443});
        EXPECT_FALSE(api.deviceStatus(caller).isAuthenticated);

        PairingStart start = api.requestPairing(caller, peerHost);
        EXPECT_EQ(ui.shownKey, caller.certificateKeyHash);
        EXPECT_EQ(start.expiresIn, 120);
        // The host the caller gets back combines the store's identity with the port given to the
        // API's constructor, 8443.
        EXPECT_EQ(start.host, (HostInfo{store->hostID(), 8443, store->displayName(), DeviceType::server, {DeviceFeature::sync}}));
        ASSERT_EQ(ui.code.size(), 5u);
        // A displayed code is already in normal form, so typing it exactly as shown leaves it
        // unchanged.
        EXPECT_EQ(normalizePairingCode(ui.code), ui.code);

        auto spake = initiator(start, ui.code);
        PairingShare reply = api.exchangeKeys(caller, start.pairingID, spake->share());
        auto keys = spake->finish(reply.share);
        // Equal confirmations prove to the initiator that the responder derived the same keys,
        // hence knew the same code, before it sends its own confirmation.
        EXPECT_EQ(keys.peerConfirmation, reply.confirmation);
        api.acknowledgePairing(caller, start.pairingID, keys.ownConfirmation);
        // Gives other tasks a turn before the events are compared, since the code display is
        // waiting for its release.
        yield();

        EXPECT_EQ(ui.events, (std::vector<std::string>{"request bob@notebook", "code", "finish"}));
        const PairedDevice& device = store->getDevice(peerHost.id);
        EXPECT_EQ(device.theirKey, caller.certificateKeyHash);
        EXPECT_EQ(device.myKey, store->keyHash());
        // The address joins two sources: the IP comes from the connection and the port from the
        // announced host information, so 50000 does not appear.
        EXPECT_EQ(device.lastAddress, (SocketAddress{"192.0.2.44", 4443}));
        EXPECT_EQ(device.name, "bob@notebook");
        EXPECT_TRUE(api.deviceStatus(caller).isAuthenticated);
        EXPECT_FALSE(api.deviceStatus(stranger).isAuthenticated);
        // The pairing is over: a replayed acknowledgement fits nothing.
        EXPECT_EQ(statusOf([&] { api.acknowledgePairing(caller, start.pairingID, keys.ownConfirmation); }),
                  "403 Unknown or expired pairing");
    });
}

TEST_F(LocalPairingAPITest, EveryFailedPairingIsCancelledAndStoresNothing)
{
    // One way for an accepted pairing to fail. The shared loop makes the request before run is
    // called and checks the aftermath after it, so run must leave the pairing ended.
    struct Case {
        const char* what;
        // May be null when the default script will do; the loop checks before calling it.
        std::function<void(ScriptedUI&)> prepare;
        // Runs the initiator's side after an accepted request; returns the last status.
        std::function<std::string(LocalPairingAPITest&, LocalPairingAPI&, const PairingStart&, ScriptedUI&)> run;
        const char* status;
    };
    // Plays the initiator up to its confirmation. A refused exchange throws out of here, so cases
    // that expect the refusal wrap the whole call in statusOf.
    auto exchangeWithCode = [](LocalPairingAPITest& t, LocalPairingAPI& api, const PairingStart& start, const std::string& code) {
        auto spake = t.initiator(start, code);
        PairingShare reply = api.exchangeKeys(t.caller, start.pairingID, spake->share());
        return spake->finish(reply.share);
    };
    const Case cases[] = {
        {"wrong code", nullptr,
         [&](auto& t, auto& api, const auto& start, auto& ui) {
             // Picks a code that is certain to differ from the displayed one: "22222", or "33333"
             // if the display happens to show "22222". The exchange itself still succeeds, and the
             // mismatch comes to light at the acknowledgement.
             std::string wrong = ui.code == "22222" ? "33333" : "22222";
             auto keys = exchangeWithCode(t, api, start, wrong);
             return statusOf([&] { api.acknowledgePairing(t.caller, start.pairingID, keys.ownConfirmation); });
         },
         "403 Pairing confirmation failed"},
        {"second exchange", nullptr,
         [&](auto& t, auto& api, const auto& start, auto& ui) {
             // The first exchange uses up the pairing's single try. Repeating it fails even with
             // the right code, so a caller cannot test several codes against one pairing.
             exchangeWithCode(t, api, start, ui.code);
             return statusOf([&] { exchangeWithCode(t, api, start, ui.code); });
         },
         "403 Unknown or expired pairing"},
        {"acknowledgement after 120 s", nullptr,
         [&](auto& t, auto& api, const auto& start, auto& ui) {
             auto keys = exchangeWithCode(t, api, start, ui.code);
             // One second past the 120 s that the request announced as its lifetime.
             sleep(121s);
             return statusOf([&] { api.acknowledgePairing(t.caller, start.pairingID, keys.ownConfirmation); });
         },
         "403 Unknown or expired pairing"},
        {"abort", nullptr,
         [&](auto& t, auto& api, const auto& start, auto& ui) {
             api.abortPairing(t.caller, start.pairingID);
             return statusOf([&] { exchangeWithCode(t, api, start, ui.code); });
         },
         "403 Unknown or expired pairing"},
        {"invalid share", nullptr,
         [&](auto& t, auto& api, const auto& start, auto&) {
             // A malformed share is answered with 400 rather than 403, yet it ends the pairing
             // like the other failures do.
             Spake2Share bad{};
             bad[0] = 4;
             return statusOf([&] { api.exchangeKeys(t.caller, start.pairingID, bad); });
         },
         "400 Invalid key share"},
        {"acknowledgement without exchange", nullptr,
         [&](auto& t, auto& api, const auto& start, auto&) {
             // An acknowledgement that comes too early is refused but leaves the pairing alive.
             // The abort after it would throw if the pairing were gone, and it supplies the single
             // "cancel" that the shared checks expect.
             std::string first = statusOf([&] { api.acknowledgePairing(t.caller, start.pairingID, Spake2Confirmation{}); });
             api.abortPairing(t.caller, start.pairingID);
             return first;
         },
         "403 Unknown or expired pairing"},
        {"decline on the code", [](ScriptedUI& ui) { ui.declineCode = true; },
         [&](auto& t, auto& api, const auto& start, auto& ui) {
             // The scripted person declines one second after the code appears, so after two
             // seconds the pairing has ended.
             sleep(2s);
             return statusOf([&] { exchangeWithCode(t, api, start, ui.code); });
         },
         "403 Unknown or expired pairing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new UI and API but shares the fixture's store, so the checks for
        // "nothing stored" also cover the cases before it.
        test::runOnVirtualTime([&] {
            ScriptedUI ui;
            if (c.prepare)
                c.prepare(ui);
            LocalPairingAPI api(*store, ui, {"0.0.0.0", 8443});
            PairingStart start = api.requestPairing(caller, peerHost);
            EXPECT_EQ(c.run(*this, api, start, ui), c.status);
            yield();
            EXPECT_EQ(ui.events.back(), "cancel");
            EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "cancel"), 1);
            EXPECT_EQ(store->findDevice(peerHost.id), nullptr);
            EXPECT_EQ(devicesFolderListing(), "0");
            // The responder is free for the next pairing.
            ui.answer = [] { return false; };
            // Being declined means the question reached the person again. A 409 would mean that
            // the failed pairing still holds its place, and a 429 that its failure is held against
            // the caller.
            EXPECT_EQ(statusOf([&] { api.requestPairing(caller, peerHost); }), "403 Pairing request declined");
        });
    }
}

TEST_F(LocalPairingAPITest, RefusedRequests)
{
    test::runOnVirtualTime([&] {
        ScriptedUI ui;
        LocalPairingAPI api(*store, ui, {"0.0.0.0", 8443});
        ui.answer = [] { return false; };
        EXPECT_EQ(statusOf([&] { api.requestPairing(caller, peerHost); }), "403 Pairing request declined");
        // A refusal makes the caller wait before it may ask again. Without this sleep the next
        // request would get 429 and never reach the person.
        sleep(PairingBackOff::first);
        ui.answer = [] {
            // Longer than the API waits for an answer, so the late "yes" comes after the request
            // has already timed out.
            sleep(101s);
            return true;
        };
        EXPECT_EQ(statusOf([&] { api.requestPairing(caller, peerHost); }), "403 Pairing request timed out");
        // The time-out was the second strike in a row, so the wait has doubled.
        sleep(2 * PairingBackOff::first);
        EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "cancel"), 2);

        // Default-constructed, so it carries no certificate. The request and the status query both
        // need one.
        ConnectionInfo plain;
        EXPECT_EQ(statusOf([&] { api.requestPairing(plain, peerHost); }), "403 Need to authenticate with client certificate");
        EXPECT_EQ(statusOf([&] { api.deviceStatus(plain); }), "403 Need to authenticate with client certificate");
        // A host that claims the responder's own ID cannot be a peer, and port 0 could not be
        // reached later. Both are refused as bad input, without a question to the person.
        HostInfo own = peerHost;
        own.id = store->hostID();
        EXPECT_EQ(statusOf([&] { api.requestPairing(caller, own); }), "400 Invalid host information");
        HostInfo noPort = peerHost;
        noPort.httpPort = 0;
        EXPECT_EQ(statusOf([&] { api.requestPairing(caller, noPort); }), "400 Invalid host information");

        // One pairing at a time per key and per address; another caller cannot touch it.
        ui.answer = [] { return true; };
        PairingStart start = api.requestPairing(caller, peerHost);
        // Each of these two connections shares one trait with the pending pairing, the key in the
        // first and the address in the second. Either match alone is enough for the 409.
        ConnectionInfo moved = caller;
        moved.remoteAddress.ip = "192.0.2.45";
        ConnectionInfo sameAddress = stranger;
        sameAddress.remoteAddress = caller.remoteAddress;
        EXPECT_EQ(statusOf([&] { api.requestPairing(moved, peerHost); }), "409 Another pairing is in progress");
        EXPECT_EQ(statusOf([&] { api.requestPairing(sameAddress, peerHost); }), "409 Another pairing is in progress");
        Spake2Share share{};
        EXPECT_EQ(statusOf([&] { api.exchangeKeys(stranger, start.pairingID, share); }), "403 Unknown or expired pairing");
        EXPECT_EQ(statusOf([&] { api.abortPairing(stranger, start.pairingID); }), "403 Unknown or expired pairing");
        // The right caller with one bit of the ID changed is refused as well: both the key and the
        // ID have to fit. The wording is the same in both cases, so it does not tell which of them
        // was wrong.
        PairingID other = start.pairingID;
        other[0] ^= 1;
        EXPECT_EQ(statusOf([&] { api.abortPairing(caller, other); }), "403 Unknown or expired pairing");
        api.abortPairing(caller, start.pairingID);
        yield();
    });
}

// A stranger whose request went unanswered waits before it may ask again,
// longer each time, while another device pairs; the refusals are logged a
// line at a time, not one each.
TEST_F(LocalPairingAPITest, ARepeatedStrangerIsHeldOffWhileAnotherDevicePairs)
{
    test::runOnVirtualTime([&] {
        test::LogCapture log;
        ScriptedUI ui;
        ui.answer = [] { return false; };
        LocalPairingAPI api(*store, ui, {"0.0.0.0", 8443});
        // Carries the same name as the real device but another ID, so the events look alike and
        // the key is what tells the two apart.
        HostInfo lookAlike = peerHost;
        lookAlike.id[0] ^= 1;
        EXPECT_EQ(statusOf([&] { api.requestPairing(stranger, lookAlike); }), "403 Pairing request declined");
        EXPECT_EQ(statusOf([&] { api.requestPairing(stranger, lookAlike); }),
                  "429 Too many pairing requests, try again in 15 s");
        // Another key from the same address, and the same key from another address, wait as well.
        ConnectionInfo newKey = stranger;
        newKey.certificateKeyHash[0] ^= 1;
        ConnectionInfo elsewhere = stranger;
        elsewhere.remoteAddress.ip = "192.0.2.67";
        // Ten of the fifteen seconds pass, so five remain, both for the new key at the old address
        // and for the old key at a new one.
        sleep(10s);
        EXPECT_EQ(statusOf([&] { api.requestPairing(newKey, lookAlike); }),
                  "429 Too many pairing requests, try again in 5 s");
        EXPECT_EQ(statusOf([&] { api.requestPairing(elsewhere, lookAlike); }),
                  "429 Too many pairing requests, try again in 5 s");
        // These refusals must not lengthen the wait. The sleep of 6 s after them brings the total
        // to 16 s, just past the original 15, and the next request is put to the person again.
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ(statusOf([&] { api.requestPairing(stranger, lookAlike); }).substr(0, 3), "429");
        EXPECT_EQ(linesWith(log, "Refused a pairing request"), 1u);
        sleep(6s);
        ui.answer = [] {
            sleep(101s);
            return true;
        };
        // A request that timed out counts as a strike just like a refused one, so the following
        // wait is 30 s instead of 15.
        EXPECT_EQ(statusOf([&] { api.requestPairing(stranger, lookAlike); }), "403 Pairing request timed out");
        EXPECT_EQ(statusOf([&] { api.requestPairing(stranger, lookAlike); }),
                  "429 Too many pairing requests, try again in 30 s");
        // Two of the more than 300 requests reached the person: the declined one and the one that
        // timed out.
        EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "request bob@notebook"), 2);

        // Meanwhile the device of the person pairs, and is shown with its key.
        ui.answer = [] { return true; };
        PairingStart start = api.requestPairing(caller, peerHost);
        EXPECT_EQ(ui.shownKey, caller.certificateKeyHash);
        auto spake = initiator(start, ui.code);
        PairingShare reply = api.exchangeKeys(caller, start.pairingID, spake->share());
        api.acknowledgePairing(caller, start.pairingID, spake->finish(reply.share).ownConfirmation);
        yield();
        EXPECT_NE(store->findDevice(peerHost.id), nullptr);
        EXPECT_EQ(store->findDevice(lookAlike.id), nullptr);
    });
}

// Requests of many keys and addresses wait their turn beside each other, up
// to a bound; past it they are refused with 409, logged once.
TEST_F(LocalPairingAPITest, AFloodWhilePairingsWaitIsBoundedAndLoggedOnce)
{
    test::runOnVirtualTime([&] {
        test::LogCapture log;
        ScriptedUI ui;
        ui.answer = [] {
            sleep(50s);
            return false;
        };
        LocalPairingAPI api(*store, ui, {"0.0.0.0", 8443});
        // Sized in advance, since each task writes its result into its own slot while the others
        // are still running.
        std::vector<std::string> statuses(LocalPairingAPI::pendingLimit);
        std::vector<Task> waiting;
        // Makes callers that differ in key and address. For the later calls the values wrap: 300
        // gives key byte 44 and address 198.51.100.50. A wrapped value may match a waiting caller,
        // which leads to the same 409.
        const auto other = [&](int i) {
            ConnectionInfo connection = caller;
            connection.certificateKeyHash[1] = static_cast<std::uint8_t>(i);
            connection.remoteAddress.ip = "198.51.100." + std::to_string(i % 250);
            return connection;
        };
        for (std::size_t i = 0; i < statuses.size(); ++i)
            waiting.push_back(runTask([&, i] {
                statuses[i] = statusOf([&] { api.requestPairing(other(static_cast<int>(i)), peerHost); });
            }));
        // Lets the tasks send their requests. Each answer takes 50 s, so all places are still
        // taken while the further callers are refused.
        sleep(1s);
        // The person is asked for all pending requests at once; none of them waits for the answer
        // to another.
        EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "request bob@notebook"),
                  static_cast<std::ptrdiff_t>(LocalPairingAPI::pendingLimit));
        for (int i = 0; i < 300; ++i)
            EXPECT_EQ(statusOf([&] { api.requestPairing(other(100 + i), peerHost); }), "409 Another pairing is in progress");
        EXPECT_EQ(linesWith(log, "another pairing is in progress"), 1u);
        for (Task& task : waiting)
            task.join();
        for (const std::string& status : statuses)
            EXPECT_EQ(status, "403 Pairing request declined");
    });
}

// Strangers with fresh keys, asking over and over and never answered, do
// not keep a device's request from the person: it waits its turn beside
// theirs, or takes a place they give up before them. Strangers that also
// come from a fresh address each time, ask again at once when theirs timed
// out and soon when refused, keep it off for at most one answer time-out.
TEST_F(LocalPairingAPITest, StrangersDoNotKeepADevicesRequestFromThePerson)
{
    // One mix of strangers, with the longest delay the device may suffer among them.
    struct Case {
        int strangers;
        bool freshAddresses;
        // Applies to answers other than 403. A stranger whose question timed out asks again at
        // once.
        Duration retryAfterRefusal;
        Duration shownWithin; // after the device's first request
    };
    // With seven strangers the device must succeed on its first try, because a failed try costs it
    // 2 s and the limit is 1 s. The larger groups can fill the places, so there the device may
    // have to wait until one of their questions times out.
    const Case cases[] = {
        {7, false, 1s, 1s},
        {10, false, 1s, LocalPairingAPI::answerTimeout + 5s},
        {8, true, 100ms, LocalPairingAPI::answerTimeout},
        {12, true, 100ms, LocalPairingAPI::answerTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.strangers << (c.freshAddresses ? " from fresh addresses" : ""));
        test::runOnVirtualTime([&] {
            ScriptedUI ui;
            // The device is accepted immediately. A stranger's question stays open for an hour,
            // far beyond the time-out, so it holds its place for as long as the API permits.
            ui.answerFor = [](const HostInfo& host) {
                if (host.name == "bob@notebook")
                    return true;
                sleep(1h); // the person never answers a stranger
                return false;
            };
            LocalPairingAPI api(*store, ui, {"0.0.0.0", 8443});
            bool stop = false;
            int addresses = 0;
            std::vector<Task> strangers;
            for (int i = 0; i < c.strangers; ++i)
                strangers.push_back(runTask([&, i] {
                    HostInfo host = peerHost;
                    host.name = "stranger";
                    int round = 0;
                    while (!stop) {
                        ++round;
                        ConnectionInfo fresh = stranger;
                        // The stranger's number and its round make a new key for each request, so
                        // no wait tied to a key applies. The round is split over two bytes: round
                        // 300 gives 44 and 1. With fixed addresses the wait tied to the address
                        // still applies.
                        fresh.certificateKeyHash[0] = static_cast<std::uint8_t>(i);
                        fresh.certificateKeyHash[1] = static_cast<std::uint8_t>(round);
                        fresh.certificateKeyHash[2] = static_cast<std::uint8_t>(round >> 8);
                        const int address = c.freshAddresses ? addresses++ % 250 : i;
                        fresh.remoteAddress.ip = "198.51.100." + std::to_string(address + 1);
                        host.id[0] = static_cast<std::uint8_t>(i);
                        if (statusOf([&] { api.requestPairing(fresh, host); }).substr(0, 3) != "403")
                            sleep(c.retryAfterRefusal);
                    }
                }));
            // A head start in which the strangers can take the places before the device asks for
            // the first time.
            sleep(5s);
            const MonoTime firstAsked = currentTime();
            std::optional<PairingStart> start;
            // Asks again every 2 s, as a patient device would, and gives up after five minutes so
            // that a device that is never let in fails the test instead of hanging it.
            while (!start && currentTime() - firstAsked < 5min) {
                try {
                    start = api.requestPairing(caller, peerHost);
                } catch (const HttpStatusError&) {
                    sleep(2s);
                }
            }
            EXPECT_TRUE(start);
            if (start) {
                EXPECT_LE(currentTime() - firstAsked, c.shownWithin);
                auto spake = initiator(*start, ui.code);
                PairingShare reply = api.exchangeKeys(caller, start->pairingID, spake->share());
                api.acknowledgePairing(caller, start->pairingID, spake->finish(reply.share).ownConfirmation);
                EXPECT_NE(store->findDevice(peerHost.id), nullptr);
            }
            // The flag has to be set before the shutdown. The shutdown ends the strangers' open
            // requests, and each then checks the flag; if it were still false, they would go on
            // asking and the joins would not return.
            stop = true;
            api.shutdown();
            for (Task& task : strangers)
                task.join();
            // The store outlives the case. A device left in it would make the next case's check
            // for a stored device pass without a new pairing.
            store->removePairedDevice(peerHost.id);
        });
    }
}

// A withdrawal holds the caller off; a request ended because this side
// closed its connection, or refused because the person's questions are
// full, does not.
TEST_F(LocalPairingAPITest, OnlyTheCallersOwnEndingsHoldItOff)
{
    struct Case {
        const char* what;
        bool heldOff;
    };
    for (const Case c : {Case{"withdrawn", true}, Case{"connection closed", false}, Case{"questions full", false}}) {
        SCOPED_TRACE(c.what);
        test::runOnVirtualTime([&] {
            ScriptedUI ui;
            const std::string what = c.what;
            // The request is recorded before this runs, so a size of 1 marks the first question,
            // which fails as if there were no room for it. In the other two cases the answer is
            // slow enough for the request to be ended from outside.
            ui.answer = [&] {
                if (what == "questions full" && ui.events.size() == 1)
                    throw PairingQuestionsFullError();
                sleep(50s);
                return false;
            };
            LocalPairingAPI api(*store, ui, {"0.0.0.0", 8443});
            std::string status;
            bool interrupted = false;
            // The interruption is not an HTTP error, so statusOf lets it through and it is noted
            // here. In that case status stays empty.
            Task request = runTask([&] {
                try {
                    status = statusOf([&] { api.requestPairing(caller, peerHost); });
                } catch (const InterruptedException&) {
                    interrupted = true;
                }
            });
            sleep(1s);
            // The request has not returned yet, so the test takes the pairing ID from what the
            // person was shown.
            if (what == "withdrawn")
                api.abortPairing(caller, ui.shownID);
            else if (what == "connection closed")
                request.interrupt(); // as the server does when it closes the connection
            request.join();
            EXPECT_EQ(ui.events.back(), "cancel");
            if (what == "connection closed")
                EXPECT_TRUE(interrupted);
            else
                EXPECT_EQ(status, what == "withdrawn" ? "403 Pairing request declined" : "409 Another pairing is in progress");
            ui.answer = [] { return false; };
            const std::string again = statusOf([&] { api.requestPairing(caller, peerHost); });
            // A 429 shows that the first ending counted as a strike. Being declined shows that the
            // second request went straight to the person.
            EXPECT_EQ(again, c.heldOff ? "429 Too many pairing requests, try again in 15 s" : "403 Pairing request declined");
        });
    }
}

TEST(PairingBackOff, DoublesUpToItsBoundAndForgets)
{
    PairingBackOff backOff;
    KeyHash key{};
    key[0] = 1;
    MonoTime now{};
    EXPECT_EQ(backOff.remaining(key, "192.0.2.1", now), Duration::zero());
    std::vector<Duration> waits;
    // The clock stands still, so the strikes add up: the wait doubles from 15 s to 480 s, and the
    // next step, 960 s, is cut to 900 s. Asking with a different address shows that the key alone
    // carries the wait.
    for (int i = 0; i < 8; ++i) {
        backOff.strike(key, "192.0.2.1", now);
        waits.push_back(backOff.remaining(key, "192.0.2.9", now));
    }
    EXPECT_EQ(waits, (std::vector<Duration>{15s, 30s, 60s, 120s, 240s, 480s, 900s, 900s}));
    // An IPv6 device is its /64.
    KeyHash other{};
    other[0] = 2;
    // Another key than the one asked about below, so a wait found there can come only from the
    // address. 2001:db8:1:2:aaaa::1 shares the first 64 bits with the struck address, while
    // 2001:db8:1:3::5 does not.
    backOff.strike(KeyHash{}, "2001:db8:1:2::5", now);
    EXPECT_EQ(backOff.remaining(other, "2001:db8:1:2:aaaa::1", now), 15s);
    EXPECT_EQ(backOff.remaining(other, "2001:db8:1:3::5", now), Duration::zero());
    // Quiet for long after its wait, the key starts afresh; once paired it is forgotten.
    now += 900s + PairingBackOff::longest + 1s;
    backOff.strike(key, "192.0.2.1", now);
    EXPECT_EQ(backOff.remaining(key, "192.0.2.9", now), 15s);
    backOff.forget(key);
    EXPECT_EQ(backOff.remaining(key, "192.0.2.9", now), Duration::zero());
    // Kept entries are bounded: the soonest free go first.
    const auto many = [](std::size_t i) {
        KeyHash hash{};
        hash[0] = static_cast<std::uint8_t>(i);
        hash[1] = static_cast<std::uint8_t>(i >> 8);
        hash[2] = 7;
        return hash;
    };
    const std::size_t count = 3 * PairingBackOff::entryLimit;
    // Strikes come one second apart, so entry i is free again at i + 15 s and the earliest struck
    // are the first to be dropped.
    for (std::size_t i = 0; i < count; ++i)
        backOff.strike(many(i), "", now + std::chrono::seconds(i));
    // Asks at the moment of the entry's own strike, so a kept entry reports its full 15 s and a
    // dropped one reports zero, however much later the last strike was.
    const auto remainingAtStrike = [&](std::size_t i) {
        return backOff.remaining(many(i), "", now + std::chrono::seconds(i));
    };
    EXPECT_EQ(remainingAtStrike(0), Duration::zero());
    // The newest entry that must be gone: exactly entryLimit strikes came after it.
    EXPECT_EQ(remainingAtStrike(count - PairingBackOff::entryLimit - 1), Duration::zero());
    EXPECT_EQ(remainingAtStrike(count - 100), 15s);
    EXPECT_EQ(remainingAtStrike(count - 1), 15s);
}

// Places that free go to the callers refused before, in order, and to a
// newcomer only when nobody remembered still asks.
TEST(PairingTurns, FreedPlacesGoToTheEarliestRefusedThatStillAsk)
{
    // Uses two bytes because the flood further down needs more than 256 different keys.
    const auto key = [](int n) {
        KeyHash hash{};
        hash[0] = static_cast<std::uint8_t>(n);
        hash[1] = static_cast<std::uint8_t>(n >> 8);
        return hash;
    };
    const MonoTime start{};
    PairingTurns turns;
    EXPECT_TRUE(turns.take(key(1), "192.0.2.1", 1, start)) << "nobody waits";
    // The third argument is the number of free places. With none free the caller is refused and
    // remembered, which puts key 2 ahead of key 3.
    EXPECT_FALSE(turns.take(key(2), "192.0.2.2", 0, start));
    EXPECT_FALSE(turns.take(key(3), "192.0.2.3", 0, start + 1s));
    // A place frees: not for a newcomer, nor for the later of the two.
    EXPECT_FALSE(turns.take(key(4), "192.0.2.4", 1, start + 2s));
    // Key 3 is refused although a place is free, because key 2 was turned away earlier and is
    // still remembered. Asking again renews key 3's own entry.
    EXPECT_FALSE(turns.take(key(3), "192.0.2.3", 1, start + 2s));
    EXPECT_TRUE(turns.take(key(2), "192.0.2.2", 1, start + 3s));
    // Another key from the address of a remembered caller neither takes its turn nor keeps it alive.
    EXPECT_FALSE(turns.take(key(5), "192.0.2.3", 1, start + 4s));
    // Being refused here also puts key 9 on the list, which is why the count below is three. Key 5
    // is not counted, as its address already belongs to key 3.
    EXPECT_FALSE(turns.take(key(9), "192.0.2.9", 3, start + 4s)) << "places to spare, but callers refused before ask";
    EXPECT_EQ(turns.waiting(start + 4s), 3u) << "the callers of keys 3, 4 and 9";
    // Key 3 is quiet for longer than the renewal while key 4 asks again: key 4 has the turn.
    EXPECT_FALSE(turns.take(key(4), "192.0.2.4", 0, start + 8s));
    // Key 3 last asked at 2 s, so it has been quiet for the renewal plus 1 s and drops out. Key 4
    // asked again at 8 s and key 9 asked at 4 s, so both are still within it.
    const MonoTime later = start + 2s + PairingTurns::renewal + 1s;
    EXPECT_TRUE(turns.take(key(4), "192.0.2.4", 1, later));
    // Key 4 has taken its place and left the list, so the one still waiting is key 9.
    EXPECT_EQ(turns.waiting(later), 1u);

    // An IPv6 device is its /64.
    EXPECT_FALSE(turns.take(key(6), "2001:db8:1:2::5", 0, later));
    EXPECT_FALSE(turns.take(key(7), "2001:db8:1:2:aaaa::1", 0, later));
    // Keys 6 and 7 come from the same /64 and count as one caller; the other is key 9.
    EXPECT_EQ(turns.waiting(later), 2u);

    // A flood of new keys and addresses past the bound: the caller refused
    // before it keeps its turn, and the flood is forgotten once it is quiet.
    for (int i = 0; i < 2 * static_cast<int>(PairingTurns::entryLimit); ++i) {
        // Gives each caller its own address: number 600 becomes 10.0.2.100. Without that, callers
        // would share an entry and the list would not fill up.
        const std::string address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        EXPECT_FALSE(turns.take(key(100 + i), address, 0, later + 1s));
    }
    EXPECT_EQ(turns.waiting(later + 1s), PairingTurns::entryLimit);
    // Key 9 has been quiet for longer than the renewal by now, so key 6 is the earliest caller
    // left. It gets the place ahead of the whole flood that came after it.
    EXPECT_TRUE(turns.take(key(6), "2001:db8:1:2::5", 1, later + 2s));
    EXPECT_FALSE(turns.take(key(1000), "198.51.100.1", 1, later + 2s)) << "the flood asked within the renewal";
    // The flood last asked at one second past later, so it has been quiet for the renewal plus 1 s
    // and no longer blocks a newcomer.
    EXPECT_TRUE(turns.take(key(1000), "198.51.100.1", 1, later + 2s + PairingTurns::renewal));
}

TEST_F(LocalPairingAPITest, BannedDevicesAreNotAsked)
{
    // Written before the store below is opened on the same folder. The fixture's own store was
    // opened earlier, in SetUp, so this test uses a second one.
    dir.write("own/banned-devices.json", "[{\"key\": \"" + keyHashToString(caller.certificateKeyHash) + "\"}]");
    test::runOnVirtualTime([&] {
        PairingStore banning(dir.path() / "own", DeviceType::server, {DeviceFeature::sync});
        ScriptedUI ui;
        LocalPairingAPI api(banning, ui, {"0.0.0.0", 8443});
        EXPECT_EQ(statusOf([&] { api.requestPairing(caller, peerHost); }), "403 Device is banned");
        // The ban is checked before the person is involved, so neither a question nor a
        // cancellation shows up.
        EXPECT_TRUE(ui.events.empty());
    });
}

TEST_F(LocalPairingAPITest, ShutdownEndsAWaitingRequest)
{
    test::runOnVirtualTime([&] {
        ScriptedUI ui;
        // Turns the interruption into an ordinary "no". The caller must still be told 503 and not
        // "declined", so the shutdown takes precedence over whatever the question returns.
        ui.answer = [] {
            try {
                sleep(50s);
            } catch (const InterruptedException&) {
                return false; // an interruption is a "no"
            }
            return true;
        };
        LocalPairingAPI api(*store, ui, {"0.0.0.0", 8443});
        std::string status;
        Task request = runTask([&] { status = statusOf([&] { api.requestPairing(caller, peerHost); }); });
        sleep(1s);
        api.shutdown();
        request.join();
        EXPECT_EQ(status, "503 Pairing service has been shut down");
        EXPECT_EQ(ui.events.back(), "cancel");
        EXPECT_EQ(statusOf([&] { api.requestPairing(caller, peerHost); }), "503 Pairing service has been shut down");
    });
}

// Over RPC the pairing interface serves only the device status, answered
// for the connection's certificate in the same record as over REST.
TEST_F(LocalPairingAPITest, TheDeviceStatusIsServedOverRpc)
{
    test::runInLoop([&] {
        ScriptedUI ui;
        LocalPairingAPI api(*store, ui, {"0.0.0.0", 8443});
        test::RefusingBramoAPI root;
        const BramoRpcService service(root, &api);
        // Looks up the methods for the given connection on each call, so the answer depends on who
        // is connected and not on the service alone.
        const auto call = [](const BramoRpcService& served, const ConnectionInfo& connection) {
            return served.methodsFor(connection).dispatch(RpcCall{1, "pairing.deviceStatus", {}});
        };
        for (const ConnectionInfo* connection : {&caller, &stranger}) {
            // Has to stay alive while the element is read, because a BSON iterator points into the
            // document's buffer and holds no copy.
            const RpcResult result = call(service, *connection);
            ASSERT_TRUE(result);
            const bson_iter_t element = result->iter();
            EXPECT_EQ(deviceStatusFromBson(&element), api.deviceStatus(*connection));
        }
        EXPECT_EQ(statusOf([&] { call(service, ConnectionInfo{}); }), "403 Need to authenticate with client certificate");
        // Without a pairing API the service has no such method to offer, even for a caller with a
        // valid certificate.
        EXPECT_ANY_THROW(call(BramoRpcService(root), caller));
    });
}

TEST(DeviceStatusBson, OtherFormsAreRefused)
{
    const DeviceStatus status{{DeviceFeature::sync}, "alice@server", DeviceType::server, true};
    // _bson_t, not bson_t: a template argument drops the typedef's alignment, with a warning.
    const auto read = [](const std::function<void(_bson_t*)>& write) {
        BsonDocument document;
        write(document.get());
        bson_iter_t element;
        bson_iter_init(&element, document.get());
        bson_iter_next(&element);
        return statusOf([&] { deviceStatusFromBson(&element); });
    };
    // The regular form passes through the same helper first, which shows that the refusals below
    // come from the changed forms and not from the way they are read.
    EXPECT_EQ(read([&](bson_t* d) { appendDeviceStatusBson(d, "v", status); }), "ok");
    const std::vector<std::pair<const char*, std::function<void(_bson_t*)>>> cases = {
        {"not a document", [](bson_t* d) { bson_append_utf8(d, "v", -1, "x", -1); }},
        {"a member missing",
         [](bson_t* d) {
             // A nested document is written into its parent's buffer, so it must be ended before
             // the parent is used again; the same goes for the arrays below. The length -1 lets
             // the library measure the string itself.
             bson_t inner;
             bson_append_document_begin(d, "v", -1, &inner);
             bson_append_utf8(&inner, "name", -1, "x", -1);
             bson_append_document_end(d, &inner);
         }},
        {"unknown feature",
         [&](bson_t* d) {
             // Complete and well typed apart from the feature name, so an unknown name alone is
             // enough for a refusal and is not skipped.
             bson_t inner;
             bson_t features;
             bson_append_document_begin(d, "v", -1, &inner);
             bson_append_array_begin(&inner, "features", -1, &features);
             bson_append_utf8(&features, "0", -1, "teleport", -1);
             bson_append_array_end(&inner, &features);
             bson_append_utf8(&inner, "name", -1, "x", -1);
             bson_append_utf8(&inner, "deviceType", -1, "server", -1);
             bson_append_bool(&inner, "isAuthenticated", -1, false);
             bson_append_document_end(d, &inner);
         }},
        {"flag as text",
         [&](bson_t* d) {
             // An empty feature list is no fault in itself. What fails is the flag: the text
             // "true" is not converted to a boolean.
             bson_t inner;
             bson_t features;
             bson_append_document_begin(d, "v", -1, &inner);
             bson_append_array_begin(&inner, "features", -1, &features);
             bson_append_array_end(&inner, &features);
             bson_append_utf8(&inner, "name", -1, "x", -1);
             bson_append_utf8(&inner, "deviceType", -1, "server", -1);
             bson_append_utf8(&inner, "isAuthenticated", -1, "true", -1);
             bson_append_document_end(d, &inner);
         }},
    };
    for (const auto& [what, write] : cases)
        EXPECT_EQ(read(write), "400 Invalid device status") << what;
}

TEST(PairingCode, IsTypedCaseInsensitively)
{
    // Surrounding white space is dropped and lower case is raised, so "  ab3cz\n" becomes "AB3CZ".
    EXPECT_EQ(normalizePairingCode("  ab3cz\n"), "AB3CZ");
    // Too short, too long, then the characters 1, O and I, which are not accepted in codes, then a
    // space in the middle, which is not removed as it is at the ends, and finally nothing at all.
    for (const char* bad : {"AB3C", "AB3CZZ", "AB1CZ", "ABOCZ", "ABICZ", "AB CZ", ""})
        EXPECT_EQ(test::messageOf([&] { normalizePairingCode(bad); }), "Invalid pairing code") << bad;
    // Codes are random, so a single one could miss a character the check rejects; fifty rounds
    // make such a mismatch much more likely to show.
    for (int i = 0; i < 50; ++i) {
        std::string code = makePairingCode();
        EXPECT_EQ(normalizePairingCode(code), code);
    }
}

} // namespace
} // namespace quillo
