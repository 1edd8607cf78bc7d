#pragma once
// The peer API of one device, connected on first use and kept while the
// device stays at the same address. This device's own host id answers the
// server's own API. Callers in several tasks share the connection; one of
// them makes it while the others wait.
#include <memory>

#include "core/runtime/TaskMutex.h"
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo::registry {

class BramoAPIAccessor {
public:
    BramoAPIAccessor(SyncServerLink& server, const HostID& host) : m_server(server), m_host(host) {}
    BramoAPIAccessor(const BramoAPIAccessor&) = delete;
    BramoAPIAccessor& operator=(const BramoAPIAccessor&) = delete;

    // Throws "Unknown device ID: " and the id for a device not listed,
    // "Device is not in connected state" for one not connected, and the
    // connection's failure.
    std::shared_ptr<BramoAPI> get();
    const HostID& hostID() const { return m_host; }
    SyncServerLink& server() const { return m_server; }
    // Whether get() answers this device's own API.
    bool isSelf() const;

private:
    SyncDeviceInfo connectedDevice() const;

    SyncServerLink& m_server;
    HostID m_host;
    std::shared_ptr<BramoAPI> m_api;
    std::string m_apiAddress; // the device's address when m_api was made
    TaskMutex m_connecting;
};

} // namespace quillo::registry
