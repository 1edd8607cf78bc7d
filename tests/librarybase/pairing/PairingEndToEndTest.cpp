#include <gtest/gtest.h>

#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "core/runtime/ManualEvent.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/LocalPairingAPI.h"
#include "librarybase/pairing/PairingClient.h"
#include "librarybase/support/IdentityFixture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/NestedJson.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

// Accepts every request and tells the code it shows.
struct AcceptingUI : PairingUI {
    std::string code;
    std::vector<std::string> events;
    ManualEvent cleared;
    bool showPairingRequest(const PairingID&, const HostInfo& peer, const KeyHash&) override
    {
        events.push_back("request " + peer.name);
        return true;
    }
    void showPairingCode(const std::string& shown, const PairingID&, const HostInfo&) override
    {
        code = shown;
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

// One device: its store, and when serving, its HTTPS listener with the pairing routes.
struct Device {
    std::unique_ptr<PairingStore> store;
    AcceptingUI ui;
    HttpRouter router;
    std::unique_ptr<TlsServerContext> tls;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<LocalPairingAPI> api;

    Device(const std::filesystem::path& folder, DeviceType type)
    {
        store = std::make_unique<PairingStore>(folder, type, DeviceFeatures{DeviceFeature::sync});
    }
    void serve()
    {
        tls = std::make_unique<TlsServerContext>(store->tlsFiles());
        server = std::make_unique<HttpServer>(router, tls.get());
        server->listen({"127.0.0.1", 0});
        api = std::make_unique<LocalPairingAPI>(*store, ui, server->localAddress());
        registerPairingRoutes(router, *api);
    }
    HostInfo hostInfo() const
    {
        return HostInfo{store->hostID(), 9999, store->displayName(), store->deviceType(), store->deviceFeatures()};
    }
    SocketAddress address() const { return server->localAddress(); }
    ~Device()
    {
        if (api)
            api->shutdown();
        if (server)
            server->shutdown();
    }
};

class PairingEndToEnd : public ::testing::Test {
protected:
    test::TempDir dir;
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
            test::copyPreparedIdentity(i, dir.path() / std::to_string(i));
    }
    std::filesystem::path folder(int i) const { return dir.path() / std::to_string(i); }
    std::size_t deviceFiles(int i) const { return test::listFiles(folder(i) / "devices").size(); }
};

TEST_F(PairingEndToEnd, BothSidesKeepTheOthersKeyHash)
{
    test::runInLoop([&] {
        Device responder(folder(0), DeviceType::server);
        responder.serve();
        Device initiator(folder(1), DeviceType::notebook);

        PairedDevice paired = pairWith(*initiator.store, responder.address(), initiator.hostInfo(),
                                       [&] { return std::optional<std::string>(responder.ui.code); });
        EXPECT_EQ(paired.id, responder.store->hostID());
        EXPECT_EQ(paired.theirKey, responder.store->keyHash());
        EXPECT_EQ(initiator.store->getDevice(responder.store->hostID()).theirKey, responder.store->keyHash());
        const PairedDevice& there = responder.store->getDevice(initiator.store->hostID());
        EXPECT_EQ(there.theirKey, initiator.store->keyHash());
        EXPECT_EQ(there.lastAddress, (SocketAddress{"127.0.0.1", 9999}));
        EXPECT_EQ(responder.ui.events, (std::vector<std::string>{"request " + initiator.store->displayName(), "finish"}));
        EXPECT_EQ(deviceFiles(0), 1u);
        EXPECT_EQ(deviceFiles(1), 1u);
        EXPECT_TRUE(std::filesystem::exists(folder(0) / "devices" / (keyHashToString(initiator.store->hostID()) + ".json")));

        DeviceStatus status = pairedDeviceStatus(*initiator.store, responder.store->hostID());
        EXPECT_TRUE(status.isAuthenticated);
        EXPECT_EQ(status.name, responder.store->displayName());
        EXPECT_EQ(status.deviceType, DeviceType::server);
    });
}

TEST_F(PairingEndToEnd, AWrongCodeEndsBothSides)
{
    test::runInLoop([&] {
        Device responder(folder(0), DeviceType::server);
        responder.serve();
        Device initiator(folder(1), DeviceType::notebook);
        auto wrongCode = [&] { return std::optional<std::string>(responder.ui.code == "22222" ? "33333" : "22222"); };
        EXPECT_EQ(test::messageOf([&] { pairWith(*initiator.store, responder.address(), initiator.hostInfo(), wrongCode); }),
                  "Pairing code mismatch");
        yield();
        EXPECT_EQ(responder.ui.events.back(), "cancel");
        EXPECT_EQ(deviceFiles(0), 0u);
        EXPECT_EQ(deviceFiles(1), 0u);

        // A cancelled code source and a mistyped code end it too.
        EXPECT_EQ(test::messageOf([&] {
                      pairWith(*initiator.store, responder.address(), initiator.hostInfo(),
                               [] { return std::optional<std::string>(); });
                  }),
                  "Pairing was cancelled");
        EXPECT_EQ(test::messageOf([&] {
                      pairWith(*initiator.store, responder.address(), initiator.hostInfo(),
                               [] { return std::optional<std::string>("0000"); });
                  }),
                  "Invalid pairing code");
        yield();
        EXPECT_EQ(std::count(responder.ui.events.begin(), responder.ui.events.end(), "cancel"), 3);
    });
}

TEST_F(PairingEndToEnd, ARelayBetweenTwoTlsSessionsMakesPairingFail)
{
    test::runInLoop([&] {
        Device responder(folder(0), DeviceType::server);
        responder.serve();
        Device initiator(folder(1), DeviceType::notebook);

        // The relay forwards every request unchanged and answers with the reply unchanged.
        PairingStore relayStore(folder(2), DeviceType::pc, {});
        HttpClientSettings relaySettings;
        relaySettings.tls = relayStore.tlsFiles();
        HttpClient forward(relaySettings);
        HttpRouter relayRouter;
        for (const char* path : {"/pairing/request_pairing", "/pairing/exchange_keys", "/pairing/acknowledge_pairing",
                                 "/pairing/abort_pairing"}) {
            relayRouter.add("POST", path, [&](HttpRequest& request) {
                HttpRequest copy;
                copy.method = request.method;
                copy.target = request.target;
                copy.headers = {{"Content-Type", "application/json"}};
                copy.body = request.body;
                return forward.send(responder.address(), copy);
            });
        }
        TlsServerContext relayTls(relayStore.tlsFiles());
        HttpServer relay(relayRouter, &relayTls);
        relay.listen({"127.0.0.1", 0});

        EXPECT_EQ(test::messageOf([&] {
                      pairWith(*initiator.store, relay.localAddress(), initiator.hostInfo(),
                               [&] { return std::optional<std::string>(responder.ui.code); });
                  }),
                  "Pairing code mismatch");
        yield();
        EXPECT_EQ(responder.ui.events.back(), "cancel");
        EXPECT_EQ(deviceFiles(0), 0u);
        EXPECT_EQ(deviceFiles(1), 0u);
        relay.shutdown();
    });
}

TEST_F(PairingEndToEnd, APairedDeviceWithAnotherKeyIsRefusedBeforeAnyRequest)
{
    test::runInLoop([&] {
        Device initiator(folder(1), DeviceType::notebook);
        SocketAddress address;
        HostID responderID;
        {
            Device responder(folder(0), DeviceType::server);
            responder.serve();
            address = responder.address();
            responderID = responder.store->hostID();
            pairWith(*initiator.store, address, initiator.hostInfo(),
                     [&] { return std::optional<std::string>(responder.ui.code); });
        }
        // Another key answers at the paired device's address.
        Device impostor(folder(2), DeviceType::server);
        impostor.tls = std::make_unique<TlsServerContext>(impostor.store->tlsFiles());
        int calls = 0;
        impostor.router.add("POST", "/pairing/device_status", [&](HttpRequest&) {
            ++calls;
            return HttpResponse{};
        });
        impostor.server = std::make_unique<HttpServer>(impostor.router, impostor.tls.get());
        impostor.server->listen(address);
        EXPECT_THROW(pairedDeviceStatus(*initiator.store, responderID), PinMismatchError);
        EXPECT_EQ(calls, 0);
    });
}

TEST_F(PairingEndToEnd, RoutesCheckTheirBodies)
{
    test::runInLoop([&] {
        Device responder(folder(0), DeviceType::server);
        responder.serve();
        const std::string tooDeep
            = "The request body is refused: The JSON value nests arrays and objects more than 64 levels deep.";
        struct Case {
            const char* path;
            std::string body;
            bool tls;
            int status;
            const char* message;
        };
        const Case cases[] = {
            {"/pairing/device_status", "{}", false, 403, "Need to authenticate with client certificate"},
            {"/pairing/request_pairing", "{}", true, 400, "Missing non-optional body_ parameter 'host'."},
            {"/pairing/request_pairing", "[]", true, 400, "The request body must contain a JSON object."},
            {"/pairing/request_pairing", R"({"host": {"id": [1], "httpPort": 1, "name": "x", "deviceType": "pc", "features": []}})",
             true, 400, "Invalid host information"},
            {"/pairing/request_pairing", R"({"host": 5})", true, 400, "Invalid host information"},
            {"/pairing/exchange_keys", R"({"share": []})", true, 400, "Missing non-optional body_ parameter 'pairing_id'."},
            {"/pairing/abort_pairing", R"({"pairing_id": [300]})", true, 400, "Invalid pairing id"},
            {"/pairing/request_pairing", test::objectWithNestedMember("host"), true, 400, tooDeep.c_str()},
            {"/pairing/exchange_keys", test::objectWithNestedMember("share"), true, 400, tooDeep.c_str()},
            {"/pairing/acknowledge_pairing", test::objectWithNestedMember("confirmation"), true, 400, tooDeep.c_str()},
            {"/pairing/abort_pairing", test::objectWithNestedMember("pairing_id"), true, 400, tooDeep.c_str()},
            {"/pairing/device_status", test::nestedJsonArrays(), true, 400, tooDeep.c_str()},
        };
        X509Handle certificate = certificateFromPem(test::readNative(folder(1) / "cert.pem"));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " " + c.body.substr(0, 80));
            HttpRequest request;
            request.method = "POST";
            request.target = c.path;
            request.body = c.body;
            request.connection.tls = c.tls;
            if (c.tls) {
                request.connection.certificate = certificate;
                request.connection.certificateKeyHash = certificateKeyHash(certificate.get());
            }
            HttpResponse response = responder.router.dispatch(request);
            EXPECT_EQ(response.status, c.status);
            EXPECT_EQ(statusMessageOf(response), c.message);
        }
        HttpRequest options;
        options.method = "OPTIONS";
        options.target = "/pairing/exchange_keys";
        EXPECT_EQ(responder.router.dispatch(options).status, 204);
    });
}

TEST_F(PairingEndToEnd, RepliesNestingTooDeeplyEndThePairing)
{
    const std::string deep = R"({"host": )" + test::nestedJsonArrays() + "}";
    struct Case {
        const char* name;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"an answer", 200, "The JSON value nests arrays and objects more than 64 levels deep."},
        {"a refusal", 403, deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            Device responder(folder(0), DeviceType::server);
            HttpRouter router;
            router.add("POST", "/pairing/request_pairing", [&](HttpRequest&) {
                HttpResponse response;
                response.status = c.status;
                response.headers.emplace_back("Content-Type", "application/json");
                response.body = deep;
                return response;
            });
            TlsServerContext tls(responder.store->tlsFiles());
            HttpServer server(router, &tls);
            server.listen({"127.0.0.1", 0});
            Device initiator(folder(1), DeviceType::notebook);
            EXPECT_EQ(test::messageOf([&] {
                          pairWith(*initiator.store, server.localAddress(), initiator.hostInfo(),
                                   [] { return std::optional<std::string>("11111"); });
                      }),
                      c.message);
            server.shutdown();
        });
    }
}

} // namespace
} // namespace quillo
