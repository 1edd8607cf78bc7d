#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "librarybase/discovery/DiscoveryService.h"
#include "librarybase/support/NetworkNamespace.h"
#include "support/LoopTest.h"

namespace quillo::discovery_service_test {
namespace {

using namespace std::chrono_literals;

HostID idOf(std::uint8_t seed)
{
    HostID id{};
    id.fill(seed);
    return id;
}

std::string beaconBytes(std::uint8_t seed, std::int64_t sequence, std::string name = "peer", std::uint16_t port = 443)
{
    return encodeBeacon(Beacon{idOf(seed), sequence, port, DeviceType::notebook, {DeviceFeature::sync}, std::move(name)});
}

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Records the signals of a service.
struct SignalLog {
    std::vector<std::string> events;
    ConnectionContainer connections;
    explicit SignalLog(DiscoveryService& service)
    {
        connections += service.deviceAddSignal.connect([this](const DeviceInfo& d) { events.push_back("add " + d.name + " " + d.address.toString()); });
        connections += service.deviceChangeSignal.connect([this](const DeviceInfo& d) { events.push_back("change " + d.name + " " + d.address.toString()); });
        connections += service.deviceRemoveSignal.connect([this](const DeviceInfo& d) { events.push_back("remove " + d.name); });
    }
};

TEST(DiscoveryService, KeepsATableOfHeardDevices)
{
    test::runOnVirtualTime([] {
        DiscoveryService service(idOf(1), DeviceType::server, {DeviceFeature::sync}, DiscoveryService::defaultPort, "me");
        SignalLog log(service);
        service.handleDatagram(bytesOf(beaconBytes(2, 1)), "192.0.2.2");
        service.handleDatagram(bytesOf(beaconBytes(2, 1)), "192.0.2.2"); // the same round again
        service.handleDatagram(bytesOf(beaconBytes(2, 2)), "192.0.2.2"); // nothing changed
        service.handleDatagram(bytesOf(beaconBytes(2, 3, "renamed")), "192.0.2.2");
        service.handleDatagram(bytesOf(beaconBytes(2, 3, "renamed")), "192.0.2.9"); // same round, other address
        service.handleDatagram(bytesOf(beaconBytes(1, 1)), "192.0.2.1"); // our own
        service.handleDatagram(bytesOf(std::string("garbage")), "192.0.2.3");
        ASSERT_EQ(service.devices().size(), 1u);
        DeviceInfo device = service.devices()[0];
        EXPECT_EQ(device.hostID, idOf(2));
        EXPECT_EQ(device.address, (SocketAddress{"192.0.2.9", 443}));
        EXPECT_EQ(device.lastSequence, 3);
        EXPECT_EQ(device.deviceType, DeviceType::notebook);
        EXPECT_EQ(log.events, (std::vector<std::string>{"add peer 192.0.2.2:443", "change renamed 192.0.2.2:443",
                                                        "change renamed 192.0.2.9:443"}));

        // Heard within 10 s it stays; silent for 10 s it goes.
        sleep(9s);
        service.handleDatagram(bytesOf(beaconBytes(2, 4, "renamed")), "192.0.2.9");
        sleep(9s);
        EXPECT_EQ(service.devices().size(), 1u);
        sleep(3s);
        EXPECT_TRUE(service.devices().empty());
        EXPECT_EQ(log.events.back(), "remove renamed");

        service.handleDatagram(bytesOf(beaconBytes(3, 1, "a")), "192.0.2.3");
        service.handleDatagram(bytesOf(beaconBytes(4, 1, "b")), "192.0.2.4");
        log.events.clear();
        service.reset();
        EXPECT_TRUE(service.devices().empty());
        EXPECT_EQ(log.events, (std::vector<std::string>{"remove a", "remove b"}));
        service.shutdown();
    });
}

TEST(DiscoveryService, HoldsAtMost256Devices)
{
    test::runOnVirtualTime([] {
        DiscoveryService service(idOf(1), DeviceType::server, {}, DiscoveryService::defaultPort, "me");
        for (int i = 0; i < 300; ++i) {
            HostID id{};
            id[0] = static_cast<std::uint8_t>(i % 256);
            id[1] = static_cast<std::uint8_t>(i / 256 + 1);
            service.handleDatagram(bytesOf(encodeBeacon(Beacon{id, 1, 1, DeviceType::pc, {}, "d"})), "192.0.2.1");
        }
        EXPECT_EQ(service.devices().size(), DiscoveryService::maxDevices);
        service.shutdown();
    });
}

class DiscoveryInNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = test::networkNamespaceUnavailable();
        if (!why.empty())
            GTEST_SKIP() << "Discovery tests run only in a network namespace of their own, and " << why;
    }
};

NetworkInterfaceInfo loopback()
{
    for (const auto& interface : listNetworkInterfaces())
        if (interface.name == "lo" && interface.address.ip == "127.0.0.1")
            return interface;
    throw std::runtime_error("no loopback interface");
}

