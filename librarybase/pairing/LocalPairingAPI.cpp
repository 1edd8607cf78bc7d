#include "librarybase/pairing/LocalPairingAPI.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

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
    bool withdrawn = false; // the caller aborted while its request waited
    std::string code;
    MonoTime deadline{};
    Spake2Confirmation expectedConfirmation{};
    Task askTask; // asks the person while the request waits for the answer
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
    const auto refuseBusy = [&] {
        m_busyLog.refused(fmt::format("Refused a pairing request from \"{}\" at {} with key {}: another pairing is "
                                      "in progress",
                                      host.name, callerAddress, keyHashToString(callerKey)));
        throw HttpStatusError(409, "Another pairing is in progress");
    };
    if (pendingFrom(callerKey, callerAddress))
        refuseBusy();
    const std::size_t freePlaces = pendingLimit - std::min(m_pending.size(), pendingLimit);
    if (!m_turns.take(callerKey, callerAddress, freePlaces, currentTime()))
        refuseBusy();

    Pending& pending = *m_pending.emplace_back(std::make_unique<Pending>());
    const PairingID id = randomPairingID();
    pending.id = id;
    pending.host = host;
    pending.callerKey = callerKey;
    pending.callerAddress = caller.remoteAddress;
    logger.info("Pairing request from \"{}\" with key {}", host.name, keyHashToString(callerKey));

    bool timedOut = false;
    bool accepted = false;
    try {
        accepted = askPerson(pending, timedOut);
    } catch (const PairingQuestionsFullError&) {
        cancel(id);
        refuseBusy();
    } catch (const InterruptedException&) {
        // This side closes the connection (shutdown, for one): not the caller's doing.
        cancel(id);
        throw;
    }

    Pending* still = find(id);
    if (!still) // cancelled meanwhile (shutdown)
        throw HttpStatusError(503, "Pairing service has been shut down");
    if (m_shutdown || !accepted) {
        if (!m_shutdown)
            m_backOff.strike(callerKey, callerAddress, currentTime());
        cancel(id);
        if (m_shutdown)
            throw HttpStatusError(503, "Pairing service has been shut down");
        throw HttpStatusError(403, timedOut ? "Pairing request timed out" : "Pairing request declined");
    }

    still->accepted = true;
    still->code = makePairingCode();
    still->deadline = currentTime() + pairingLifetime;
    Task codeTask = runTask([this, id, code = still->code, host] {
        try {
            m_ui.showPairingCode(code, id, host);
        } catch (const InterruptedException&) {
        }
        if (find(id)) // declined while pending
            cancel(id);
    });
    if (Pending* shown = find(id)) {
        shown->codeTask = codeTask;
        shown->deadlineTask = runTask([this, id] {
            try {
                sleep(pairingLifetime);
            } catch (const InterruptedException&) {
                return;
            }
            if (find(id)) {
                logger.info("A pairing expired");
                cancel(id);
            }
        });
    }
    if (!find(id))
        throw HttpStatusError(403, "Pairing request declined");
    return PairingStart{id, selfHostInfo(), pairingLifetimeSeconds};
}

// The question runs in a task of its own, so that an interruption of the
// request's task (its connection closed by this side) is told apart from
// the caller's withdrawal, the time-out and shutdown, which end the asking.
bool LocalPairingAPI::askPerson(const Pending& pending, bool& timedOut)
{
    const PairingID id = pending.id;
    const HostInfo host = pending.host;
    const KeyHash key = pending.callerKey;
    bool accepted = false;
    bool full = false;
    bool done = false;
    Task asking = runTask([&] {
        try {
            accepted = m_ui.showPairingRequest(id, host, key);
        } catch (const InterruptedException&) {
            accepted = false;
        } catch (const PairingQuestionsFullError&) {
            full = true;
        }
        done = true;
    });
    // The person has 100 seconds to answer; the watchdog ends the wait.
    Task watchdog = runTask([&] {
        try {
            sleep(answerTimeout);
        } catch (const InterruptedException&) {
            return;
        }
        if (done)
            return;
        timedOut = true;
        asking.interrupt();
    });
    if (Pending* still = find(id); still && !done)
        still->askTask = asking;
    const auto stopAsking = [&] {
        watchdog.interrupt();
        watchdog.joinUninterruptible();
        if (Pending* still = find(id))
            still->askTask = {};
    };
    try {
        asking.join();
    } catch (const InterruptedException&) {
        asking.interrupt();
        asking.joinUninterruptible();
        stopAsking();
        throw;
    }
    stopAsking();
    if (full)
        throw PairingQuestionsFullError();
    return accepted && !timedOut;
}

LocalPairingAPI::Pending* LocalPairingAPI::find(const PairingID& pairingID)
{
    for (const auto& pending : m_pending)
        if (pending->id == pairingID)
            return pending.get();
    return nullptr;
}

bool LocalPairingAPI::pendingFrom(const KeyHash& key, const std::string& address) const
{
    const std::string device = PairingBackOff::addressKey(address);
    return std::any_of(m_pending.begin(), m_pending.end(), [&](const auto& pending) {
        return pending->callerKey == key || PairingBackOff::addressKey(pending->callerAddress.ip) == device;
    });
}

LocalPairingAPI::Pending& LocalPairingAPI::requirePending(const ConnectionInfo& caller, const PairingID& pairingID)
{
    const KeyHash& callerKey = requireCertificate(caller);
    Pending* found = nullptr;
    for (const auto& pending : m_pending)
        if (constantTimeEqual(pending->id, pairingID))
            found = pending.get();
    if (!found || !found->accepted || !constantTimeEqual(found->callerKey, callerKey))
        unknownPairing();
    if (currentTime() >= found->deadline) {
        cancel(found->id);
        unknownPairing();
    }
    return *found;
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
    std::erase_if(m_pending, [&](const auto& entry) { return entry.get() == &pending; });
    deadlineTask.interrupt();
    m_backOff.forget(device.theirKey);
    m_store.addPairedDevice(device, PairingStore::Proof::pairingCode);
    logger.info("Paired with \"{}\" ({})", device.name, keyHashToString(device.theirKey));
    m_ui.finishPairing(id);
}

void LocalPairingAPI::abortPairing(const ConnectionInfo& caller, const PairingID& pairingID)
{
    const KeyHash& callerKey = requireCertificate(caller);
    Pending* found = nullptr;
    for (const auto& pending : m_pending)
        if (constantTimeEqual(pending->id, pairingID))
            found = pending.get();
    if (!found || !constantTimeEqual(found->callerKey, callerKey))
        unknownPairing();
    if (found->askTask) {
        found->withdrawn = true;
        found->askTask.interrupt(); // the request still waits for an answer
        return;
    }
    cancel(found->id);
}

void LocalPairingAPI::cancel(const PairingID& pairingID)
{
    auto found = std::find_if(m_pending.begin(), m_pending.end(),
                              [&](const auto& pending) { return pending->id == pairingID; });
    if (found == m_pending.end())
        return;
    std::unique_ptr<Pending> pending = std::move(*found);
    m_pending.erase(found);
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
    std::vector<PairingID> answered;
    for (const auto& pending : m_pending) {
        if (pending->askTask)
            pending->askTask.interrupt();
        else
            answered.push_back(pending->id);
    }
    for (const PairingID& id : answered)
        cancel(id);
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
