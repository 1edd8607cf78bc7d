// A test peer for end-to-end tests of discovery, pairing and the peer API:
// the identity store, discovery, the HTTPS pairing routes and the peer API
// over the library instances of a fixture file, with its prompt answered
// and its calls to other peers made through a plain-HTTP control endpoint
// on the loopback interface.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/JsonBody.h"
#include "base/net/Tls.h"
#include "core/json/JsonNesting.h"
#include "core/log/Log.h"
#include "core/paths/StandardPaths.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "ControlledUI.h"
#include "DesktopPeer.h"
#include "FixtureBramoAPI.h"
#include "app-web/web/BrowserRequestCheck.h"
#include "PairingControl.h"
#include "PeerCall.h"
#include "PeerFixture.h"
#include "RpcPeerList.h"
#include "librarybase/discovery/DiscoveryService.h"
#include "librarybase/pairing/BramoAPIRoutes.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/pairing/LocalPairingAPI.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/pairing/RestBramoClient.h"
#include "librarybase/pairing/TransientKeyFolder.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.peer");

// One call over a WebSocket RPC connection of its own, closed after it.
nlohmann::json callOverRpc(const SocketAddress& address, const HttpClientSettings& settings, BramoAPI& served,
                           const std::string& method, const nlohmann::json& args)
{
    // Declared before the connection, so it is destroyed after the connection made through it.
    HttpClient client(settings);
    BramoRpcConnection connection = connectBramoRpc(client, address, &served);
    try {
        nlohmann::json result = callPeerMethod(*connection.api, method, args);
        connection.peer.close();
        return result;
    } catch (...) {
        // The connection is closed on failure too, and the exception goes on to callOverControl,
        // which turns it into a reply.
        connection.peer.close();
        throw;
    }
}

