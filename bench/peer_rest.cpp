// The peer API's "get" of a 100,000-node revision over loopback HTTPS,
// through the REST client, as BSON and as JSON: MB/s of the reply body, the
// client's resident-set growth, and the longest event-loop stall of the
// serving process (which encodes large bodies on its worker pool while it
// sends them). Beside it, curl fetches a body of the same size from
// "openssl s_server -WWW" in the same run, and the revision itself from the
// serving process (the server's speed apart from our client's).
//
// The server runs in a fresh process: this program started again with
// "--serve". With QUILLO_BENCH_STALL_STACKS=MS the serving loop's stack is
// sampled while it is held longer than that; each ask of the stall prints them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/LoopStall.h"
#include "bench/support/OpenSSLPeer.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/ScratchFolder.h"
#include "bench/support/StallStacks.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/BramoAPIRoutes.h"
#include "librarybase/pairing/RestBramoClient.h"
#include "librarybase/peer/PeerBodies.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/peer/RestQuery.h"
#include "tests/librarybase/peer/FakePeerAPIs.h"
#include "tests/librarystorage/revisions/RevisionStoreSupport.h"
#include "tests/support/LoopTest.h"

extern char** environ;

namespace {

using namespace quillo;

constexpr int nodeCount = 100'000;

// ---- the serving process ----------------------------------------------------

// Serves the fake peer with a large revision; writes the bound port to
// "portFile" once listening. With "watch", GET "/stall" answers the longest
// stall since the last ask (the watcher takes loop turns of its own, so
// throughput is measured without it).
int serve(const TlsFiles& files, const std::string& portFile, bool watch)
{
    setLogLevel(LogLevel::warn);
    test::runInLoop([&] {
        test::FakePeer peer;
        peer.revision = test::sampleRevision(nodeCount);
        HttpRouter router;
        registerBramoAPIRoutes(router, peer.root);
        std::optional<bench::StallStacks> stacks;
        std::optional<bench::StallWatch> watcher;
        if (watch) {
            bench::startStallStacksIfAsked(stacks);
            watcher.emplace([&](auto, double) {
                if (stacks)
                    stacks->turned();
            });
        }
        router.add("GET", "/stall", [&](HttpRequest&) {
            HttpResponse response;
            response.body = std::to_string(watcher ? watcher->longestMs() : -1.0);
            if (stacks) { // reports the stacks since the last ask
                stacks.reset();
                bench::startStallStacksIfAsked(stacks);
            }
            yield(); // the report's own time is no stall of the next round
            if (watcher)
                watcher->reset();
            return response;
        });
        TlsServerContext tls(files);
        HttpServer server(router, &tls);
        server.listen(parseSocketAddress("127.0.0.1:0"));
        std::ofstream(portFile) << server.localAddress().port;
        for (;;)
            sleep(std::chrono::hours(1));
    });
    return 0;
}

// ---- the calling side -------------------------------------------------------

class ServingProcess {
public:
    explicit ServingProcess(const bench::ScratchFolder& folder, bool watch = false)
        : m_server(bench::makeCertificate(folder.path(), "server")),
          m_client(bench::makeCertificate(folder.path(), "client")), m_portFile(folder.path() / "port")
    {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> args = {self, watch ? "--serve-watched" : "--serve", m_server.certificate.string(),
                                         m_server.key.string(), m_portFile.string()};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("Cannot start the serving process");
        for (int attempt = 0; attempt < 600 && port() == 0; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (port() == 0)
            throw std::runtime_error("The serving process did not start");
    }
    ~ServingProcess()
    {
        ::kill(m_child, SIGTERM);
        ::waitpid(m_child, nullptr, 0);
    }

    SocketAddress address() const { return {"127.0.0.1", port()}; }
    const TlsFiles& clientFiles() const { return m_client; }
    HttpClientSettings clientSettings() const
    {
        HttpClientSettings settings;
        settings.tls = m_client;
        return settings;
    }

private:
    std::uint16_t port() const
    {
        std::ifstream in(m_portFile);
        int value = 0;
        in >> value;
        return static_cast<std::uint16_t>(value);
    }

    TlsFiles m_server;
    TlsFiles m_client;
    std::filesystem::path m_portFile;
    pid_t m_child = 0;
};

double serverStallMs(HttpClient& client, const SocketAddress& address)
{
    HttpRequest request;
    request.method = "GET";
    request.target = "/stall";
    return std::stod(client.send(address, request).body);
}

// The path and query of the revision's "get".
std::string revisionTarget(const RevisionID& hash)
{
    std::string query;
    appendQueryParameter(query, "library_instance", PeerValue<NodeID>::toQuery(test::FakePeer().instance));
    appendQueryParameter(query, "revision", PeerValue<RevisionID>::toQuery(hash));
    return "/libraries/revisions/?" + query;
}

// The revision's body in the form the Accept header asks.
std::string fetchBody(HttpClient& client, const SocketAddress& address, const RevisionID& hash, std::string_view accept)
{
    HttpRequest request;
    request.method = "GET";
    request.target = revisionTarget(hash);
    request.headers.emplace_back("Accept", std::string(accept));
    HttpResponse response = client.send(address, request);
    if (response.status != 200)
        throw std::runtime_error("The revision was refused");
    return std::move(response.body);
}

void BM_RevisionGet(benchmark::State& state)
{
    setLogLevel(LogLevel::warn);
    const bool json = state.range(0) != 0;
    const bool watch = state.range(1) != 0;
    bench::ScratchFolder folder("peer-rest");
    ServingProcess server(folder, watch);
    double longestStall = 0;
    double clientGrowthMiB = 0;
    std::size_t bodySize = 0;
    test::runInLoop([&] {
        RestBramoClient api(server.address(), server.clientSettings());
        HttpClient plain(server.clientSettings());
        const NodeID instance = test::FakePeer().instance;
        const RevisionID head = api.libraries()[instance].revisions().getHead().hash;
        bodySize = fetchBody(plain, server.address(), head, json ? "application/json" : "application/bson").size();
        serverStallMs(plain, server.address());
        for (auto _ : state) {
            const std::int64_t before = bench::currentRSS();
            std::size_t nodes = 0;
            if (json)
                nodes = jsonDeserialize<LibraryRevision>(fetchBody(plain, server.address(), head, "application/json")).nodes.size();
            else
                nodes = api.libraries()[instance].revisions()[head].get().nodes.size();
            if (nodes != nodeCount + 1)
                throw std::runtime_error("A short revision arrived");
            clientGrowthMiB = std::max(clientGrowthMiB, double(bench::currentRSS() - before) / (1 << 20));
        }
        longestStall = serverStallMs(plain, server.address());
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
    state.counters["bodyMB"] = double(bodySize) / 1e6;
    if (watch)
        state.counters["serverLongestStallMs"] = longestStall;
    state.counters["clientRssGrowthMiB"] = clientGrowthMiB;
    state.counters["peakRssMiB"] = double(bench::peakRSS()) / (1 << 20);
}
BENCHMARK(BM_RevisionGet)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"json", "stallWatch"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The peer: curl fetching a body of the BSON reply's size from s_server.
void BM_CurlSameSizeFromOpenSSLServer(benchmark::State& state)
{
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    bench::ScratchFolder folder("peer-rest-peer");
    std::size_t bodySize = 0;
    {
        ServingProcess server(folder);
        test::runInLoop([&] {
            HttpClient plain(server.clientSettings());
            RestBramoClient api(server.address(), server.clientSettings());
            const RevisionID head = api.libraries()[test::FakePeer().instance].revisions().getHead().hash;
            const std::string body = fetchBody(plain, server.address(), head, "application/bson");
            bodySize = body.size();
            std::ofstream(folder.path() / "revision.bson", std::ios::binary).write(body.data(), std::streamsize(body.size()));
        });
    }
    const TlsFiles files = bench::makeCertificate(folder.path(), "peer");
    bench::OpenSSLWebServer peer(folder.path(), files);
    if (!peer.waitFor("revision.bson")) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    for (auto _ : state) {
        if (!peer.fetch("revision.bson")) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
    state.counters["bodyMB"] = double(bodySize) / 1e6;
}
BENCHMARK(BM_CurlSameSizeFromOpenSSLServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// curl fetching the revision from the serving process: the server's speed
// apart from our client's.
void BM_CurlFromOurServer(benchmark::State& state)
{
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    const bool json = state.range(0) != 0;
    bench::ScratchFolder folder("peer-rest-curl");
    ServingProcess server(folder);
    std::size_t bodySize = 0;
    std::string target;
    test::runInLoop([&] {
        HttpClient plain(server.clientSettings());
        RestBramoClient api(server.address(), server.clientSettings());
        const RevisionID head = api.libraries()[test::FakePeer().instance].revisions().getHead().hash;
        bodySize = fetchBody(plain, server.address(), head, json ? "application/json" : "application/bson").size();
        target = revisionTarget(head);
    });
    const std::string command = "curl -sk --fail -o /dev/null --cert '" + server.clientFiles().certificate.string() +
                                "' --key '" + server.clientFiles().key.string() + "' -H 'Accept: application/" +
                                (json ? "json" : "bson") + "' 'https://127.0.0.1:" +
                                std::to_string(server.address().port) + target + "'";
    for (auto _ : state) {
        if (!bench::runCommand(command)) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
    state.counters["bodyMB"] = double(bodySize) / 1e6;
}
BENCHMARK(BM_CurlFromOurServer)->Arg(0)->Arg(1)->ArgName("json")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && (std::strcmp(argv[1], "--serve") == 0 || std::strcmp(argv[1], "--serve-watched") == 0))
        return serve(TlsFiles{argv[2], argv[3]}, argv[4], std::strcmp(argv[1], "--serve-watched") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
