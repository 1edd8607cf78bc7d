/*
 * Hands out a device's peer API, checking the device's state on each call, even when a connection
 * is already held.
 */
#include "librarystorage/registry/BramoAPIAccessor.h"

#include <mutex>
#include <stdexcept>

namespace quillo::registry {

bool BramoAPIAccessor::isSelf() const { return m_host == m_server.selfDevice().id; }

SyncDeviceInfo BramoAPIAccessor::connectedDevice() const
{
    SyncDeviceInfo device = m_server.getDevice(m_host);
    if (device.state != SyncDeviceState::connected)
        throw std::runtime_error("Device is not in connected state");
    return device;
}

std::shared_ptr<BramoAPI> BramoAPIAccessor::get()
{
    if (isSelf())
        return m_server.selfAPI();
    SyncDeviceInfo device = connectedDevice();
    // Needs no lock: a connection made for the current address is shared as it is.
    if (m_api && device.address == m_apiAddress)
        return m_api;
    m_connecting.lockInterruptible();
    const std::lock_guard connecting(m_connecting, std::adopt_lock);
    // Another caller may have connected meanwhile. A device that moved is
    // reached at its new address.
    device = connectedDevice();
    if (!m_api || device.address != m_apiAddress) {
        // If connecting throws, the stored API and address stay as they were, and the next call
        // tries again.
        m_api = m_server.connectBramoAPI(m_host);
        m_apiAddress = device.address;
    }
    return m_api;
}

} // namespace quillo::registry
