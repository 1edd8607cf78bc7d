// Latencies of the peer server, two servers in one process over loopback
// HTTPS (each composed as quillo-peer composes it, paired both ways and
// discovering each other), in a network namespace of their own with only the
// loopback interface (the servers listen on 0.0.0.0; needs root or
// CAP_SYS_ADMIN):
//
// - BM_InvitationRoundTrip: A invites B into its library until B's answer
//   (its user accepts at once) has reached A and A has made B's instance.
// - BM_NotifyNewRevision/freshConnection:N: A tells B of a new revision of
//   B's library, of which A holds an instance, until B's registry has queued
//   the synchronisation (the queue is checked after the first call; the
//   scheduler's own delay before the synchronisation starts is not counted).
//   N=0 over A's shared idle connection, N=1 over a new one (TLS handshake
//   and the version check of "get" included).
// - BM_DeviceListRenewal/devices:N: one renewal of the device list with N
//   paired devices, each holding an instance of a loaded library (so the
//   registry's answer to the change is counted), after one record changed.
//
// Each reports the longest event-loop stall during its iterations.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/support/LoopStall.h"
#include "bench/support/NamespaceRun.h"
#include "bench/support/ScratchFolder.h"
#include "bench/support/SyncServerDevice.h"
#include "core/log/Log.h"

namespace {

using namespace quillo;
using bench::SyncServerDevice;

void inNamespace(benchmark::State& state, const std::function<void()>& body)
{
    setLogLevel(LogLevel::fatal);
    bench::runInOwnNetworkNamespace(state, body);
}

void withRevisions(SyncServerDevice::Payload& payload)
{
    payload.revisions = openRevStorage(payload.path() / ".revs");
}

// A and B paired both ways and listing each other as connected; each with a
// library that has a HEAD; B's is active and holds an instance of A.
struct TwoDevices {
    explicit TwoDevices(const std::filesystem::path& folder)
        : a(folder / "a-auth", withRevisions),
          b(folder / "b-auth",
            [this](SyncServerDevice::Payload& payload) {
                withRevisions(payload);
                instanceOfA = payload.addInstance(a.id());
            })
    {
        a.pair(b);
        b.pair(a);
        if (!SyncServerDevice::waitUntil([&] { return a.lists(b.id()) && b.lists(a.id()); }))
            throw std::runtime_error("The two servers did not find each other");
        libraryA = a.load(folder / "a-lib");
        a.commit(libraryA);
        libraryB = b.load(folder / "b-lib");
        headB = b.commit(libraryB);
        b.registry.makeActive(libraryB, true, false);
    }

    SyncServerDevice a;
    SyncServerDevice b;
    NodeID instanceOfA;
    std::shared_ptr<SyncServerDevice::Payload> libraryA;
    std::shared_ptr<SyncServerDevice::Payload> libraryB;
    RevisionID headB;
};

void BM_InvitationRoundTrip(benchmark::State& state)
{
    const bench::ScratchFolder folder("sync-server-invite");
    double longestStallMs = 0;
    inNamespace(state, [&] {
        TwoDevices world(folder.path());
        world.b.ui.acceptInvitation = true;
        const registry::SyncDeviceInfo invited = world.a.server->getDevice(world.b.id());
        const NodeID source = world.libraryA->identity().instanceID;
        bench::StallWatch watch;
        for (auto _ : state) {
            sync::InvitationStage reached = sync::InvitationStage::waiting;
            world.a.server->invite(invited, source, "Bench", [&](sync::InvitationStage stage) { reached = stage; });
            if (reached != sync::InvitationStage::accepted)
                throw std::runtime_error("The invitation was not accepted");
        }
        longestStallMs = watch.longestMs();
    });
    state.counters["longestStallMs"] = longestStallMs;
}
BENCHMARK(BM_InvitationRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_NotifyNewRevision(benchmark::State& state)
{
    const bool fresh = state.range(0) != 0;
    const bench::ScratchFolder folder("sync-server-notify");
    double longestStallMs = 0;
    inNamespace(state, [&] {
        TwoDevices world(folder.path());
        const NodeID target = world.libraryB->identity().instanceID;
        const registry::SyncDeviceInfo device = world.a.server->getDevice(world.b.id());
        const auto notify = [&] {
            X509Handle certificate;
            SocketAddress address;
            std::shared_ptr<BramoAPI> api = fresh ? world.a.server->connectBramoAPI(device, {&certificate, &address})
                                                  : world.a.server->connectBramoAPI(world.b.id());
            api->libraries()[target].revisions().notifyNewRevision(world.headB);
        };
        notify();
        if (!world.b.registry.pendingSyncInstances().contains(world.instanceOfA))
            throw std::runtime_error("B queued no synchronisation with A");
        bench::StallWatch watch;
        for (auto _ : state)
            notify();
        longestStallMs = watch.longestMs();
    });
    state.counters["longestStallMs"] = longestStallMs;
}
BENCHMARK(BM_NotifyNewRevision)->ArgName("freshConnection")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

HostID numbered(int n, std::uint8_t kind)
{
    HostID id{};
    id[0] = kind;
    id[1] = static_cast<std::uint8_t>(n);
    id[2] = static_cast<std::uint8_t>(n >> 8);
    return id;
}

void BM_DeviceListRenewal(benchmark::State& state)
{
    const int deviceCount = static_cast<int>(state.range(0));
    const bench::ScratchFolder folder("sync-server-devices");
    double longestStallMs = 0;
    double addingStallMs = 0;
    std::size_t listed = 0;
    inNamespace(state, [&] {
        SyncServerDevice a(folder.path() / "auth", [&](SyncServerDevice::Payload& payload) {
            for (int n = 0; n < deviceCount; ++n)
                payload.addInstance(numbered(n, 1));
        });
        auto library = a.load(folder.path() / "lib");
        a.registry.makeActive(library, true, false);
        bench::StallWatch watch;
        for (int n = 0; n < deviceCount; ++n)
            a.pair(numbered(n, 1), numbered(n, 2), "device " + std::to_string(n));
        // The nudged renewal.
        if (!SyncServerDevice::waitUntil([&] { return a.server->devices().size() == std::size_t(deviceCount); }))
            throw std::runtime_error("The paired devices were not listed");
        addingStallMs = watch.longestMs();
        watch.reset();
        int change = 0;
        for (auto _ : state) {
            state.PauseTiming();
            a.pair(numbered(0, 1), numbered(0, 2), "renamed " + std::to_string(++change));
            state.ResumeTiming();
            a.server->renewList();
        }
        longestStallMs = watch.longestMs();
        listed = a.server->devices().size();
    });
    state.counters["devices"] = double(listed);
    state.counters["longestStallMs"] = longestStallMs;
    state.counters["pairingStallMs"] = addingStallMs;
}
BENCHMARK(BM_DeviceListRenewal)->ArgName("devices")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(50);

} // namespace

BENCHMARK_MAIN();
