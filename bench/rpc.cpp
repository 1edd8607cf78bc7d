// Calls per second on one WebSocket RPC connection over TLS loopback, with
// 1 and 32 calls in flight, and the latency of each call (p50, p99); beside
// them REST keep-alive requests of the same trivial handler through
// HttpClient, one at a time. Then the peer API's getHead through the RPC
// proxy and through the REST client, served from the route tables.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/bson/BsonDocument.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/RpcEndpoint.h"
#include "base/net/RpcMethods.h"
#include "base/net/Tls.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/BramoAPIRoutes.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/IdentityKeys.h"
#include "librarybase/pairing/RestBramoClient.h"
#include "bench/support/ScratchFolder.h"
#include "tests/librarybase/peer/FakePeerAPIs.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using Clock = std::chrono::steady_clock;

struct Identity {
    TlsFiles files;
    KeyHash keyHash{};
};

Identity makeIdentity(const std::filesystem::path& folder, const std::string& name)
{
    KeyHandle key = generateDeviceKey();
    HostID host{};
    X509Handle certificate = issueDeviceCertificate(key, host);
    Identity identity{{folder / (name + "-cert.pem"), folder / (name + "-key.pem")},
                      certificateKeyHash(certificate.get())};
    std::ofstream(identity.files.certificate) << certificateToPem(certificate);
    std::ofstream(identity.files.key) << keyToPem(key);
    return identity;
}

struct Parties {
    bench::ScratchFolder folder{"rpc"};
    Identity server = makeIdentity(folder.path(), "server");
    Identity client = makeIdentity(folder.path(), "client");

    HttpClientSettings clientSettings() const
    {
        HttpClientSettings settings;
        settings.tls = client.files;
        settings.pin = server.keyHash;
        return settings;
    }
};

const Parties& parties()
{
    static const Parties instance;
    return instance;
}

// The trivial handler: the version number, as "/get" would answer it.
RpcResult version(const RpcDocument&)
{
    return RpcValue::written([](bson_t* parent, const char* key) { bson_append_int32(parent, key, -1, 1); });
}

void reportLatencies(benchmark::State& state, std::vector<double>& micros)
{
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// Per iteration, "inFlight" calls started together, each in a task; the
// calls per second and each call's latency.
template <class Call>
void timeCallsInFlight(benchmark::State& state, int inFlight, Call call)
{
    std::vector<double> micros;
    std::vector<Task> callers(inFlight);
    for (auto _ : state) {
        for (auto& caller : callers) {
            caller = runTask([&] {
                auto begun = Clock::now();
                call();
                micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
            });
        }
        for (auto& caller : callers)
            caller.join();
    }
    state.SetItemsProcessed(state.iterations() * inFlight);
    reportLatencies(state, micros);
}

// The same, one call at a time.
template <class Call>
void timeCallsOneAtATime(benchmark::State& state, Call call)
{
    std::vector<double> micros;
    for (auto _ : state) {
        auto begun = Clock::now();
        call();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
    }
    state.SetItemsProcessed(state.iterations());
    reportLatencies(state, micros);
}

// The trivial handler over RPC, "inFlight" calls at once.
void rpcCalls(benchmark::State& state)
{
    const auto inFlight = static_cast<int>(state.range(0));
    const Parties& tls = parties();
    test::runInLoop([&] {
        HttpRouter router;
        addRpcEndpoint(router, [](const WebRPCPeer&) {
            RpcMethods methods;
            methods.add("get", version);
            return methods.dispatcher();
        });
        TlsServerContext context(tls.server.files);
        HttpServer server(router, &context);
        server.listen({"127.0.0.1", 0});
        HttpClient client(tls.clientSettings());
        WebRPCPeer peer = connectRpc(client, server.localAddress(), nullptr);
        const std::vector<std::uint8_t> args = BsonDocument().bytes();
        timeCallsInFlight(state, inFlight, [&] { benchmark::DoNotOptimize(peer.call("get", args)); });
        peer.close();
        server.shutdown();
    });
}
BENCHMARK(rpcCalls)->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same answer over REST: GET "/get" on one kept-alive connection.
void restCalls(benchmark::State& state)
{
    const Parties& tls = parties();
    test::runInLoop([&] {
        HttpRouter router;
        router.add("GET", "/get", [](HttpRequest&) {
            HttpResponse response;
            response.headers.emplace_back("Content-Type", std::string(jsonContentType));
            response.body = R"({"version":1})";
            return response;
        });
        TlsServerContext context(tls.server.files);
        HttpServer server(router, &context);
        server.listen({"127.0.0.1", 0});
        HttpClient client(tls.clientSettings());
        HttpRequest request;
        request.method = "GET";
        request.target = "/get";
        timeCallsOneAtATime(state, [&] { benchmark::DoNotOptimize(client.send(server.localAddress(), request)); });
        server.shutdown();
    });
}
BENCHMARK(restCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

// getHead of the peer API over one RPC connection, "inFlight" at once.
void rpcGetHead(benchmark::State& state)
{
    const auto inFlight = static_cast<int>(state.range(0));
    const Parties& tls = parties();
    test::runInLoop([&] {
        test::FakePeer served;
        HttpRouter router;
        addBramoRpcEndpoint(router, served.root);
        TlsServerContext context(tls.server.files);
        HttpServer server(router, &context);
        server.listen({"127.0.0.1", 0});
        HttpClient client(tls.clientSettings());
        BramoRpcConnection connection = connectBramoRpc(client, server.localAddress(), nullptr);
        const BramoRevisions revisions = connection.api->libraries()[served.instance].revisions();
        timeCallsInFlight(state, inFlight, [&] { benchmark::DoNotOptimize(revisions.getHead()); });
        connection.peer.close();
        server.shutdown();
    });
}
BENCHMARK(rpcGetHead)->Arg(1)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same getHead through the REST client, one at a time on a kept-alive connection.
void restGetHead(benchmark::State& state)
{
    const Parties& tls = parties();
    test::runInLoop([&] {
        test::FakePeer served;
        HttpRouter router;
        registerBramoAPIRoutes(router, served.root);
        TlsServerContext context(tls.server.files);
        HttpServer server(router, &context);
        server.listen({"127.0.0.1", 0});
        RestBramoClient api(server.localAddress(), tls.clientSettings());
        const BramoRevisions revisions = api.libraries()[served.instance].revisions();
        timeCallsOneAtATime(state, [&] { benchmark::DoNotOptimize(revisions.getHead()); });
        server.shutdown();
    });
}
BENCHMARK(restGetHead)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