// Answers POST /call: one peer-API call to a paired device (pinned) or to
// an address (unpinned), over REST or RPC.
nlohmann::json callOverControl(PairingStore& store, BramoAPI& served, const nlohmann::json& body)
{
    // Standard exceptions thrown in here become a reply with ok false, so a test can tell a failed
    // peer call from a failed control request.
    try {
        const std::string transport = body.value("transport", std::string("rest"));
        if (transport != "rest" && transport != "rpc")
            return {{"ok", false}, {"message", "Unknown transport " + transport}};
        SocketAddress address;
        HttpClientSettings settings;
        // When the body has both members, "device" wins and "address" is ignored.
        if (body.contains("device")) {
            const HostID id = keyHashFromString(body.at("device").get<std::string>());
            // A device is called at the address the store last recorded for it, with the settings
            // the store makes for that peer.
            address = store.getDevice(id).lastAddress;
            settings = store.getHTTPClientSettingsForPeer(id);
        } else if (body.contains("address")) {
            address = parseSocketAddress(body.at("address").get<std::string>());
            // With a bare address there is no device record to take settings from, so only this
            // peer's own TLS files are set.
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
        // A status error is caught ahead of the general case so that the reply can carry the
        // peer's status and detail.
        nlohmann::json detail = nlohmann::json::object();
        if (!error.detail().empty())
            detail = jsonTextNestsWithin(error.detail()) ? nlohmann::json::parse(error.detail(), nullptr, false)
                                                         : nlohmann::json(nlohmann::json::value_t::discarded);
        if (detail.is_discarded())
            detail = {{"text", error.detail()}};
        return {{"ok", false}, {"status", error.status()}, {"message", error.what()}, {"detail", detail}};
    } catch (const std::exception& error) {
        return {{"ok", false}, {"message", error.what()}};
    }
}

// Runs "serve" in a task until a termination signal, then interrupts it and
// waits for it, so that it shuts down in order. A failure of "serve" is
// printed and gives status 1.
int serveUntilSignal(const std::function<void()>& serve, LogLevel level)
{
    setLogLevel(level);
    EventLoop loop;
    // Signal handling is set up before the task starts, so a signal during start-up also leads to
    // the ordered shutdown below.
    loop.exitOnSignals({SIGINT, SIGTERM});
    int exitCode = 0;
    // The task refers to this function's locals and to the caller's function object, so it has to
    // be joined before returning.
    Task serving = runTask([&] {
        try {
            serve();
        } catch (const InterruptedException&) {
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            exitCode = 1;
            // Ends the first run of the loop, which would otherwise go on waiting for a signal
            // after serve has failed.
            EventLoop::current()->exit();
        }
    });
    loop.run();
    // The shutdown waits for tasks, so it runs as a task of the loop.
    runTask([&] {
        // The interrupt makes the wait inside serve throw, which unwinds its locals in reverse
        // order; the join lets that finish before the loop is told to exit.
        serving.interrupt();
        serving.joinUninterruptible();
        EventLoop::current()->exit();
    });
    // A second run is needed because the first has returned: the interrupted task and the one
    // joining it advance only while the loop runs.
    loop.run();
    return exitCode;
}

int run(int argc, char** argv)
{
    CLI::App app{"Test peer for discovery, pairing and library synchronisation.\n"
                 "Control routes (plain HTTP on the control address):\n"
                 "  GET /self, GET /devices, GET /paired, POST /device-status {device}\n"
                 "  GET /prompt, POST /accept, POST /decline: the pairing or invitation question shown\n"
                 "  POST /pair {address}, GET /pair, POST /code {code}: pairing as the initiator\n"
                 "  POST /call {device, method, args}: one peer-API call to a paired device\n"
                 "With --fixture: POST /call also takes {address, transport: rest|rpc}; POST /rpc/connect "
                 "{device}, GET /rpc/peers\n"
                 "With --libraries:\n"
                 "  POST /libraries {name, photos, [thumbnails]}: a new library from a folder of photos (with thumbnails "
                 "cached when asked); the files imported and those that failed, with their errors\n"
                 "  POST /import {instance, photos}: import a folder of photos into a library's shoe box now; "
                 "the files imported and the new HEAD\n"
                 "  GET /libraries: the libraries with their instances and HEAD\n"
                 "  GET /sync-devices: the peer server's device list with each device's state\n"
                 "  POST /invite {device, instance, name}, GET /invite: invite a device, the stage reached\n"
                 "  GET /clones: the clones after accepted invitations, with the steady-clock seconds of their start, "
                 "end and each stage entered\n"
                 "  POST /sync {instance}: synchronise a library (its own instance) or one remote instance now\n"
                 "  POST /keyword {instance, checksum, keyword}: add a keyword to a file's XMP sidecar (made when "
                 "missing)\n"
                 "  POST /delete {instance, checksum}: delete a file into the library trash\n"
                 "  POST /storage-limit {instance, [target], mode: none|manual|size, [bytes]}\n"
                 "  POST /inactive {instance, inactive}: keep a library inactive (or make it active)\n"
                 "  POST /event {instance, name, checksums}: a new event holding these files, each with its XMP sidecar\n"
                 "  POST /rename-event {instance, event, name}: rename an event; its folder follows the pattern\n"
                 "  POST /caption {instance, checksum, caption}: set a file's caption\n"
                 "  POST /rename-file {instance, checksum, name}: rename a file inside its folder\n"
                 "  GET /catalog?instance=ID: library id, HEAD, file count, each container's files with their "
                 "node ids, containers, places (empty where this device keeps none), names, captions, paths, checksums, keywords, "
                 "quillo-file URLs, thumbnails held, events with caption and folder, keyword and file-relation "
                 "refreshes pending, shoe-box folders, the keyword tree's names\n"
                 "  POST /read {url}: size and checksum of what a quillo-file (with --jit-cache), quillo-sync or "
                 "other URL reads\n"
                 "  POST /list {url}: the entries of a folder, such as quillo-sync://<device id>/<shared path>/"};
    std::string identity;
    std::string control;
    // The default for a fixture peer; a peer with --libraries uses pc unless the option is given.
    std::string type = "server";
    std::string fixtureFile;
    bool transient = false;
    std::string libraries;
    std::string globalCache;
    bool acceptInvitations = false;
    std::string jitCache;
    std::uint64_t jitCacheLimit = jit::defaultCacheSizeLimit;
    std::vector<std::string> shares;
    bool diagnosticLog = false;
    app.add_option("--identity", identity, "Identity folder");
    app.add_option("--control", control, "Control endpoint, 127.0.0.1:PORT")->required();
    app.add_option("--device-type", type, "Device type announced");
    app.add_option("--fixture", fixtureFile, "Library instances to serve, a JSON file");
    app.add_option("--libraries", libraries, "Libraries folder: a desktop device with real libraries (pc unless "
                                             "--device-type says otherwise)")
        ->excludes("--fixture");
    app.add_option("--global-cache", globalCache, "Global cache folder (default: .global-cache in the libraries folder)");
    app.add_flag("--accept-invitations", acceptInvitations, "Accept library invitations without asking");
    app.add_option("--jit-cache", jitCache, "Just-in-time cache folder: registers the quillo-file handler");
    app.add_option("--jit-cache-limit", jitCacheLimit, "Byte limit of the just-in-time cache (default 400000000)")
        ->needs("--jit-cache");
    app.add_option("--share", shares, "Folder offered to paired devices (repeatable): the browse feature");
    app.add_flag("--diagnostic-log", diagnosticLog, "Log at diagnostic level (default: info)");
    app.add_flag("--transient", transient, "Fresh identity in a temporary folder; discovery on UDP 26367");
    // On a parse error or --help this macro prints the message and returns from run with CLI11's
    // exit code.
    CLI11_PARSE(app, argc, argv);

    const LogLevel level = diagnosticLog ? LogLevel::diagnostic : LogLevel::info;
    SocketAddress controlAddress = parseSocketAddress(control);
    // Checked before anything is started. Status 2 stands for an unusable command line, status 1
    // for a failure while serving.
    if (!web::isLoopbackAddress(controlAddress.ip)) {
        std::cerr << "The control endpoint must be on a loopback address\n";
        return 2;
    }
    if (!libraries.empty()) {
        if (identity.empty() && !transient) {
            std::cerr << "--identity or --transient is needed\n";
            return 2;
        }
        DesktopPeerOptions options;
        options.identity = identity;
        options.transient = transient;
        // The count tells a typed value from the default: "--device-type server" gives a server
        // here, while leaving the option out gives pc, although the variable reads "server" in
        // both cases.
        options.deviceType = app.count("--device-type") ? deviceTypeFromName(type) : DeviceType::pc;
        // Relative folders are resolved once against the working directory at start, so a later
        // change of directory does not move them.
        options.libraries = std::filesystem::absolute(libraries);
        if (!globalCache.empty())
            options.globalCache = std::filesystem::absolute(globalCache);
        options.acceptInvitations = acceptInvitations;
        // An option that was not given is skipped, which leaves the default in DesktopPeerOptions
        // in place.
        if (!jitCache.empty())
            options.jitCache = std::filesystem::absolute(jitCache);
        options.jitCacheLimit = jitCacheLimit;
        for (const std::string& share : shares)
            options.shares.push_back(std::filesystem::absolute(share));
        options.control = controlAddress;
        // The options are captured by reference, which holds because serveUntilSignal joins the
        // task before it returns.
        return serveUntilSignal([&] { runDesktopPeer(options); }, level);
    }
    if (identity.empty() && !transient) {
        std::cerr << "--identity or --transient is needed\n";
        return 2;
    }
    // The order of the locals in this function is its shutdown order reversed. When the wait at
    // the end is interrupted, the control server goes first, then the pairing control and
    // discovery, then the HTTPS server, and after it the RPC connections, the peer API, the
    // fixture and the store. The temporary identity folder goes last, once the store is gone.
    // Moving a declaration changes what is still alive while something else shuts down.
    return serveUntilSignal([&] {
        // Made once the signals are handled, so every exit removes it.
        std::unique_ptr<TransientKeyFolder> transientFolder;
        if (transient) {
            transientFolder = std::make_unique<TransientKeyFolder>(getStandardPath(StandardPath::tempData));
            // With --transient the temporary folder replaces any --identity given as well.
            identity = transientFolder->path().string();
        }
        PairingStore store(identity, deviceTypeFromName(type), {DeviceFeature::sync});
        ControlledUI ui;
        // Outlive the listener that serves them.
        std::unique_ptr<PeerFixture> fixture;
        if (!fixtureFile.empty())
            fixture = std::make_unique<PeerFixture>(fixtureFile);
        // Gets a null fixture when no file was named.
        FixtureBramoAPI peerAPI(store, fixture.get());
        // Refers to the peer API because connections opened from here also serve it to the other
        // side.
        RpcPeerList rpcPeers(peerAPI);
        HttpRouter peerRouter;
        TlsServerContext tls(store.tlsFiles());
        HttpServerOptions httpsOptions;
        httpsOptions.identify = pairedCallerCheck(store);
        HttpServer https(peerRouter, &tls, httpsOptions);
        // Port 0 lets the system pick a free port. The real one is read back through
        // localAddress(), so listening has to come before the pairing API, the discovery
        // announcement and the log line that use it.
        https.listen({"0.0.0.0", 0});
        LocalPairingAPI pairing(store, ui, https.localAddress());
        registerPairingRoutes(peerRouter, pairing);
        registerBramoAPIRoutes(peerRouter, peerAPI);
        // Incoming connections go into the same list as those opened by /rpc/connect, so GET
        // /rpc/peers shows both directions.
        addBramoRpcEndpoint(peerRouter, peerAPI, [&](const WebRPCPeer& peer) { rpcPeers.accepted(peer); });

        DiscoveryService discovery(store.hostID(), store.deviceType(), store.deviceFeatures(),
                                   transient ? DiscoveryService::transientPort : DiscoveryService::defaultPort,
                                   store.displayName());
        ConnectionContainer connections;
        // Connected before the interface is added, so the first devices found are not missed. The
        // handler keeps the store's address for a device current, and that store is where /call
        // and /rpc/connect look up whom to dial.
        connections += discovery.deviceAddSignal.connect(
            [&](const DeviceInfo& device) { store.updateAddress(device.hostID, device.address); });
        NetworkInterfaceInfo wildcard;
        wildcard.name = "any";
        wildcard.address = {"0.0.0.0", 0};
        discovery.addInterface(wildcard, https.localAddress().port);

        // Passes a function instead of a number, so /self and /pair ask the listener for its port
        // at the time of the request.
        PairingControl pairingControl(store, discovery, ui, [&https] { return https.localAddress().port; });
        HttpRouter controlRouter;
        pairingControl.registerRoutes(controlRouter);
        controlRouter.add("POST", "/call", [&](HttpRequest& request) {
            // The body is parsed before callOverControl is entered, so an unusable body fails the
            // control request itself and does not become an ok false reply.
            return jsonResponse(callOverControl(store, peerAPI, parseJsonObjectBody(request)));
        });
        controlRouter.add("POST", "/rpc/connect", [&](HttpRequest& request) {
            auto body = parseJsonObjectBody(request);
            // An unknown device, a refused connection and a failed "get" all end as ok false with
            // the message.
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
        // The null TLS context makes this one plain HTTP.
        HttpServer controlServer(controlRouter, nullptr);
        // Listens last, after the peer's routes and discovery are set up, so a test that reaches
        // the control port can use the peer at once.
        controlServer.listen(controlAddress);
        logger.info("Peer {} listening on HTTPS port {}, control on {}", keyHashToString(store.hostID()),
                    https.localAddress().port, controlServer.localAddress().toString());

        // Until the loop is asked to end.
        ManualEvent forever;
        // Nothing emits this event. The wait ends when serveUntilSignal interrupts the task, and
        // the exception it throws unwinds the locals above.
        forever.wait();
    }, level);
}

} // namespace
} // namespace quillo

int main(int argc, char** argv) { return quillo::run(argc, argv); }
