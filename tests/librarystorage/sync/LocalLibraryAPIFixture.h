#pragma once
// The local library and revision interfaces over a real registry of fake
// payloads (tests/librarystorage/registry/RegistryFakes.h), served through
// their REST routes; callers are certificates made here, paired or not.
// Build inside the test's event loop.
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "base/net/HttpRouter.h"
#include "base/net/KeyHash.h"
#include "librarybase/pairing/IdentityKeys.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/peer/RestQuery.h"
#include "librarybase/peer/RestRoutes.h"
#include "librarystorage/sync/ConnectionTracker.h"
#include "librarystorage/sync/LocalLibraryAPI.h"
#include "tests/librarybase/peer/AnswerOf.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/TempDir.h"

namespace quillo::sync::peerapi {

using registry::fakes::host;

// "<status> <message>" of an HTTP status error, the message of another
// failure, or "ok".
inline std::string refusalOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const HttpStatusError& error) {
        return std::to_string(error.status()) + " " + error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "ok";
}

// A P-256 key: made at once, where this device's RSA key takes a second.
inline KeyHandle quickKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        throw std::runtime_error("No test key");
    return KeyHandle(key, EVP_PKEY_free);
}

// A device that calls with its own certificate.
struct Caller {
    explicit Caller(std::uint8_t fill) : id(host(fill))
    {
        connection.tls = true;
        connection.certificate = issueDeviceCertificate(quickKey(), id);
        connection.certificateKeyHash = certificateKeyHash(connection.certificate.get());
    }
    PairedDevice device() const
    {
        PairedDevice record;
        record.id = id;
        record.name = "device " + std::to_string(id[0]);
        record.deviceType = DeviceType::phone;
        record.theirKey = connection.certificateKeyHash;
        return record;
    }

    HostID id{};
    ConnectionInfo connection;
};

class PeerAPIFixture {
public:
    PeerAPIFixture() : store(openStore(temp.path() / "identity")), api(f.registry, *store, tracker)
    {
        registerLibraryRoutes(router, api);
        registerRevisionRoutes(router, api.revisions(NodeID{}));
    }
    ~PeerAPIFixture() { f.registry.dispose(); }

    void pair(const Caller& caller) { store->addPairedDevice(caller.device()); }

    // Loads a library in a folder of its own holding one file, "Trip/photo.jpg"
    // with checksum fileHash, of which "member" holds an instance.
    NodeID loadLibraryWithFile(const std::string& content, const Caller& member)
    {
        const std::filesystem::path folder = temp.path() / "lib";
        temp.write("lib/Trip/photo.jpg", content);
        f.prepare = [&](registry::fakes::FakePayload& payload) {
            payload.addInstance(member.id);
            Library& library = payload.library();
            library.rootNode().loadURL(urlNode(folder));
            EventNodeData eventData;
            eventData.localPath = NodePath(Text("Trip"));
            auto trip = library.create(std::move(eventData));
            trip.runtimeFlags().storeLocally(true);
            library.rootNode().events().add(trip);
            FileNodeData data;
            data.path = NodePath(Text("photo.jpg"));
            data.checksum = fileHash;
            trip.files().add(library.create(std::move(data)));
        };
        return f.registry.loadLibrary(folder, false)->identity().instanceID;
    }
    std::string fileDataTarget(const NodeID& instance) const
    {
        return "/libraries/file_data?" + instanceQuery(instance) + "&" + bytesQuery("file_hash", fileHash);
    }

    // A request as "caller" sends it; none: a connection without certificate.
    HttpResponse dispatch(const Caller* caller, std::string method, std::string target, std::string body = {})
    {
        HttpRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.body = std::move(body);
        request.connection.tls = true;
        if (caller)
            request.connection = caller->connection;
        return router.dispatch(request);
    }
    std::string answer(const Caller* caller, std::string method, std::string target, std::string body = {})
    {
        return quillo::test::answerOf(dispatch(caller, std::move(method), std::move(target), std::move(body)));
    }

    static std::string instanceQuery(const NodeID& instance) { return "library_instance=" + instance.toString(); }
    // Byte strings and revision ids travel as JSON arrays of their bytes.
    template <class Bytes>
    static std::string bytesJson(const Bytes& bytes)
    {
        nlohmann::json array = nlohmann::json::array();
        for (std::uint8_t byte : bytes)
            array.push_back(byte);
        return array.dump();
    }
    template <class Bytes>
    static std::string bytesQuery(std::string_view name, const Bytes& bytes)
    {
        return std::string(name) + "=" + encodeQueryComponent(bytesJson(bytes));
    }

    StrongChecksum fileHash = [] {
        StrongChecksum hash{};
        hash.fill(4);
        return hash;
    }();
    quillo::test::TempDir temp;
    registry::fakes::Fixture f;
    std::unique_ptr<PairingStore> store;
    ConnectionTracker tracker;
    LocalLibraryAPI api;
    HttpRouter router;

private:
    // A store whose key is given, so that none is made.
    static std::unique_ptr<PairingStore> openStore(const std::filesystem::path& folder)
    {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "key.pem") << keyToPem(quickKey());
        ::chmod((folder / "key.pem").c_str(), 0600);
        return std::make_unique<PairingStore>(folder, DeviceType::server, DeviceFeatures{DeviceFeature::sync});
    }
};

} // namespace quillo::sync::peerapi
