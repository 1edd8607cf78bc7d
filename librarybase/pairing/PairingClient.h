#pragma once
// The initiator's side of a code-confirmed pairing, and the device status of
// a paired device over a pinned connection. Loop thread, in a task.
#include <functional>
#include <optional>
#include <string>

#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/pairing/PairingStore.h"

namespace quillo {

class HttpClient;
struct SocketAddress;

// Asks the person for the code shown on the other device; none: cancelled.
using PairingCodeSource = std::function<std::optional<std::string>()>;

// Pairs with the device at "address": asks it to pair, takes the code the
// person types, exchanges SPAKE2 shares bound to both TLS key hashes and
// acknowledges. On success the device is stored and returned. Failures:
// "Pairing code mismatch" (a wrong code or a relay), "Peer key changed
// during pairing", "Invalid pairing code", "Pairing was cancelled", and the
// peer's refusals as HttpStatusError.
PairedDevice pairWith(PairingStore& store, const SocketAddress& address, const HostInfo& self,
                      const PairingCodeSource& codeSource);

// The device status a paired device answers; its key is pinned.
DeviceStatus pairedDeviceStatus(PairingStore& store, const HostID& device);
// The device status answered at "address" through "client", as set up by the caller.
DeviceStatus deviceStatusAt(HttpClient& client, const SocketAddress& address);

} // namespace quillo
