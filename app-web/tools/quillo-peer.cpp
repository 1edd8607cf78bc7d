// A test peer for end-to-end tests of discovery, pairing and the peer API:
// the identity store, discovery, the HTTPS pairing routes and the peer API
// over the library instances of a fixture file, with its prompt answered
// and its calls to other peers made through a plain-HTTP control endpoint
// on the loopback interface.
#include <cstdlib>
#include <iostream>
#include <random>

#include <CLI/CLI.hpp>

#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/JsonBody.h"
#include "base/net/Tls.h"
#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "FixtureBramoAPI.h"
#include "PeerCall.h"
#include "PeerFixture.h"
#include "RpcPeerList.h"
#include "librarybase/discovery/DiscoveryService.h"
#include "librarybase/pairing/BramoAPIRoutes.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/LocalPairingAPI.h"
#include "librarybase/pairing/PairingClient.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/pairing/RestBramoClient.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.peer");

// The prompt, as the web page would show it.
class ControlledUI final : public PairingUI {
public:
    nlohmann::json prompt() const
    {
        nlohmann::json json{{"state", m_state}};
        if (m_state != "waitingForRequest") {
            json["peer"] = hostInfoToJson(m_peer);
            json["keyHash"] = keyHashToString(m_keyHash);
        }
        if (m_state == "pairingCodeProvided")
            json["code"] = m_code;
        return json;
    }

    void answer(bool accepted)
    {
        m_accepted = accepted;
        m_event.emit();
    }

    bool showPairingRequest(const PairingID&, const HostInfo& peer, const KeyHash& keyHash) override
    {
        m_accepted = false;
        m_state = "pairingRequested";
        m_peer = peer;
        m_keyHash = keyHash;
        m_code.clear();
        try {
            m_event.wait();
        } catch (const InterruptedException&) {
            return false;
        }
        return m_accepted;
    }

    void showPairingCode(const std::string& code, const PairingID&, const HostInfo& peer) override
    {
        logger.info("Showing a pairing code");
        m_state = "pairingCodeProvided";
        m_code = code;
        m_peer = peer;
        try {
            m_event.wait();
        } catch (const InterruptedException&) {
        }
    }

    void cancelPairing(const PairingID&) override { clear(); }
    void finishPairing(const PairingID&) override { clear(); }

private:
    void clear()
    {
        m_state = "waitingForRequest";
        m_code.clear();
        m_peer = {};
        m_keyHash = {};
        m_event.emit();
    }

    std::string m_state = "waitingForRequest";
    std::string m_code;
    HostInfo m_peer;
    KeyHash m_keyHash{};
    bool m_accepted = false;
    ManualEvent m_event;
};

// The initiator's side, driven by /pair and /code.
struct Initiator {
    std::string state = "idle";
    std::string error;
    std::optional<std::string> code;
    ManualEvent codeTyped;
    Task task;
};

nlohmann::json pairedDeviceJson(const PairedDevice& device)
{
    return nlohmann::json::parse(pairedDeviceToJson(device));
}

HttpResponse noContent(int status)
{
    HttpResponse response;
    response.status = status;
    return response;
}

// One call over a WebSocket RPC connection of its own, closed after it.
nlohmann::json callOverRpc(const SocketAddress& address, const HttpClientSettings& settings, BramoAPI& served,
                           const std::string& method, const nlohmann::json& args)
{
    HttpClient client(settings);
    BramoRpcConnection connection = connectBramoRpc(client, address, &served);
    try {
        nlohmann::json result = callPeerMethod(*connection.api, method, args);
        connection.peer.close();
        return result;
    } catch (...) {
        connection.peer.close();
        throw;
    }
}

// Answers POST /call: one peer-API call to a paired device (pinned) or to
// an address (unpinned), over REST or RPC.
nlohmann::json callOverControl(PairingStore& store, BramoAPI& served, const nlohmann::json& body)
{
    try {
        const std::string transport = body.value("transport", std::string("rest"));
        if (transport != "rest" && transport != "rpc")
            return {{"ok", false}, {"message", "Unknown transport " + transport}};
        SocketAddress address;
        HttpClientSettings settings;
        if (body.contains("device")) {
            const HostID id = keyHashFromString(body.at("device").get<std::string>());
            address = store.getDevice(id).lastAddress;
            settings = store.getHTTPClientSettingsForPeer(id);
        } else if (body.contains("address")) {
            address = parseSocketAddress(body.at("address").get<std::string>());
            settings.tls = store.tlsFiles();
        } else {
            return {{"ok", false}, {"message", "A device or an address is needed"}};
        }
        const std::string method = body.at("method").get<std::string>();
        const nlohmann::json args = body.value("args", nlohmann::json::object());
        if (transport == "rpc")
            return {{"ok", true}, {"result", callOverRpc(address, settings, served, method, args)}};
        RestBramoClient client(address, settings);
        return {{"ok", true}, {"result", callPeerMethod(client, method, args)}};
    } catch (const HttpStatusError& error) {
        nlohmann::json detail = nlohmann::json::object();
        if (!error.detail().empty())
            detail = nlohmann::json::parse(error.detail(), nullptr, false);
        if (detail.is_discarded())
            detail = {{"text", error.detail()}};
        return {{"ok", false}, {"status", error.status()}, {"message", error.what()}, {"detail", detail}};
    } catch (const std::exception& error) {
        return {{"ok", false}, {"message", error.what()}};
    }
}

