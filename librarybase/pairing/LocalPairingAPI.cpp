#include "librarybase/pairing/LocalPairingAPI.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "base/net/HttpRouter.h"
#include "base/net/JsonBody.h"
#include "core/log/Log.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/PairingMessages.h"

namespace quillo {

namespace {

constexpr LogChannel logger("quillo.pairing.responder");

[[noreturn]] void unknownPairing() { throw HttpStatusError(403, "Unknown or expired pairing"); }

PairingID randomPairingID()
{
    PairingID id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
        throw std::runtime_error("Failed to make random bytes");
    return id;
}

} // namespace

struct LocalPairingAPI::Pending {
    PairingID id{};
    HostInfo host;
    KeyHash callerKey{};
    SocketAddress callerAddress;
    bool accepted = false;
    bool exchanged = false;
    std::string code;
    MonoTime deadline{};
    Spake2Confirmation expectedConfirmation{};
    Task requestTask; // the request waiting for the person's answer
    Task codeTask;
    Task deadlineTask;

    ~Pending()
    {
        OPENSSL_cleanse(code.data(), code.size());
        OPENSSL_cleanse(expectedConfirmation.data(), expectedConfirmation.size());
    }
};

LocalPairingAPI::LocalPairingAPI(PairingStore& store, PairingUI& ui, SocketAddress listenAddress)
    : m_store(store), m_ui(ui), m_listenAddress(std::move(listenAddress))
{
}

LocalPairingAPI::~LocalPairingAPI() { shutdown(); }

HostInfo LocalPairingAPI::selfHostInfo() const
{
    return HostInfo{m_store.hostID(), m_listenAddress.port, m_store.displayName(), m_store.deviceType(),
                    m_store.deviceFeatures()};
}

const KeyHash& LocalPairingAPI::requireCertificate(const ConnectionInfo& caller)
{
    if (!caller.tls || !caller.certificate)
        throw HttpStatusError(403, "Need to authenticate with client certificate");
    return caller.certificateKeyHash;
}

DeviceStatus LocalPairingAPI::deviceStatus(const ConnectionInfo& caller) const
{
    requireCertificate(caller);
    DeviceStatus status;
    status.features = m_store.deviceFeatures();
    status.name = m_store.displayName();
    status.deviceType = m_store.deviceType();
    status.isAuthenticated = !isAllZero(m_store.authenticate(caller).client.id);
    return status;
}

PairingStart LocalPairingAPI::requestPairing(const ConnectionInfo& caller, const HostInfo& host)
{
    const KeyHash& callerKey = requireCertificate(caller);
    if (m_shutdown)
        throw HttpStatusError(503, "Pairing service has been shut down");
    if (isAllZero(host.id) || host.id == m_store.hostID() || host.httpPort == 0 || host.name.empty() ||
        host.name.size() > 255)
        throw HttpStatusError(400, "Invalid host information");
    if (m_store.isBanned(host.id, callerKey))
        throw HttpStatusError(403, "Device is banned");
    const std::string& callerAddress = caller.remoteAddress.ip;
    if (Duration wait = m_backOff.remaining(callerKey, callerAddress, currentTime()); wait > Duration::zero()) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        m_backOffLog.refused(fmt::format("Refused a pairing request from \"{}\" at {} with key {}: it must wait {} s "
                                         "after its last request went unanswered",
                                         host.name, callerAddress, keyHashToString(callerKey), seconds));
        throw HttpStatusError(429, fmt::format("Too many pairing requests, try again in {} s", seconds));
    }
    if (m_pending) {
        m_busyLog.refused(fmt::format("Refused a pairing request from \"{}\" at {} with key {}: another pairing is "
                                      "in progress",
                                      host.name, callerAddress, keyHashToString(callerKey)));
        throw HttpStatusError(409, "Another pairing is in progress");
    }

    m_pending = std::make_unique<Pending>();
    Pending& pending = *m_pending;
    PairingID id = randomPairingID();
    pending.id = id;
    pending.host = host;
    pending.callerKey = callerKey;
    pending.callerAddress = caller.remoteAddress;
    pending.requestTask = currentTask();
    logger.info("Pairing request from \"{}\" with key {}", host.name, keyHashToString(callerKey));

