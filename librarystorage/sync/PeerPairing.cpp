#include "librarystorage/sync/PeerPairing.h"

#include <nlohmann/json.hpp>

#include "base/net/ContentTypes.h"
#include "base/net/HttpClient.h"
#include "core/json/JsonNesting.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/PairingMessages.h"

namespace quillo::sync {

namespace {

class RpcPeerPairing final : public PeerPairing {
public:
    explicit RpcPeerPairing(WebRPCPeer peer) : m_peer(std::move(peer)) {}
    DeviceStatus deviceStatus() override { return rpcDeviceStatus(m_peer); }

private:
    WebRPCPeer m_peer;
};

class RestPeerPairing final : public PeerPairing {
public:
    RestPeerPairing(SocketAddress address, HttpClientSettings settings)
        : m_address(std::move(address)), m_client(std::move(settings))
    {}

    DeviceStatus deviceStatus() override
    {
        HttpRequest request;
        request.method = "POST";
        request.target = "/pairing/device_status";
        request.headers.emplace_back("Content-Type", std::string(jsonContentType));
        request.headers.emplace_back("Accept", "application/json");
        request.body = "{}";
        const HttpResponse response = m_client.send(m_address, std::move(request));
        if (response.status != 200)
            throw HttpStatusError(response.status, statusMessageOf(response));
        checkJsonTextNesting(response.body);
        const nlohmann::json json = nlohmann::json::parse(response.body, nullptr, false);
        if (json.is_discarded())
            throw std::runtime_error("The peer's reply is not valid JSON");
        return deviceStatusFromJson(json);
    }

private:
    SocketAddress m_address;
    HttpClient m_client;
};

} // namespace

std::unique_ptr<PeerPairing> rpcPeerPairing(WebRPCPeer peer)
{
    return std::make_unique<RpcPeerPairing>(std::move(peer));
}

std::unique_ptr<PeerPairing> restPeerPairing(SocketAddress address, HttpClientSettings settings)
{
    return std::make_unique<RestPeerPairing>(std::move(address), std::move(settings));
}

} // namespace quillo::sync
