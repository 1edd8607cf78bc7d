#pragma once
// The peer API of one device, connected on first use and kept while the
// device stays at the same address. This device's own host id answers the
// server's own API.
#include <memory>
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo::registry {

class BramoAPIAccessor {
public:
    BramoAPIAccessor(SyncServerLink& server, const HostID& host) : m_server(server), m_host(host) {}

    // Throws "Unknown device ID: " and the id for a device not listed,
    // "Device is not in connected state" for one not connected, and the
    // connection's failure.
    std::shared_ptr<BramoAPI> get();
    const HostID& hostID() const { return m_host; }
    SyncServerLink& server() const { return m_server; }
    // Whether get() answers this device's own API.
    bool isSelf() const;

private:
    SyncServerLink& m_server;
    HostID m_host;
    std::shared_ptr<BramoAPI> m_api;
    std::string m_apiAddress; // the device's address when m_api was made
};

} // namespace quillo::registry