    // The person has 100 seconds to answer; the watchdog ends the wait.
    bool answered = false;
    bool timedOut = false;
    Task self = currentTask();
    Task watchdog = runTask([&] {
        try {
            sleep(answerTimeout);
        } catch (const InterruptedException&) {
            return;
        }
        if (!answered) {
            timedOut = true;
            self.interrupt();
        }
    });
    bool accepted = false;
    bool interrupted = false;
    try {
        accepted = m_ui.showPairingRequest(id, host, callerKey);
    } catch (const InterruptedException&) {
        interrupted = true;
    }
    answered = true;
    watchdog.interrupt();
    watchdog.joinUninterruptible();

    if (!m_pending || m_pending->id != id) // cancelled meanwhile (shutdown)
        throw HttpStatusError(503, "Pairing service has been shut down");
    m_pending->requestTask = {};
    if (m_shutdown || timedOut || interrupted || !accepted) {
        if (!m_shutdown)
            m_backOff.strike(callerKey, callerAddress, currentTime());
        cancel(id);
        if (m_shutdown)
            throw HttpStatusError(503, "Pairing service has been shut down");
        throw HttpStatusError(403, timedOut ? "Pairing request timed out" : "Pairing request declined");
    }

    pending.accepted = true;
    pending.code = makePairingCode();
    pending.deadline = currentTime() + pairingLifetime;
    Task codeTask = runTask([this, id, code = pending.code, host] {
        try {
            m_ui.showPairingCode(code, id, host);
        } catch (const InterruptedException&) {
        }
        if (m_pending && m_pending->id == id) // declined while pending
            cancel(id);
    });
    if (m_pending && m_pending->id == id) {
        m_pending->codeTask = codeTask;
        m_pending->deadlineTask = runTask([this, id] {
            try {
                sleep(pairingLifetime);
            } catch (const InterruptedException&) {
                return;
            }
            if (m_pending && m_pending->id == id) {
                logger.info("A pairing expired");
                cancel(id);
            }
        });
    }
    if (!m_pending || m_pending->id != id)
        throw HttpStatusError(403, "Pairing request declined");
    return PairingStart{id, selfHostInfo(), pairingLifetimeSeconds};
}

LocalPairingAPI::Pending& LocalPairingAPI::requirePending(const ConnectionInfo& caller, const PairingID& pairingID)
{
    const KeyHash& callerKey = requireCertificate(caller);
    if (!m_pending || !m_pending->accepted || !constantTimeEqual(m_pending->id, pairingID) ||
        !constantTimeEqual(m_pending->callerKey, callerKey))
        unknownPairing();
    if (currentTime() >= m_pending->deadline) {
        cancel(m_pending->id);
        unknownPairing();
    }
    return *m_pending;
}

PairingShare LocalPairingAPI::exchangeKeys(const ConnectionInfo& caller, const PairingID& pairingID,
                                           std::span<const std::uint8_t> share)
{
    Pending& pending = requirePending(caller, pairingID);
    if (pending.exchanged) {
        cancel(pending.id); // one guess per pairing
        unknownPairing();
    }
    pending.exchanged = true;
    Spake2 spake(Spake2::Role::b, pairingPassword(pending.code), pending.callerKey, m_store.keyHash(),
                 pairingContext(pending.id));
    OPENSSL_cleanse(pending.code.data(), pending.code.size());
    Spake2::Keys keys;
    try {
        keys = spake.finish(share);
    } catch (const InvalidShareError&) {
        cancel(pending.id);
        throw HttpStatusError(400, "Invalid key share");
    }
    pending.expectedConfirmation = keys.peerConfirmation;
    PairingShare reply{spake.share(), keys.ownConfirmation};
    OPENSSL_cleanse(keys.sharedKey.data(), keys.sharedKey.size());
    return reply;
}

