#pragma once
// A device composed as quillo-peer composes it, for the peer-server
// benchmarks: the peer server is made first, then a library registry over
// fake payloads (tests/librarystorage/registry/RegistryFakes.h) that is
// handed to the server. The server listens on 0.0.0.0, so build it inside a
// network namespace of its own (test::runInNetworkNamespace), in a task.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime/Task.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarystorage/sync/BramoSyncServer.h"
#include "tests/librarystorage/registry/RegistryFakes.h"

namespace quillo::bench {

class SyncServerDevice {
public:
    using Payload = registry::fakes::FakePayload;
    // Runs on each library as it loads, before the registry sees it.
    using Prepare = std::function<void(Payload&)>;

    SyncServerDevice(const std::filesystem::path& keyFolder, Prepare prepare)
        : server(std::make_shared<sync::BramoSyncServer>(ui, optionsFor(keyFolder))),
          registry(server, &server->pairingStore(), ui, DeviceType::server,
                   [this](const std::filesystem::path& folder, const SelfDeviceSource*) -> registry::PayloadRef {
                       auto payload = std::make_shared<Payload>(folder, m_journal, NodeID::generate());
                       if (m_prepare)
                           m_prepare(*payload);
                       return payload;
                   }),
          m_prepare(std::move(prepare))
    {
        server->start(registry);
        if (!waitUntil([&] { return !server->listenAddresses().empty(); }))
            throw std::runtime_error("The peer server did not listen");
    }
    ~SyncServerDevice()
    {
        server->shutdown();
        registry.dispose();
    }
    SyncServerDevice(const SyncServerDevice&) = delete;
    SyncServerDevice& operator=(const SyncServerDevice&) = delete;

    // Loads the library in the folder (made when missing) and lists its revisions.
    std::shared_ptr<Payload> load(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder);
        auto payload = std::static_pointer_cast<Payload>(registry.loadLibrary(folder, false));
        registry.updateLibrary(payload);
        return payload;
    }
    // Stores the library's state as its new HEAD and lists it.
    RevisionID commit(const std::shared_ptr<Payload>& library)
    {
        const RevisionID head = library->revisions->storeNewHeadRevision(library->library()).info.hash;
        registry.updateLibrary(library);
        return head;
    }

    HostID id() { return server->pairingStore().hostID(); }
    SocketAddress loopback() const { return {"127.0.0.1", server->listenAddresses().front().port}; }

    // Pairs the device with that id and key.
    void pair(const HostID& device, const KeyHash& key, const std::string& name)
    {
        PairedDevice record;
        record.id = device;
        record.name = name;
        record.theirKey = key;
        server->pairingStore().addPairedDevice(record);
    }
    void pair(SyncServerDevice& other) { pair(other.id(), other.server->pairingStore().keyHash(), "other device"); }

    // Whether the device list shows that device connected (discovered and paired).
    bool lists(const HostID& device) const
    {
        for (const registry::SyncDeviceInfo& entry : server->devices()) {
            if (entry.id == device)
                return entry.state == registry::SyncDeviceState::connected;
        }
        return false;
    }

    // Polls every 20 ms for up to 30 s.
    template <class Condition>
    static bool waitUntil(Condition condition)
    {
        for (int attempt = 0; attempt < 1500; ++attempt) {
            if (condition())
                return true;
            sleep(std::chrono::milliseconds(20));
        }
        return condition();
    }

    registry::fakes::RecordingUI ui;
    std::shared_ptr<sync::BramoSyncServer> server;
    registry::LocalLibraryRegistry registry;

private:
    static sync::BramoSyncServer::Options optionsFor(const std::filesystem::path& keyFolder)
    {
        sync::BramoSyncServer::Options options;
        options.keyFolder = keyFolder;
        return options;
    }

    std::vector<std::string> m_journal;
    Prepare m_prepare;
};

} // namespace quillo::bench
