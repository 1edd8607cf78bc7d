#pragma once
// The control routes both kinds of test peer share: who this device is
// (/self), what discovery sees (/devices), its paired devices (/paired,
// /device-status), the prompt and its answers (/prompt, /accept, /decline),
// and pairing with another device as the initiator (/pair, /code).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"

namespace quillo {

class ControlledUI;
class DiscoveryService;
class HttpRouter;
class PairingStore;

class PairingControl {
public:
    // The HTTPS port this device listens on now.
    using HttpsPort = std::function<std::uint16_t()>;

    PairingControl(PairingStore& store, DiscoveryService& discovery, ControlledUI& ui, HttpsPort httpsPort);
    ~PairingControl();
    PairingControl(const PairingControl&) = delete;
    PairingControl& operator=(const PairingControl&) = delete;

    void registerRoutes(HttpRouter& router);

private:
    PairingStore& m_store;
    DiscoveryService& m_discovery;
    ControlledUI& m_ui;
    HttpsPort m_httpsPort;
    // The initiator's side, driven by /pair and /code.
    std::string m_state = "idle";
    std::string m_error;
    std::optional<std::string> m_code;
    ManualEvent m_codeTyped;
    Task m_task;
};

} // namespace quillo
