#include "librarybase/pairing/PairingClient.h"

#include <openssl/crypto.h>

#include "base/net/HttpClient.h"
#include "base/net/JsonBody.h"
#include "core/json/JsonNesting.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/Spake2.h"

namespace quillo {

namespace {

constexpr LogChannel logger("quillo.pairing.initiator");

HttpRequest postOf(const char* path, const nlohmann::json& body)
{
    HttpRequest request;
    request.method = "POST";
    request.target = path;
    request.headers.emplace_back("Content-Type", std::string(jsonContentType));
    request.headers.emplace_back("Accept", "application/json");
    request.body = body.dump();
    return request;
}

// The reply's JSON, or the peer's refusal as HttpStatusError.
nlohmann::json replyOf(const HttpResponse& response, int expectedStatus)
{
    if (response.status != expectedStatus)
        throw HttpStatusError(response.status, statusMessageOf(response));
    if (response.body.empty())
        return {};
    checkJsonTextNesting(response.body);
    auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (json.is_discarded())
        throw std::runtime_error("The peer's reply is not valid JSON");
    return json;
}

} // namespace

PairedDevice pairWith(PairingStore& store, const SocketAddress& address, const HostInfo& self,
                      const PairingCodeSource& codeSource)
{
    HttpClientSettings settings = store.getHTTPClientSettingsForPeer(HostID{});
    settings.pin.reset(); // the first request is unpinned; its key is kept for the rest
    HttpClient client(settings);
    std::optional<KeyHash> pin;
    client.setRequestFilter([&pin](const ConnectionInfo& connection, HttpRequest&) {
        if (pin && !constantTimeEqual(*pin, connection.certificateKeyHash))
            throw std::runtime_error("Peer key changed during pairing");
    });

    HttpResponse started = client.send(address, postOf("/pairing/request_pairing", {{"host", hostInfoToJson(self)}}));
    pin = started.connection.certificateKeyHash;
    PairingStart start = pairingStartFromJson(replyOf(started, 200));
    if (start.host.id == self.id)
        throw HttpStatusError(400, "Invalid host information");
    logger.info("Pairing with \"{}\" ({}) accepted; waiting for the code", start.host.name, keyHashToString(*pin));

    auto abort = [&] {
        try {
            client.send(address, postOf("/pairing/abort_pairing", {{"pairing_id", byteArrayToJson(start.pairingID)}}));
        } catch (const std::exception& error) {
            logger.debug("Failed to abort the pairing: {}", error.what());
        }
    };

    std::string code;
    try {
        std::optional<std::string> typed = codeSource();
        if (!typed) {
            abort();
            throw std::runtime_error("Pairing was cancelled");
        }
        code = normalizePairingCode(*typed);
        OPENSSL_cleanse(typed->data(), typed->size());
    } catch (const InterruptedException&) {
        abort();
        throw;
    } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()) == "Invalid pairing code")
            abort();
        throw;
    }

    Spake2 spake(Spake2::Role::a, pairingPassword(code), store.keyHash(), *pin, pairingContext(start.pairingID));
    OPENSSL_cleanse(code.data(), code.size());
    HttpResponse exchanged = client.send(address, postOf("/pairing/exchange_keys",
                                                         {{"pairing_id", byteArrayToJson(start.pairingID)},
                                                          {"share", byteArrayToJson(spake.share())}}));
    PairingShare reply = pairingShareFromJson(replyOf(exchanged, 200));
    Spake2::Keys keys;
    try {
        keys = spake.finish(reply.share);
    } catch (const InvalidShareError&) {
        abort();
        throw;
    }
    if (!constantTimeEqual(keys.peerConfirmation, reply.confirmation)) {
        abort();
        throw std::runtime_error("Pairing code mismatch");
    }
    HttpResponse acknowledged = client.send(address, postOf("/pairing/acknowledge_pairing",
                                                            {{"pairing_id", byteArrayToJson(start.pairingID)},
                                                             {"confirmation", byteArrayToJson(keys.ownConfirmation)}}));
    OPENSSL_cleanse(keys.sharedKey.data(), keys.sharedKey.size());
    replyOf(acknowledged, 204);

    PairedDevice device;
    device.id = start.host.id;
    device.lastAddress = address;
    device.name = start.host.name;
    device.deviceType = start.host.deviceType;
    device.theirKey = *pin;
    device.myKey = store.keyHash();
    device.deviceFeatures = start.host.features;
    store.addPairedDevice(device, PairingStore::Proof::pairingCode);
    logger.info("Paired with \"{}\" ({})", device.name, keyHashToString(device.theirKey));
    return device;
}

DeviceStatus pairedDeviceStatus(PairingStore& store, const HostID& id)
{
    const PairedDevice& device = store.getDevice(id);
    HttpClient client(store.getHTTPClientSettingsForPeer(id));
    return deviceStatusAt(client, device.lastAddress);
}

DeviceStatus deviceStatusAt(HttpClient& client, const SocketAddress& address)
{
    HttpResponse response = client.send(address, postOf("/pairing/device_status", nlohmann::json::object()));
    return deviceStatusFromJson(replyOf(response, 200));
}

} // namespace quillo