template <class Predicate>
bool waitFor(Predicate predicate, Duration limit)
{
    MonoTime end = currentTime() + limit;
    while (!predicate()) {
        if (currentTime() >= end)
            return false;
        sleep(20ms);
    }
    return true;
}

TEST_F(DiscoveryInNamespace, TwoServicesFindEachOther)
{
    test::runInNetworkNamespace([] {
        NetworkInterfaceInfo lo = loopback();
        EXPECT_TRUE(lo.supportsMulticast);
        EXPECT_TRUE(lo.broadcastAddress.empty());
        DiscoveryService a(idOf(1), DeviceType::server, {DeviceFeature::sync}, DiscoveryService::defaultPort, "alpha");
        DiscoveryService b(idOf(2), DeviceType::pc, {}, DiscoveryService::defaultPort, "beta");
        a.addInterface(lo, 1111);
        NetworkInterfaceInfo wildcard;
        wildcard.name = "any";
        wildcard.address = {"0.0.0.0", 0};
        b.addInterface(wildcard, 2222);
        ASSERT_TRUE(waitFor([&] { return a.devices().size() == 1 && b.devices().size() == 1; }, 5s));
        EXPECT_EQ(a.devices()[0].name, "beta");
        EXPECT_EQ(a.devices()[0].address, (SocketAddress{"127.0.0.1", 2222}));
        EXPECT_EQ(a.devices()[0].deviceType, DeviceType::pc);
        EXPECT_EQ(b.devices()[0].name, "alpha");
        EXPECT_EQ(b.devices()[0].httpsPort, 1111);
        EXPECT_EQ(b.devices()[0].deviceFeatures, DeviceFeatures{DeviceFeature::sync});

        using Request = DiscoveryService::SendRequest;
        auto destinations = b.destinations();
        EXPECT_TRUE(destinations.count(Request{{"239.1.1.234", 26366}, lo.index}));
        EXPECT_TRUE(destinations.count(Request{{"255.255.255.255", 26366}, 0}));
        b.addStaticAddress({"127.0.0.5", 0});
        b.addStaticAddress({"127.0.0.6", 9});
        EXPECT_TRUE(b.destinations().count(Request{{"127.0.0.5", 26366}, 0}));
        EXPECT_TRUE(b.destinations().count(Request{{"127.0.0.6", 9}, 0}));
        b.removeStaticAddress({"127.0.0.6", 9});
        EXPECT_FALSE(b.destinations().count(Request{{"127.0.0.6", 9}, 0}));
        a.shutdown();
        b.shutdown();
    });
}

TEST_F(DiscoveryInNamespace, BadDatagramsListNothingAndBreakNothing)
{
    test::runInNetworkNamespace([] {
        NetworkInterfaceInfo lo = loopback();
        DiscoveryService service(idOf(1), DeviceType::server, {}, DiscoveryService::defaultPort, "me");
        service.addInterface(lo, 1111);

        int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sender, 0);
        ip_mreqn outbound{};
        outbound.imr_ifindex = static_cast<int>(lo.index);
        ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &outbound, sizeof outbound);
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(DiscoveryService::defaultPort);
        inet_pton(AF_INET, "239.1.1.234", &group.sin_addr);
        auto send = [&](const std::string& bytes) {
            ::sendto(sender, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
        };

        std::mt19937 random(7);
        std::string valid = beaconBytes(9, 1, "valid");
        for (int i = 0; i < 10000; ++i) {
            std::string bytes;
            switch (i % 6) {
            case 0: // random
                bytes.resize(random() % 1500);
                for (auto& c : bytes)
                    c = static_cast<char>(random());
                break;
            case 1: // truncated
                bytes = valid.substr(0, random() % valid.size());
                break;
            case 2: // oversized
                bytes = valid + std::string(1100 + random() % 2000, 'x');
                break;
            case 3: { // a valid beacon with one byte changed in its values
                bytes = valid;
                bytes[4 + random() % (bytes.size() - 5)] ^= static_cast<char>(1 + random() % 255);
                break;
            }
            case 4: // zero host id
                bytes = encodeBeacon(Beacon{HostID{}, 1, 1, DeviceType::pc, {}, "zero"});
                break;
            default: // our own host id
                bytes = beaconBytes(1, i, "me");
                break;
            }
            if (i % 6 == 3 && parseBeacon(bytesOf(bytes)))
                continue; // a change that kept it valid (say, in the name) is no bad datagram
            send(bytes);
            if (i % 50 == 0)
                sleep(1ms);
        }
        sleep(100ms);
        EXPECT_TRUE(service.devices().empty());
        send(valid);
        ASSERT_TRUE(waitFor([&] { return service.devices().size() == 1; }, 3s));
        EXPECT_EQ(service.devices()[0].name, "valid");
        ::close(sender);
        service.shutdown();
    });
}

} // namespace
} // namespace quillo::discovery_service_test