void LocalPairingAPI::acknowledgePairing(const ConnectionInfo& caller, const PairingID& pairingID,
                                         const Spake2Confirmation& confirmation)
{
    Pending& pending = requirePending(caller, pairingID);
    if (!pending.exchanged)
        unknownPairing();
    if (!constantTimeEqual(pending.expectedConfirmation, confirmation)) {
        logger.warn("A pairing failed: the confirmation did not match");
        cancel(pending.id);
        throw HttpStatusError(403, "Pairing confirmation failed");
    }
    PairedDevice device;
    device.id = pending.host.id;
    device.lastAddress = SocketAddress{pending.callerAddress.ip, pending.host.httpPort};
    device.name = pending.host.name;
    device.deviceType = pending.host.deviceType;
    device.theirKey = pending.callerKey;
    device.myKey = m_store.keyHash();
    device.deviceFeatures = pending.host.features;
    PairingID id = pending.id;
    Task deadlineTask = pending.deadlineTask;
    m_pending.reset();
    deadlineTask.interrupt();
    m_backOff.forget(device.theirKey);
    m_store.addPairedDevice(device, PairingStore::Proof::pairingCode);
    logger.info("Paired with \"{}\" ({})", device.name, keyHashToString(device.theirKey));
    m_ui.finishPairing(id);
}

void LocalPairingAPI::abortPairing(const ConnectionInfo& caller, const PairingID& pairingID)
{
    const KeyHash& callerKey = requireCertificate(caller);
    if (!m_pending || !constantTimeEqual(m_pending->id, pairingID) || !constantTimeEqual(m_pending->callerKey, callerKey))
        unknownPairing();
    if (m_pending->requestTask) {
        m_pending->requestTask.interrupt(); // the request still waits for an answer
        return;
    }
    cancel(m_pending->id);
}

void LocalPairingAPI::cancel(const PairingID& pairingID)
{
    if (!m_pending || m_pending->id != pairingID)
        return;
    std::unique_ptr<Pending> pending = std::move(m_pending);
    if (pending->deadlineTask && pending->deadlineTask != currentTask())
        pending->deadlineTask.interrupt();
    m_ui.cancelPairing(pairingID);
}

void LocalPairingAPI::RefusalLog::refused(const std::string& line)
{
    const MonoTime now = currentTime();
    if (m_lastLine && now - *m_lastLine < std::chrono::minutes(1)) {
        ++m_unlogged;
        return;
    }
    if (m_unlogged != 0)
        logger.info("{} (and {} more refused since the last such line)", line, m_unlogged);
    else
        logger.info("{}", line);
    m_unlogged = 0;
    m_lastLine = now;
}

void LocalPairingAPI::shutdown()
{
    if (m_shutdown)
        return;
    m_shutdown = true;
    if (!m_pending)
        return;
    if (m_pending->requestTask) {
        m_pending->requestTask.interrupt();
        return;
    }
    cancel(m_pending->id);
}

void registerPairingRoutes(HttpRouter& router, LocalPairingAPI& api)
{
    router.add("POST", "/pairing/device_status", [&api](HttpRequest& request) {
        parseJsonObjectBody(request);
        return jsonResponse(deviceStatusToJson(api.deviceStatus(request.connection)));
    });
    router.add("POST", "/pairing/request_pairing", [&api](HttpRequest& request) {
        auto body = parseJsonObjectBody(request);
        HostInfo host = hostInfoFromJson(bodyMember(body, "host"));
        return jsonResponse(pairingStartToJson(api.requestPairing(request.connection, host)));
    });
    router.add("POST", "/pairing/exchange_keys", [&api](HttpRequest& request) {
        auto body = parseJsonObjectBody(request);
        auto id = byteArrayFromJson<32>(bodyMember(body, "pairing_id"), "pairing id");
        auto share = byteArrayFromJson<65>(bodyMember(body, "share"), "key share");
        return jsonResponse(pairingShareToJson(api.exchangeKeys(request.connection, id, share)));
    });
    router.add("POST", "/pairing/acknowledge_pairing", [&api](HttpRequest& request) {
        auto body = parseJsonObjectBody(request);
        auto id = byteArrayFromJson<32>(bodyMember(body, "pairing_id"), "pairing id");
        auto confirmation = byteArrayFromJson<32>(bodyMember(body, "confirmation"), "confirmation");
        api.acknowledgePairing(request.connection, id, confirmation);
        HttpResponse response;
        response.status = 204;
        return response;
    });
    router.add("POST", "/pairing/abort_pairing", [&api](HttpRequest& request) {
        auto body = parseJsonObjectBody(request);
        api.abortPairing(request.connection, byteArrayFromJson<32>(bodyMember(body, "pairing_id"), "pairing id"));
        HttpResponse response;
        response.status = 204;
        return response;
    });
}

} // namespace quillo
