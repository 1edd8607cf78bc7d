/*
 * Checks how a connection's client certificate becomes a caller identity and which roles that
 * caller then holds. The fixture prepares a store with one paired device and two ready-made
 * connections, one with that device's certificate and one with an unknown certificate, so no TLS
 * handshake is needed. The tests pass them to authenticate, changing the stored devices in
 * between, while the role test builds its callers by hand.
 */
#include <gtest/gtest.h>

#include "base/net/Tls.h"
#include "librarybase/pairing/IdentityKeys.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/pairing/PeerAuthentication.h"
#include "librarybase/peer/PeerRoles.h"
#include "librarybase/support/IdentityFixture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

class PeerAuthTest : public ::testing::Test {
public:
    // Declared before the store, and so destroyed after it: the store's folder still exists while
    // the store shuts down.
    test::TempDir dir;
    std::unique_ptr<PairingStore> store;
    ConnectionInfo peer;     // a paired device
    ConnectionInfo stranger; // a certificate of no paired device
    HostID peerID{};
    NodeID memberInstance = NodeID::generate();
    NodeID otherInstance = NodeID::generate();
    // Reads peerID when it is called, not when it is created, so it works although SetUp fills in
    // the ID later.
    BramoAPIAuthInfo::MembershipTest isMember = [this](const NodeID& instance, const HostID& host) {
        return instance == memberInstance && host == peerID;
    };

    void SetUp() override
    {
        // The identity files must be in place first: connectionOf reads cert.pem from the peer and
        // stranger folders.
        test::copyPreparedIdentity(0, dir.path() / "own");
        test::copyPreparedIdentity(1, dir.path() / "peer");
        test::copyPreparedIdentity(2, dir.path() / "stranger");
        test::runInLoop([&] {
            store = std::make_unique<PairingStore>(dir.path() / "own", DeviceType::server, DeviceFeatures{DeviceFeature::sync});
            // Needed just to learn the peer's host ID; it is gone at the end of this block, while
            // its certificate stays on disk.
            PairingStore peerStore(dir.path() / "peer", DeviceType::notebook, DeviceFeatures{});
            peerID = peerStore.hostID();
            peer = connectionOf(dir.path() / "peer");
            stranger = connectionOf(dir.path() / "stranger");
            // Pairs the device under the hash of the key in its own certificate, the value by
            // which authenticate finds it. The stranger is left out on purpose.
            store->addPairedDevice(deviceOf(peerID, peer.certificateKeyHash));
        });
    }

    // Fills in what an accepted TLS connection would carry: the certificate and the hash of its
    // key, which must belong together.
    static ConnectionInfo connectionOf(const std::filesystem::path& folder)
    {
        ConnectionInfo connection;
        connection.tls = true;
        connection.certificate = certificateFromPem(test::readNative(folder / "cert.pem"));
        connection.certificateKeyHash = certificateKeyHash(connection.certificate.get());
        return connection;
    }

    // The ID and key are what these tests tell devices apart by, so the name can be the same for
    // each.
    static PairedDevice deviceOf(const HostID& id, const KeyHash& key)
    {
        PairedDevice device;
        device.id = id;
        device.name = "device";
        device.theirKey = key;
        return device;
    }
};

// Turns a refusal into "status message", such as "403 Need to authenticate with client
// certificate", and gives "ok" when nothing is thrown. Other exception types pass through and fail
// the test.
std::string refusalOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const HttpStatusError& error) {
        return std::to_string(error.status()) + " " + error.what();
    }
    return "ok";
}

TEST_F(PeerAuthTest, ARequestWithoutClientCertificateIsRefusedBeforeAnyLookup)
{
    ConnectionInfo plain;
    ConnectionInfo tlsWithoutCertificate;
    tlsWithoutCertificate.tls = true;
    // Neither a plain connection nor TLS alone is enough; both overloads of authenticate must give
    // the same refusal.
    for (const ConnectionInfo& connection : {plain, tlsWithoutCertificate}) {
        EXPECT_EQ(refusalOf([&] { authenticate(connection, *store, isMember); }),
                  "403 Need to authenticate with client certificate");
        HttpRequest request;
        request.connection = connection;
        EXPECT_EQ(refusalOf([&] { authenticate(request, *store, isMember); }),
                  "403 Need to authenticate with client certificate");
    }
}

