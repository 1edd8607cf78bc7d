#include "librarystorage/sync/PinnedAddresses.h"

#include <gtest/gtest.h>

namespace quillo::sync::pinned_test {

using namespace std::chrono_literals;

HostID device(std::uint8_t fill)
{
    HostID id{};
    id.fill(fill);
    return id;
}

// A forger beacons the device's id with its own address every 2 s for an
// hour: the address is tried with a growing back-off, its failure logged
// once and then by tenfold counts.
TEST(PinnedAddressesTest, AFailingAddressIsTriedLessAndLessOftenAndLoggedOnceThenByCount)
{
    PinnedAddresses pinned;
    MonoTime now{};
    int tries = 0;
    std::vector<std::string> logged;
    for (int beacon = 0; beacon < 1800; ++beacon, now += 2s) {
        if (!pinned.startTry(device(1), "10.0.0.66:4000", now))
            continue;
        ++tries;
        if (std::optional<std::string> text = pinned.failed(device(1), "10.0.0.66:4000", "Peer key mismatch", now))
            logged.push_back(*text);
    }
    // 2, 4, ... 256 s, then every 5 minutes: about 20 tries, not 1800.
    EXPECT_GE(tries, 15);
    EXPECT_LE(tries, 25);
    EXPECT_EQ(pinned.failures(device(1), "10.0.0.66:4000"), static_cast<std::uint64_t>(tries));
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(
        logged[0], "Address 10.0.0.66:4000 heard for a paired device did not pass its key check: Peer key mismatch");
    EXPECT_EQ(logged[1],
        "Address 10.0.0.66:4000 heard for a paired device failed its key check 10 times: "
        "Peer key mismatch");
}

TEST(PinnedAddressesTest, ARealMoveIsTriedAtOnceWhileAForgedAddressBacksOff)
{
    PinnedAddresses pinned;
    MonoTime now{};
    ASSERT_TRUE(pinned.startTry(device(1), "10.0.0.66:4000", now));
    EXPECT_FALSE(pinned.startTry(device(1), "10.0.0.5:5000", now)); // one try of a device at a time
    ASSERT_TRUE(pinned.failed(device(1), "10.0.0.66:4000", "refused", now));
    now += 1s;
    EXPECT_FALSE(pinned.startTry(device(1), "10.0.0.66:4000", now));
    EXPECT_TRUE(pinned.startTry(device(1), "10.0.0.5:5000", now));
    pinned.passed(device(1), "10.0.0.5:5000");
    EXPECT_EQ(pinned.failures(device(1), "10.0.0.5:5000"), 0u);
    // Other devices are not held back.
    EXPECT_TRUE(pinned.startTry(device(2), "10.0.0.66:4000", now));
    // A new error of a known address is logged again.
    now += 10s;
    ASSERT_TRUE(pinned.startTry(device(1), "10.0.0.66:4000", now));
    EXPECT_TRUE(pinned.failed(device(1), "10.0.0.66:4000", "timed out", now));
}

TEST(PinnedAddressesTest, ADeviceIsTriedAtMostOncePerIntervalAndKeepsFewCandidates)
{
    PinnedAddresses pinned;
    MonoTime now{};
    int tries = 0;
    // A forger rotating through addresses every 100 ms for a minute.
    for (int n = 0; n < 600; ++n, now += 100ms) {
        const std::string address = "10.0.1." + std::to_string(n % 250) + ":4000";
        if (pinned.startTry(device(1), address, now)) {
            ++tries;
            pinned.failed(device(1), address, "refused", now);
        }
    }
    EXPECT_LE(tries, 61);
    std::size_t remembered = 0;
    for (int n = 0; n < 250; ++n)
        remembered += pinned.failures(device(1), "10.0.1." + std::to_string(n) + ":4000") > 0 ? 1 : 0;
    EXPECT_LE(remembered, PinnedAddresses::keptCandidates);
}

} // namespace quillo::sync::pinned_test
