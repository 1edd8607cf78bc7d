/*
 * Exposes one device's pairing through control routes, so that a test can start a pairing, type
 * the code and watch the outcome from outside. POST /pair starts a task that runs pairWith, whose
 * code callback parks that task until POST /code supplies the text. The task reports back through
 * the state and error members, which GET /pair reads. The remaining routes read the store and
 * discovery, or pass an answer to the prompt. The handlers hold a pointer to this object, so it
 * must outlive the router's use of them.
 */
#include "PairingControl.h"

#include "ControlledUI.h"
#include "base/net/HttpRouter.h"
#include "base/net/JsonBody.h"
#include "librarybase/discovery/DiscoveryService.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/PairingClient.h"
#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/pairing/PairingStore.h"

namespace quillo {

namespace {

HttpResponse noContent(int status)
{
    HttpResponse response;
    response.status = status;
    return response;
}

} // namespace

PairingControl::PairingControl(PairingStore& store, DiscoveryService& discovery, ControlledUI& ui,
                               HttpsPort httpsPort)
    : m_store(store), m_discovery(discovery), m_ui(ui), m_httpsPort(std::move(httpsPort))
{
}

PairingControl::~PairingControl()
{
    // The pairing task reads and writes this object's members, so it has to end before they are
    // destroyed. The join is uninterruptible so that the wait is not cut short.
    if (m_task.running()) {
        m_task.interrupt();
        m_task.joinUninterruptible();
    }
}

void PairingControl::registerRoutes(HttpRouter& router)
{
    router.add("GET", "/self", [this](HttpRequest&) {
        return jsonResponse({{"id", keyHashToString(m_store.hostID())},
                             {"keyHash", keyHashToString(m_store.keyHash())},
                             {"name", m_store.displayName()},
                             {"httpsPort", m_httpsPort()}});
    });
    router.add("GET", "/devices", [this](HttpRequest&) {
        auto list = nlohmann::json::array();
        for (const auto& device : m_discovery.devices())
            list.push_back({{"id", keyHashToString(device.hostID)},
                            {"address", device.address.toString()},
                            {"name", device.name},
                            {"deviceType", std::string(deviceTypeName(device.deviceType))},
                            {"features", deviceFeatureNames(device.deviceFeatures)},
                            {"httpsPort", device.httpsPort},
                            {"lastSequence", device.lastSequence}});
        return jsonResponse(list);
    });
    router.add("GET", "/paired", [this](HttpRequest&) {
        auto list = nlohmann::json::array();
        for (const auto& device : m_store.pairedDevices())
            list.push_back(nlohmann::json::parse(pairedDeviceToJson(device)));
        return jsonResponse(list);
    });
    router.add("GET", "/prompt", [this](HttpRequest&) { return jsonResponse(m_ui.prompt()); });
    router.add("POST", "/accept", [this](HttpRequest&) {
        m_ui.answer(true);
        return noContent(204);
    });
    router.add("POST", "/decline", [this](HttpRequest&) {
        m_ui.answer(false);
        return noContent(204);
    });
    router.add("POST", "/pair", [this](HttpRequest& request) {
        auto body = parseJsonObjectBody(request);
        // A body without a usable address throws here, before the state changes, so the result of
        // the previous attempt stays readable.
        SocketAddress address = parseSocketAddress(bodyMember(body, "address").get<std::string>());
        // From "idle", "paired" and "failed" a new attempt may start; only a running one gives
        // 409.
        if (m_state == "waitingForCode" || m_state == "exchanging")
            throw HttpStatusError(409, "A pairing is in progress");
        // Set before the task is made, so a second request meets the 409 above even if the task
        // has not run yet.
        m_state = "exchanging";
        m_error.clear();
        // Drops a code left from before this attempt, which the callback would otherwise take at
        // once.
        m_code.reset();
        HostInfo self{m_store.hostID(), m_httpsPort(), m_store.displayName(), m_store.deviceType(),
                      m_store.deviceFeatures()};
        m_task = runTask([this, address, self] {
            try {
                pairWith(m_store, address, self, [this]() -> std::optional<std::string> {
                    m_state = "waitingForCode";
                    // The code is tested before waiting, so one that arrived during the exchange
                    // is used without waiting for another signal.
                    while (!m_code)
                        m_codeTyped.wait();
                    m_state = "exchanging";
                    std::string code = *m_code;
                    // Cleared once taken, so a second request for a code waits for fresh input.
                    m_code.reset();
                    return code;
                });
                m_state = "paired";
            } catch (const std::exception& error) {
                m_state = "failed";
                m_error = error.what();
            }
        });
        // Says only that the pairing has started; the client polls GET /pair until "paired" or
        // "failed".
        return noContent(202);
    });
    router.add("GET", "/pair", [this](HttpRequest&) { return jsonResponse({{"state", m_state}, {"error", m_error}}); });
    router.add("POST", "/code", [this](HttpRequest& request) {
        auto body = parseJsonObjectBody(request);
        m_code = bodyMember(body, "code").get<std::string>();
        m_codeTyped.emit();
        return noContent(202);
    });
    router.add("POST", "/device-status", [this](HttpRequest& request) {
        auto body = parseJsonObjectBody(request);
        // A missing member, a bad id or a failed status call is answered as ok false with its
        // message, while an unusable body throws from the parse above.
        try {
            HostID id = keyHashFromString(bodyMember(body, "device").get<std::string>());
            return jsonResponse({{"ok", true}, {"result", deviceStatusToJson(pairedDeviceStatus(m_store, id))}});
        } catch (const std::exception& error) {
            return jsonResponse({{"ok", false}, {"message", error.what()}});
        }
    });
}

} // namespace quillo
