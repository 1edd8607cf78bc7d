// Discovery beacon parsing, valid and garbage datagrams, against libbson's
// bson_validate alone on the same bytes.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <bson/bson.h>

#include "librarybase/discovery/Beacon.h"

namespace {

using namespace quillo;

// The starting packet of all four benchmarks, built from fixed field values.
std::string validBeacon()
{
    Beacon beacon;
    beacon.hostID.fill(0xAB);
    beacon.sequence = 12345;
    beacon.httpsPort = 40123;
    beacon.deviceType = DeviceType::server;
    beacon.features = {DeviceFeature::sync};
    beacon.name = "alice@a-rather-long-host-name.example";
    return encodeBeacon(beacon);
}

// Valid beacons with one byte changed after the length field: the length
// stays right, so every packet reaches the BSON checks.
std::vector<std::string> garbageBeacons()
{
    std::string valid = validBeacon();
    // The fixed seed gives the same sequence of changes on each call, so both garbage benchmarks
    // work on matching packets.
    std::mt19937 random(11);
    std::vector<std::string> packets;
    while (packets.size() < 256) {
        std::string bytes = valid;
        // The index skips the first four bytes: with 104 bytes it runs from 4 to 103. The mask is
        // 1 to 255, never 0, so the byte really changes.
        bytes[4 + random() % (bytes.size() - 4)] ^= static_cast<char>(1 + random() % 255);
        // Some changes still give a beacon that parses, for example another letter in the name;
        // those are dropped and a new one is drawn.
        if (!parseBeacon({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}))
            packets.push_back(bytes);
    }
    return packets;
}

bool validateOnly(const std::string& bytes)
{
    // bson_init_static makes this a view of `bytes` without copying, so the timing holds no
    // allocation for the document.
    bson_t document;
    if (!bson_init_static(&document, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        return false;
    std::size_t offset = 0;
    return bson_validate(&document, BSON_VALIDATE_UTF8, &offset);
}

void BM_BeaconParseValid(benchmark::State& state)
{
    std::string bytes = validBeacon();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseBeacon({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BeaconParseValid);

void BM_BsonValidateValid(benchmark::State& state)
{
    std::string bytes = validBeacon();
    for (auto _ : state)
        benchmark::DoNotOptimize(validateOnly(bytes));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BsonValidateValid);

void BM_BeaconParseGarbage(benchmark::State& state)
{
    // Prepared before the timed loop, so making the packets does not count.
    auto packets = garbageBeacons();
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps 256 back to 0 and relies on garbageBeacons returning exactly 256 packets.
        const std::string& bytes = packets[i++ & 255];
        benchmark::DoNotOptimize(parseBeacon({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BeaconParseGarbage);

void BM_BsonValidateGarbage(benchmark::State& state)
{
    auto packets = garbageBeacons();
    std::size_t i = 0;
    // The verdict is not checked, because a packet that parseBeacon refuses may still be
    // well-formed BSON.
    for (auto _ : state)
        benchmark::DoNotOptimize(validateOnly(packets[i++ & 255]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BsonValidateGarbage);

} // namespace

BENCHMARK_MAIN();
