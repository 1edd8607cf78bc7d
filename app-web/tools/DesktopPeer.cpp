/*
 * Builds a complete peer in one function: user interface, caches, server, registry, storage
 * handlers and the control endpoint, in the order in which each needs the ones before it. Peers
 * reach it through the server, while the control endpoint drives it through the routes of
 * PairingControl and LibraryControl and two routes of its own. After setup the task sleeps until
 * it is interrupted, then takes the parts down explicitly. Most parts hold plain references or
 * pointers to earlier locals, so the order of the declarations matters as much as the order of the
 * calls.
 */
#include "DesktopPeer.h"

#include "ControlledUI.h"
#include "LibraryControl.h"
#include "PairingControl.h"
#include "PeerCall.h"
#include "SharedFolders.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/JsonBody.h"
#include "base/storage/Storage.h"
#include "cache/globalcache/GlobalCache.h"
#include "core/log/Log.h"
#include "core/runtime/ManualEvent.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarystorage/files/FileAPIStorageHandler.h"
#include "librarystorage/jit/QuilloJITStorageHandler.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/sync/BramoSyncServer.h"
#include "librarystorage/sync/SyncHooks.h"

namespace quillo {

namespace {

constexpr LogChannel logger("quillo.peer");

// Answers POST /call: one peer-API call to a paired device, over its RPC connection or pinned HTTPS.
nlohmann::json callDevice(sync::BramoSyncServer& server, const nlohmann::json& body)
{
    // The body is read inside the try as well, so a missing member or a bad device key is answered
    // with ok false, just like a call that failed on the other device.
    try {
        const HostID id = keyHashFromString(bodyMember(body, "device").get<std::string>());
        const std::string method = bodyMember(body, "method").get<std::string>();
        const nlohmann::json args = body.value("args", nlohmann::json::object());
        std::shared_ptr<BramoAPI> api = server.connectBramoAPI(id);
        return {{"ok", true}, {"result", callPeerMethod(*api, method, args)}};
    } catch (const HttpStatusError& error) {
        // An HTTP error keeps its status and detail. It has to be caught before the general
        // handler, which passes on the message alone.
        return {{"ok", false}, {"status", error.status()}, {"message", error.what()}, {"detail", error.detail()}};
    } catch (const std::exception& error) {
        return {{"ok", false}, {"message", error.what()}};
    }
}

// The server's device list: discovered, paired and manually entered devices with their state.
nlohmann::json deviceList(const sync::BramoSyncServer& server)
{
    auto list = nlohmann::json::array();
    for (const registry::SyncDeviceInfo& device : server.devices())
        list.push_back({{"id", keyHashToString(device.id)},
                        {"state", std::string(registry::syncDeviceStateName(device.state))},
                        {"name", device.name},
                        {"address", device.address}});
    return list;
}

} // namespace

void runDesktopPeer(const DesktopPeerOptions& options)
{
    ControlledUI ui;
    ui.setAcceptInvitations(options.acceptInvitations);
    std::filesystem::create_directories(options.libraries);
    // The leading dot of the default name keeps LibraryControl::loadAll() from taking this folder
    // for a library.
    GlobalCache globalCache(options.globalCache.empty() ? options.libraries / ".global-cache" : options.globalCache);

    // Shared folders make a device with the browse feature; the set is fixed at start.
    SharedFolders shared(options.shares);

    // The server is made first, then the registry; start() hands the server the registry.
    sync::BramoSyncServer::Options serverOptions;
    serverOptions.deviceType = options.deviceType;
    serverOptions.features = DeviceFeatures{DeviceFeature::sync};
    if (!options.shares.empty()) {
        serverOptions.features = DeviceFeatures{DeviceFeature::sync, DeviceFeature::browse};
        // A plain pointer goes into the options, so the shared folders are declared before the
        // server and destroyed after it.
        serverOptions.files = &shared;
    }
    serverOptions.transient = options.transient;
    serverOptions.keyFolder = options.identity;
    auto server = std::make_shared<sync::BramoSyncServer>(ui, serverOptions);
    // The shared folders need the pairing store, which can be reached only once the server has
    // been made.
    if (!options.shares.empty())
        shared.serve(server->pairingStore());
    // The last argument loads a library from its folder and gives it the services of this peer. It
    // holds the user interface and the global cache by reference and the server as a plain
    // pointer, so all three must outlive the registry.
    registry::LocalLibraryRegistry registry(
        server, &server->pairingStore(), ui, options.deviceType,
        [&ui, &globalCache, link = server.get()](const std::filesystem::path& folder,
                                                 const SelfDeviceSource* source) -> registry::PayloadRef {
            registry::LocalLibraryContext context;
            context.self = source;
            context.syncServer = link;
            context.globalCache = &globalCache;
            context.ui = &ui;
            context.syncHooks = sync::instanceSyncHooks();
            return registry::LocalLibraryPayload::load(folder, context);
        });
    server->start(registry);
    std::shared_ptr<jit::QuilloJITStorageHandler> jitHandler;
    // With no cache folder the handler stays null, and the shutdown below skips it.
    if (!options.jitCache.empty())
        jitHandler = jit::registerJITStorageHandler(registry, options.jitCache, options.jitCacheLimit);
    // Browsing the folders other devices share.
    auto browseHandler = std::make_shared<files::FileAPIStorageHandler>(
        [weak = std::weak_ptr<sync::BramoSyncServer>(server)](const HostID& host) -> std::shared_ptr<BramoAPI> {
            // The handler stays registered after this function ends. Holding the server weakly
            // lets it go away all the same, and a later request then fails here with a clear
            // message.
            auto held = weak.lock();
            if (!held)
                throw std::runtime_error("The peer server has shut down");
            return held->connectBramoAPI(host);
        },
        server->pairingStore().peerChangeSignal);
    // A false result means the handler was not taken, and the peer does not start without it.
    if (!addStorageHandler(browseHandler))
        throw std::runtime_error("Another handler serves quillo-sync URLs");

    LibraryControl libraries(registry, *server, globalCache, options.libraries);
    // The callback refers to the library control, so it can be set only after that has been made.
    ui.setCloneAfterInvite([&libraries](const PairedDevice& inviter, const NodeID& sourceInstance,
                                        const NodeID& instanceID, const std::string& libraryName) {
        libraries.cloneAfterInvite(inviter, sourceInstance, instanceID, libraryName);
    });
    PairingControl pairing(server->pairingStore(), server->discoveryService(), ui, [&server]() -> std::uint16_t {
        // The addresses are looked up on each call rather than once at setup; port 0 stands for a
        // server that has no listen address.
        const std::vector<SocketAddress> addresses = server->listenAddresses();
        return addresses.empty() ? 0 : addresses.front().port;
    });
    HttpRouter router;
    pairing.registerRoutes(router);
    libraries.registerRoutes(router);
    router.add("POST", "/call",
               [&server](HttpRequest& request) { return jsonResponse(callDevice(*server, parseJsonObjectBody(request))); });

    router.add("GET", "/sync-devices", [&server](HttpRequest&) { return jsonResponse(deviceList(*server)); });

    // Loading comes before the control endpoint listens, so the first GET /libraries already
    // covers the libraries found in the folder.
    libraries.loadAll();
    HttpServer control(router, nullptr);
    control.listen(options.control);
    logger.info("Peer {} with libraries in {}, control on {}", keyHashToString(server->pairingStore().hostID()),
                options.libraries.string(), control.localAddress().toString());

    // Until the loop is asked to end.
    ManualEvent forever;
    try {
        // An interruption is the normal way out: it is swallowed below so that the shutdown still
        // runs.
        forever.wait();
    } catch (const InterruptedException&) {
    }
    // Requests stop first, so that none starts new work. Then the invitation and clone tasks end,
    // as they use the server and the registry. The handlers, the server and the registry follow,
    // and the global cache goes last because the loaded libraries were given a pointer to it.
    control.shutdown();
    libraries.shutdown();
    // Handlers stay registered; this one refuses work from here on.
    if (jitHandler)
        jitHandler->shutdown();
    browseHandler->dispose();
    server->shutdown();
    registry.dispose();
    globalCache.dispose();
}

} // namespace quillo
