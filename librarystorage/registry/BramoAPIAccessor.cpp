#include "librarystorage/registry/BramoAPIAccessor.h"

#include <stdexcept>

namespace quillo::registry {

bool BramoAPIAccessor::isSelf() const { return m_host == m_server.selfDevice().id; }

std::shared_ptr<BramoAPI> BramoAPIAccessor::get()
{
    if (isSelf())
        return m_server.selfAPI();
    SyncDeviceInfo device = m_server.getDevice(m_host);
    if (device.state != SyncDeviceState::connected)
        throw std::runtime_error("Device is not in connected state");
    if (!m_api)
        m_api = m_server.connectBramoAPI(m_host);
    return m_api;
}

} // namespace quillo::registry
