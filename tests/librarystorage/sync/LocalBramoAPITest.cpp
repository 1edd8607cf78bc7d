#include "librarystorage/sync/LocalBramoAPI.h"

#include <gtest/gtest.h>

#include "base/net/HttpRouter.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/support/IdentityFixture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"
#include "tests/librarystorage/sync/FakeRegistry.h"

namespace quillo::sync {
namespace {

// Declines pairing requests and ignores the other notices, as none of these tests pairs a device.
struct QuietUI final : PairingUI {
    bool showPairingRequest(const PairingID&, const HostInfo&, const KeyHash&) override { return false; }
    void showPairingCode(const std::string&, const PairingID&, const HostInfo&) override {}
    void cancelPairing(const PairingID&) override {}
    void finishPairing(const PairingID&) override {}
};

// The file operations throw, so a test that reached one by mistake would fail. The tests need just
// the object's address, to see that files() hands back the very one that was registered.
class NoFiles final : public BramoFileAPI {
public:
    FileInfo getFileInfo(const InternetPath&) override { throw std::logic_error("unused"); }
    std::vector<FileInfo> listDirectory(const InternetPath&) override { throw std::logic_error("unused"); }
    PeerInputStream readFile(const InternetPath&, std::uint64_t, std::uint64_t) override
    {
        throw std::logic_error("unused");
    }
    std::vector<FileChange> waitForChanges(std::uint64_t) override { throw std::logic_error("unused"); }
    AuthInfo authenticate(const HttpRequest&) override { return {}; }
    AuthInfo authenticate(const ConnectionInfo&) override { return {}; }
};

class LocalBramoAPITest : public ::testing::Test {
protected:
    // The identity has to be in the directory before a PairingStore is opened on it in withAPI.
    void SetUp() override { test::copyPreparedIdentity(0, temp.path()); }
    // The root API of a device with these features, made in a loop.
    void withAPI(DeviceFeatures features, const std::function<void(LocalBramoAPI&, HttpRouter&)>& body)
    {
        test::runInLoop([&] {
            PairingStore store(temp.path(), DeviceType::server, features);
            HttpRouter router;
            // Declared after the store and router it was given, so it is destroyed before them.
            auto api = registerBramoAPI(router, registry, store, ui, SocketAddress{"0.0.0.0", 4000}, &files);
            body(*api, router);
            api->shutdown();
        });
    }

    QuietUI ui;
    NoFiles files;
    fakes::EmptyRegistry registry;
    test::TempDir temp;
};

TEST_F(LocalBramoAPITest, FeaturesDecideTheSubInterfaces)
{
    withAPI({DeviceFeature::sync, DeviceFeature::browse}, [&](LocalBramoAPI& api, HttpRouter& router) {
        const BramoAPIInformation information = api.get();
        EXPECT_EQ(information.version_, 1);
        EXPECT_EQ(information.features, (std::vector<std::string>{"sync", "browse"}));
        EXPECT_EQ(information.deviceType, DeviceType::server);
        EXPECT_EQ(&api.files(), &files);
        EXPECT_NO_THROW(api.libraries());
        EXPECT_TRUE(router.has("GET", "/libraries/name"));
        EXPECT_TRUE(router.has("GET", "/files/files/file_info"));
    });
    withAPI({DeviceFeature::browse}, [&](LocalBramoAPI& api, HttpRouter& router) {
        EXPECT_EQ(api.get().features, std::vector<std::string>{"browse"});
        EXPECT_EQ(test::messageOf([&] { api.libraries(); }), "This device does not have library capabillities");
        // messageOf yields the text alone, so a second call is made to read the HTTP status from
        // the exception.
        try {
            api.libraries();
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 404);
        }
        EXPECT_FALSE(router.has("GET", "/libraries/name"));
        // These routes do not depend on the sync feature: this device has just browse, and they
        // are there all the same.
        EXPECT_TRUE(router.has("GET", "/get"));
        EXPECT_TRUE(router.has("POST", "/status"));
        EXPECT_TRUE(router.has("POST", "/pairing/device_status"));
    });
    withAPI({DeviceFeature::sync}, [&](LocalBramoAPI& api, HttpRouter& router) {
        EXPECT_EQ(api.get().features, std::vector<std::string>{"sync"});
        EXPECT_EQ(test::messageOf([&] { api.files(); }), "This device does not have file browsing capabillities");
        EXPECT_FALSE(router.has("GET", "/files/files/file_info"));
    });
}

TEST_F(LocalBramoAPITest, NameIsTheHostNameAndStatusFollowsTheCaller)
{
    withAPI({DeviceFeature::sync}, [&](LocalBramoAPI& api, HttpRouter&) {
        // A second store on the same directory, made to learn the host name that the API should
        // report.
        PairingStore store(temp.path(), DeviceType::server, {DeviceFeature::sync});
        EXPECT_EQ(api.get().name, store.hostName());
        BramoAPIAuthInfo caller;
        EXPECT_EQ(api.status(caller), "unpaired");
        // Setting a host ID on the caller is enough to turn the answer to paired; no pairing is
        // carried out here.
        caller.hostID.fill(3);
        EXPECT_EQ(api.status(caller), "paired");
    });
}

TEST_F(LocalBramoAPITest, CallsAreRefusedAfterShutdown)
{
    withAPI({DeviceFeature::sync}, [&](LocalBramoAPI& api, HttpRouter&) {
        // Without certificate: refused by authentication, but registered first.
        // (A call runs in a task of its own; shutdown waits for those.)
        runTask([&] {
            EXPECT_EQ(test::messageOf([&] { api.authenticate(ConnectionInfo{}); }),
                      "Need to authenticate with client certificate");
        }).join();
        // The refused call still left one slot behind, which shows that registering comes before
        // authentication. The join above ensures that the call is over by now.
        EXPECT_EQ(api.connections().slotCount(), 1u);
        // withAPI calls shutdown once more after the body, so a repeated shutdown has to be
        // harmless.
        api.shutdown();
        EXPECT_EQ(test::messageOf([&] { api.authenticate(ConnectionInfo{}); }), "API has been shut down");
    });
}

} // namespace
} // namespace quillo::sync
