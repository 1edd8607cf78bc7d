#pragma once
// Which of the server's listening addresses to hand to a client: one of the
// client's address family, the one sharing the longest leading run of
// address bits with the client (octets in order, most significant bit
// first); an unbound "0.0.0.0:0" wins at once. The unset address when none
// fits.
#include <vector>

#include "base/net/SocketAddress.h"

namespace quillo::sync {

SocketAddress chooseListenAddress(const SocketAddress& client, const std::vector<SocketAddress>& listening);

} // namespace quillo::sync
