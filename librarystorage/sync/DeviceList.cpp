/*
 * Builds the list in three passes whose order matters: discovered entries first, then paired
 * devices matched to them by id, then manual addresses matched by their text form. Each pass looks
 * at what the earlier ones left in the list. No state is kept between calls, so the result depends
 * on the arguments alone.
 */
#include "librarystorage/sync/DeviceList.h"

#include <map>
#include <set>

namespace quillo::sync {

using registry::SyncDeviceInfo;
using registry::SyncDeviceState;

SyncDeviceInfo deviceFromPaired(const PairedDevice& device)
{
    return SyncDeviceInfo{device.id,   SyncDeviceState::paired, device.deviceType, device.lastAddress.toString(),
                          device.name, device.deviceFeatures};
}

DeviceList computeDeviceList(const std::vector<DeviceInfo>& discovered, const std::vector<PairedDevice>& paired,
                             const std::vector<ManualDeviceAddress>& manual)
{
    DeviceList list;
    list.reserve(discovered.size() + paired.size() + manual.size());
    for (const DeviceInfo& device : discovered)
        list.push_back(SyncDeviceInfo{device.hostID, SyncDeviceState::available, device.deviceType,
                                      device.address.toString(), device.name, device.deviceFeatures});
    // The first entry of each id counts; paired ids are unique, so only
    // discovered entries need to be looked up.
    std::map<HostID, std::size_t> firstOfID;
    // emplace leaves an existing key alone: if one id is heard at indices 0 and 2, index 0 is the
    // one marked below. The indices stay valid because the list only grows at its end.
    for (std::size_t i = 0; i < list.size(); ++i)
        firstOfID.emplace(list[i].id, i);
    for (const PairedDevice& device : paired) {
        auto found = firstOfID.find(device.id);
        if (found != firstOfID.end()) {
            // Anyone can send a beacon with this id: the name is the one stored at pairing.
            list[found->second].state = device.authFailed ? SyncDeviceState::disconnected : SyncDeviceState::connected;
            list[found->second].name = device.name;
        } else
            list.push_back(deviceFromPaired(device));
    }
    // Gathered after the paired devices are in, so a paired device's last address also suppresses
    // an equal manual entry.
    std::set<std::string> addresses;
    for (const SyncDeviceInfo& item : list)
        addresses.insert(item.address);
    for (const ManualDeviceAddress& entry : manual) {
        const std::string address = entry.address.toString();
        // insert records the address as well, so one entered twice is listed once.
        if (addresses.insert(address).second)
            list.push_back(SyncDeviceInfo{HostID{}, SyncDeviceState::unidentified, DeviceType::pc, address, entry.host,
                                          DeviceFeatures{}});
    }
    return list;
}

} // namespace quillo::sync
