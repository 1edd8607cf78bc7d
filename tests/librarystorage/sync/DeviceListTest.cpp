/*
 * Checks how computeDeviceList merges devices heard, devices paired and addresses entered by hand
 * into one ordered list. The builders make the records of each source, and equal fill bytes stand
 * for the same device in different sources. A table of cases compares order, state and address by
 * way of stateSummary; two further tests compare the remaining fields and the source of each name.
 * The tests share no state, so each can run alone.
 */
#include "librarystorage/sync/DeviceList.h"

#include <gtest/gtest.h>

namespace quillo::sync {
namespace {

using registry::SyncDeviceInfo;
using registry::SyncDeviceState;

HostID listHost(std::uint8_t fill)
{
    HostID id{};
    id.fill(fill);
    return id;
}

// Type, features and name differ from those of pairedDevice (notebook and sync here, phone and
// browse there), so an entry shows which source each of its fields came from.
DeviceInfo heardDevice(std::uint8_t fill, const std::string& address)
{
    DeviceInfo device;
    device.hostID = listHost(fill);
    device.address = parseSocketAddress(address);
    device.deviceType = DeviceType::notebook;
    device.deviceFeatures = {DeviceFeature::sync};
    // The byte is promoted to int, so a fill of 2 gives "heard 2" and not a control character.
    device.name = "heard " + std::to_string(fill);
    return device;
}

// An empty lastAddress stands for a paired device without a known address; its line in the summary
// then ends at the "@".
PairedDevice pairedDevice(std::uint8_t fill, const std::string& lastAddress, bool authFailed = false)
{
    PairedDevice device;
    device.id = listHost(fill);
    device.lastAddress = parseSocketAddress(lastAddress);
    device.name = "paired " + std::to_string(fill);
    device.deviceType = DeviceType::phone;
    device.deviceFeatures = {DeviceFeature::browse};
    device.authFailed = authFailed;
    return device;
}

ManualDeviceAddress manualEntry(const std::string& host, const std::string& ip)
{
    return ManualDeviceAddress{host, 0, SocketAddress{ip, 0}};
}

// The states and addresses of a list, in order: "state@address".
std::vector<std::string> stateSummary(const DeviceList& list)
{
    // The state's number is the index, so the names must stay in the order of SyncDeviceState's
    // values, and a new state needs its name here.
    static const char* names[] = {"unidentified", "paired", "disconnected", "connected", "available"};
    std::vector<std::string> lines;
    for (const SyncDeviceInfo& device : list)
        lines.push_back(std::string(names[int(device.state)]) + "@" + device.address);
    return lines;
}

struct ListCase {
    const char* name;
    std::vector<DeviceInfo> discovered;
    std::vector<PairedDevice> paired;
    std::vector<ManualDeviceAddress> manual;
    std::vector<std::string> expected;
};

TEST(DeviceListTest, SourcesMergeInOrderWithTheirStates)
{
    // In the last row device 1 is heard and paired, so it is one connected entry at its heard
    // address; device 5 is only paired and follows, and the manual address comes last.
    const std::vector<ListCase> cases = {
        {"nothing", {}, {}, {}, {}},
        {"discovered only", {heardDevice(1, "10.0.0.1:4000"), heardDevice(2, "10.0.0.2:4000")}, {}, {},
         {"available@10.0.0.1:4000", "available@10.0.0.2:4000"}},
        {"paired and discovered: connected at the discovered place, with the discovered address",
         {heardDevice(1, "10.0.0.1:4000"), heardDevice(2, "10.0.0.2:4000")}, {pairedDevice(2, "10.9.9.9:1")}, {},
         {"available@10.0.0.1:4000", "connected@10.0.0.2:4000"}},
        {"paired, the peer refused this device: disconnected", {heardDevice(2, "10.0.0.2:4000")},
         {pairedDevice(2, "10.9.9.9:1", true)}, {}, {"disconnected@10.0.0.2:4000"}},
        {"paired, not discovered: after the discovered ones, at the last address", {heardDevice(1, "10.0.0.1:4000")},
         {pairedDevice(3, "10.0.0.3:5000"), pairedDevice(4, "")}, {},
         {"available@10.0.0.1:4000", "paired@10.0.0.3:5000", "paired@"}},
        {"manual address of a discovered device with its port: no entry", {heardDevice(1, "10.0.0.1:0")}, {},
         {manualEntry("one", "10.0.0.1")}, {"available@10.0.0.1:0"}},
        {"manual address, same IP but another port: unidentified", {heardDevice(1, "10.0.0.1:4000")}, {},
         {manualEntry("one", "10.0.0.1")}, {"available@10.0.0.1:4000", "unidentified@10.0.0.1:0"}},
        {"two manual entries of one address: listed once", {}, {},
         {manualEntry("one", "10.0.0.7"), manualEntry("one.local", "10.0.0.7"), manualEntry("two", "10.0.0.8")},
         {"unidentified@10.0.0.7:0", "unidentified@10.0.0.8:0"}},
        {"all three sources", {heardDevice(1, "10.0.0.1:4000")}, {pairedDevice(1, ""), pairedDevice(5, "10.0.0.5:1")},
         {manualEntry("x", "10.0.0.9")}, {"connected@10.0.0.1:4000", "paired@10.0.0.5:1", "unidentified@10.0.0.9:0"}},
    };
    for (const ListCase& c : cases)
        EXPECT_EQ(stateSummary(computeDeviceList(c.discovered, c.paired, c.manual)), c.expected) << c.name;
}

TEST(DeviceListTest, EntriesCarryTheirSourcesFields)
{
    DeviceList list = computeDeviceList({heardDevice(1, "10.0.0.1:4000")}, {pairedDevice(1, ""), pairedDevice(2, "10.0.0.2:1")},
                                        {manualEntry("photos.example", "10.0.0.9")});
    // The entries are read by index below, so a list of another size has to end the test here.
    ASSERT_EQ(list.size(), 3u);
    // The discovered entry keeps the discovered type and features; a
    // paired device's name is the stored one, whatever beacons announce.
    EXPECT_EQ(list[0], (SyncDeviceInfo{listHost(1), SyncDeviceState::connected, DeviceType::notebook, "10.0.0.1:4000",
                                       "paired 1", {DeviceFeature::sync}}));
    // Device 2 was not heard, so its type, features and address can only come from the stored
    // pairing.
    EXPECT_EQ(list[1], (SyncDeviceInfo{listHost(2), SyncDeviceState::paired, DeviceType::phone, "10.0.0.2:1", "paired 2",
                                       {DeviceFeature::browse}}));
    // A manual entry has no host ID yet: the ID stays zeroed, and the host as entered serves as
    // the name.
    EXPECT_EQ(list[2], (SyncDeviceInfo{HostID{}, SyncDeviceState::unidentified, DeviceType::pc, "10.0.0.9:0",
                                       "photos.example", {}}));
}

TEST(DeviceListTest, BeaconNamesNameOnlyDevicesNotPaired)
{
    // Carries the ID of the paired device 1 but another name and address, so only the ID links the
    // two.
    DeviceInfo forged = heardDevice(1, "10.0.0.66:4000");
    forged.name = "forged";
    DeviceInfo stranger = heardDevice(2, "10.0.0.2:4000");
    // Covers a paired device both connected and refused by its peer: the stored name has to win in
    // both states.
    for (bool authFailed : {false, true}) {
        DeviceList list = computeDeviceList({forged, stranger}, {pairedDevice(1, "10.0.0.1:4000", authFailed)}, {});
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].name, "paired 1") << authFailed;
        EXPECT_EQ(list[1].name, "heard 2") << authFailed;
    }
}

} // namespace
} // namespace quillo::sync