TEST_F(PeerAuthTest, APairedDeviceIsIdentifiedByItsKey)
{
    BramoAPIAuthInfo caller = authenticate(peer, *store, isMember);
    EXPECT_EQ(caller.hostID, peerID);
    EXPECT_EQ(caller.publicKeyHash, peer.certificateKeyHash);
    EXPECT_TRUE(caller.isAuthenticatedPeer());
    EXPECT_TRUE(caller.isInstanceMember(memberInstance));
    EXPECT_FALSE(caller.isInstanceMember(otherInstance));
}

TEST_F(PeerAuthTest, AnUnknownKeyIsTheAllZeroCaller)
{
    BramoAPIAuthInfo caller = authenticate(stranger, *store, isMember);
    EXPECT_EQ(caller.hostID, HostID{});
    EXPECT_EQ(caller.publicKeyHash, KeyHash{}); // which key was shown stays unknown
    // An empty function, not one that answers false: the membership test passed in is not handed
    // to an unidentified caller.
    EXPECT_FALSE(caller.isMemberOfInstance);
    EXPECT_FALSE(caller.isAuthenticatedPeer());
    EXPECT_FALSE(caller.isInstanceMember(memberInstance));
}

TEST_F(PeerAuthTest, TheFirstDeviceWithTheKeyInStoredOrderIsTheCaller)
{
    HostID second{};
    second.fill(0xEE);
    // Two devices now share one key, so the key alone no longer decides who is calling.
    test::runInLoop([&] { store->addPairedDevice(deviceOf(second, peer.certificateKeyHash)); });
    // The rest depends on the new device being stored last, so the test stops here if it is not.
    ASSERT_EQ(store->pairedDevices().back().id, second);
    EXPECT_EQ(authenticate(peer, *store, isMember).hostID, peerID);

    test::runInLoop([&] { store->removePairedDevice(peerID); });
    // With the first match gone, the same connection is now taken for the second device.
    EXPECT_EQ(authenticate(peer, *store, isMember).hostID, second);
}

TEST_F(PeerAuthTest, ARemovedDeviceIsUnidentifiedOnItsNextCall)
{
    test::runInLoop([&] { store->removePairedDevice(peerID); });
    // The connection is the same object that was accepted before, so the pairing has to be looked
    // up again on each call instead of being remembered with it.
    EXPECT_FALSE(authenticate(peer, *store, isMember).isAuthenticatedPeer());
}

TEST(PeerRoles, ByCaller)
{
    HostID member{};
    member.fill(1);
    HostID outsider{};
    outsider.fill(2);
    NodeID instance = NodeID::generate();
    // The membership test holds references to the locals instance and member, so the callers must
    // not be used beyond this test. Without withTest the function stays empty.
    auto callerOf = [&](const HostID& host, bool withTest) {
        BramoAPIAuthInfo caller;
        caller.hostID = host;
        if (withTest)
            caller.isMemberOfInstance = [&](const NodeID& i, const HostID& h) { return i == instance && h == member; };
        return caller;
    };
    struct Case {
        const char* caller;
        BramoAPIAuthInfo info;
        bool none, peer, memberRole, paired;
    };
    // The none role holds in every row. The peer role needs a nonzero host ID, and the member role
    // also a membership test that accepts it: a missing test counts as not a member. The paired
    // role is false throughout, even for an identified member.
    const Case cases[] = {
        {"unidentified", BramoAPIAuthInfo{}, true, false, false, false},
        {"unidentified with a membership test", callerOf(HostID{}, true), true, false, false, false},
        {"member", callerOf(member, true), true, true, true, false},
        {"paired, not a member", callerOf(outsider, true), true, true, false, false},
        {"paired, no membership test", callerOf(member, false), true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        EXPECT_EQ(hasRole(c.info, PeerRole::none, instance), c.none);
        EXPECT_EQ(hasRole(c.info, PeerRole::peer, instance), c.peer);
        EXPECT_EQ(hasRole(c.info, PeerRole::member, instance), c.memberRole);
        EXPECT_EQ(hasRole(c.info, PeerRole::paired, instance), c.paired);
    }
}

} // namespace
} // namespace quillo