bool isLoopback(const SocketAddress& address)
{
    return address.ip.starts_with("127.") || address.ip == "::1";
}

int run(int argc, char** argv)
{
    CLI::App app{"Test peer for discovery and pairing"};
    std::string identity;
    std::string control;
    std::string type = "server";
    std::string fixtureFile;
    bool transient = false;
    app.add_option("--identity", identity, "Identity folder");
    app.add_option("--control", control, "Control endpoint, 127.0.0.1:PORT")->required();
    app.add_option("--device-type", type, "Device type announced");
    app.add_option("--fixture", fixtureFile, "Library instances to serve, a JSON file");
    app.add_flag("--transient", transient, "Fresh identity in a temporary folder; discovery on UDP 26367");
    CLI11_PARSE(app, argc, argv);

    SocketAddress controlAddress = parseSocketAddress(control);
    if (!isLoopback(controlAddress)) {
        std::cerr << "The control endpoint must be on a loopback address\n";
        return 2;
    }
    if (transient) {
        std::random_device random;
        char name[32];
        std::snprintf(name, sizeof name, "quillo_transient_%08x", random());
        identity = (std::filesystem::temp_directory_path() / name / "auth").string();
    }
    if (identity.empty()) {
        std::cerr << "--identity or --transient is needed\n";
        return 2;
    }
    setLogLevel(LogLevel::info);

    EventLoop loop;
    loop.exitOnSignals({SIGINT, SIGTERM});
    int exitCode = 0;
    runTask([&] {
        try {
            PairingStore store(identity, deviceTypeFromName(type), {DeviceFeature::sync});
            ControlledUI ui;
            // Outlive the listener that serves them.
            std::unique_ptr<PeerFixture> fixture;
            if (!fixtureFile.empty())
                fixture = std::make_unique<PeerFixture>(fixtureFile);
            FixtureBramoAPI peerAPI(store, fixture.get());
            RpcPeerList rpcPeers(peerAPI);
            HttpRouter peerRouter;
            TlsServerContext tls(store.tlsFiles());
            HttpServer https(peerRouter, &tls);
            https.listen({"0.0.0.0", 0});
            LocalPairingAPI pairing(store, ui, https.localAddress());
            registerPairingRoutes(peerRouter, pairing);
            registerBramoAPIRoutes(peerRouter, peerAPI);
            addBramoRpcEndpoint(peerRouter, peerAPI, [&](const WebRPCPeer& peer) { rpcPeers.accepted(peer); });

            DiscoveryService discovery(store.hostID(), store.deviceType(), store.deviceFeatures(),
                                       transient ? DiscoveryService::transientPort : DiscoveryService::defaultPort,
                                       store.displayName());
            ConnectionContainer connections;
            connections += discovery.deviceAddSignal.connect(
                [&](const DeviceInfo& device) { store.updateAddress(device.hostID, device.address); });
            NetworkInterfaceInfo wildcard;
            wildcard.name = "any";
            wildcard.address = {"0.0.0.0", 0};
            discovery.addInterface(wildcard, https.localAddress().port);

            Initiator initiator;
            HttpRouter controlRouter;
            controlRouter.add("GET", "/self", [&](HttpRequest&) {
                return jsonResponse({{"id", keyHashToString(store.hostID())},
                                     {"keyHash", keyHashToString(store.keyHash())},
                                     {"name", store.displayName()},
                                     {"httpsPort", https.localAddress().port}});
            });
            controlRouter.add("GET", "/devices", [&](HttpRequest&) {
                auto list = nlohmann::json::array();
                for (const auto& device : discovery.devices())
                    list.push_back({{"id", keyHashToString(device.hostID)},
                                    {"address", device.address.toString()},
                                    {"name", device.name},
                                    {"deviceType", std::string(deviceTypeName(device.deviceType))},
                                    {"features", deviceFeatureNames(device.deviceFeatures)},
                                    {"httpsPort", device.httpsPort},
                                    {"lastSequence", device.lastSequence}});
                return jsonResponse(list);
            });
            controlRouter.add("GET", "/paired", [&](HttpRequest&) {
                auto list = nlohmann::json::array();
                for (const auto& device : store.pairedDevices())
                    list.push_back(pairedDeviceJson(device));
                return jsonResponse(list);
            });
            controlRouter.add("GET", "/prompt", [&](HttpRequest&) { return jsonResponse(ui.prompt()); });
            controlRouter.add("POST", "/accept", [&](HttpRequest&) {
                ui.answer(true);
                return noContent(204);
            });
            controlRouter.add("POST", "/decline", [&](HttpRequest&) {
                ui.answer(false);
                return noContent(204);
            });
            controlRouter.add("POST", "/pair", [&](HttpRequest& request) {
                auto body = parseJsonObjectBody(request);
                SocketAddress address = parseSocketAddress(bodyMember(body, "address").get<std::string>());
                if (initiator.state == "waitingForCode" || initiator.state == "exchanging")
                    throw HttpStatusError(409, "A pairing is in progress");
                initiator.state = "exchanging";
                initiator.error.clear();
                initiator.code.reset();
                HostInfo self{store.hostID(), https.localAddress().port, store.displayName(), store.deviceType(),
                              store.deviceFeatures()};
                initiator.task = runTask([&, address, self] {
                    try {
                        pairWith(store, address, self, [&]() -> std::optional<std::string> {
                            initiator.state = "waitingForCode";
                            while (!initiator.code)
                                initiator.codeTyped.wait();
                            initiator.state = "exchanging";
                            std::string code = *initiator.code;
                            initiator.code.reset();
                            return code;
                        });
                        initiator.state = "paired";
                    } catch (const std::exception& error) {
                        initiator.state = "failed";
                        initiator.error = error.what();
                    }
                });
                return noContent(202);
            });
            controlRouter.add("GET", "/pair", [&](HttpRequest&) {
                return jsonResponse({{"state", initiator.state}, {"error", initiator.error}});
            });
            controlRouter.add("POST", "/code", [&](HttpRequest& request) {
                auto body = parseJsonObjectBody(request);
                initiator.code = bodyMember(body, "code").get<std::string>();
                initiator.codeTyped.emit();
                return noContent(202);
            });
            controlRouter.add("POST", "/device-status", [&](HttpRequest& request) {
                auto body = parseJsonObjectBody(request);
                try {
                    HostID id = keyHashFromString(bodyMember(body, "device").get<std::string>());
                    return jsonResponse({{"ok", true}, {"result", deviceStatusToJson(pairedDeviceStatus(store, id))}});
                } catch (const std::exception& error) {
                    return jsonResponse({{"ok", false}, {"message", error.what()}});
                }
            });
            controlRouter.add("POST", "/call", [&](HttpRequest& request) {
                return jsonResponse(callOverControl(store, peerAPI, parseJsonObjectBody(request)));
            });
            controlRouter.add("POST", "/rpc/connect", [&](HttpRequest& request) {
                auto body = parseJsonObjectBody(request);
                try {
                    const HostID id = keyHashFromString(bodyMember(body, "device").get<std::string>());
                    const std::int32_t version =
                        rpcPeers.connect(store.getDevice(id).lastAddress, store.getHTTPClientSettingsForPeer(id));
                    return jsonResponse({{"ok", true}, {"version", version}});
                } catch (const std::exception& error) {
                    return jsonResponse({{"ok", false}, {"message", error.what()}});
                }
            });
            controlRouter.add("GET", "/rpc/peers", [&](HttpRequest&) { return jsonResponse(rpcPeers.list()); });
            HttpServer controlServer(controlRouter, nullptr);
            controlServer.listen(controlAddress);
            logger.info("Peer {} listening on HTTPS port {}, control on {}", keyHashToString(store.hostID()),
                        https.localAddress().port, controlServer.localAddress().toString());

            // Until the loop is asked to end.
            ManualEvent forever;
            try {
                forever.wait();
            } catch (const InterruptedException&) {
            }
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            exitCode = 1;
            EventLoop::current()->exit();
        }
    });
    loop.run();
    return exitCode;
}

} // namespace
} // namespace quillo

int main(int argc, char** argv) { return quillo::run(argc, argv); }
