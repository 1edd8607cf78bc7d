// The peer server's revisions.get of the HEAD of a 100,000-file library over
// loopback HTTPS: the real peer server (listener, TLS, library routes, the
// local revision interface over the registry) in a child process, serving a
// library whose HEAD lies in its revision store, to a client whose
// certificate is paired and holds an instance. Read by our REST client and
// by curl (MB/s of the BSON body; with stallWatch:1 also the longest stall
// of the serving event loop); beside it, curl fetches a body of the same
// size from "openssl s_server -WWW" in the same run.
//
// The server listens on 0.0.0.0, so each benchmark runs in a network
// namespace of its own with only the loopback interface (needs root or
// CAP_SYS_ADMIN); the child and the peer tools start from inside it.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "bench/support/EventLibrary.h"
#include "bench/support/LoopStall.h"
#include "bench/support/NamespaceRun.h"
#include "bench/support/OpenSSLPeer.h"
#include "bench/support/ScratchFolder.h"
#include "bench/support/StallStacks.h"
#include "bench/support/SyncServerDevice.h"
#include "base/net/HttpClient.h"
#include "base/net/KeyHash.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/pairing/IdentityKeys.h"
#include "librarybase/pairing/RestBramoClient.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/peer/RestQuery.h"
#include "tests/support/LoopTest.h"

extern char** environ;

namespace {

using namespace quillo;

constexpr int fileCount = 100'000;
constexpr int filesPerEvent = 50;

HostID member()
{
    HostID id{};
    id.fill(9);
    return id;
}

// ---- the serving process ----------------------------------------------------

std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Serves a library of its own ("<readyFile>-lib") until killed; writes
// "<port> <instance> <head>" to "readyFile" once listening and committed.
// With "watch", the longest event-loop stall since then is written to
// "<readyFile>-stall" every 100 ms (the watcher takes loop turns of its own,
// so throughput is measured without it). With QUILLO_BENCH_STALL_STACKS=MS
// the loop's stacks while held longer are printed when the stall is asked.
int serve(const std::filesystem::path& folder, const std::filesystem::path& readyFile, bool watch)
{
    setLogLevel(LogLevel::error);
    test::runInLoop([&] {
        bench::SyncServerDevice device(folder / "identity", [](bench::SyncServerDevice::Payload& payload) {
            payload.revisions = openRevStorage(payload.path() / ".revs");
            payload.addInstance(member());
            bench::addEventsTo(payload.library(), fileCount / filesPerEvent, filesPerEvent);
        });
        device.pair(member(), certificateKeyHash(certificateFromPem(readText(folder / "client-cert.pem")).get()),
                    "bench client");
        auto library = device.load(readyFile.string() + "-lib");
        const RevisionID head = device.commit(library);
        {
            std::ofstream ready(readyFile.string() + ".part");
            ready << device.loopback().port << " " << library->identity().instanceID.toString() << " "
                  << PeerValue<RevisionID>::toQuery(head) << "\n";
        }
        std::optional<bench::StallStacks> stacks;
        std::optional<bench::StallWatch> watcher;
        if (watch) {
            bench::startStallStacksIfAsked(stacks);
            watcher.emplace([&](auto, double) {
                if (stacks)
                    stacks->turned();
            });
        }
        std::filesystem::rename(readyFile.string() + ".part", readyFile);
        const std::filesystem::path report = readyFile.string() + "-report";
        for (;;) {
            sleep(std::chrono::milliseconds(100));
            // Asked for with the stall: the stacks so far.
            if (stacks && std::filesystem::exists(report)) {
                stacks.reset();
                std::filesystem::remove(report);
            }
            // Written on a worker: opening a file on a busy disk holds the loop.
            if (watcher)
                runInWorker([&, longest = watcher->longestMs()] {
                    std::ofstream(readyFile.string() + "-stall") << longest;
                });
        }
    });
    return 0;
}

// ---- the calling side -------------------------------------------------------

struct Setup : bench::CertificateFolder {
    Setup() : CertificateFolder("sync-server-revisions") {}
    int servers = 0;
};

Setup& setup()
{
    static Setup made;
    return made;
}

// The serving child, started from the calling thread's namespace; killed when destroyed.
class Server {
public:
    explicit Server(bool watch = false)
    {
        Setup& made = setup();
        m_ready = made.folder.path() / ("ready-" + std::to_string(++made.servers));
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> args = {self, watch ? "--serve-watched" : "--serve", made.folder.path().string(),
                                         m_ready.string()};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("Cannot start the serving process");
        for (int attempt = 0; attempt < 1200 && !std::filesystem::exists(m_ready); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(m_ready);
        std::string instance;
        in >> m_port >> instance >> m_head;
        if (m_port == 0)
            throw std::runtime_error("The serving process did not start");
        m_instance = NodeID::fromString(instance);
    }
    ~Server()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The longest stall of the serving loop since it was ready; -1 when not watched.
    double longestStallMs() const
    {
        // A serving process that prints stacks removes the file once it has.
        const std::filesystem::path report = m_ready.string() + "-report";
        std::ofstream(report).flush();
        for (int wait = 0; wait < 600 && std::getenv("QUILLO_BENCH_STALL_STACKS") && std::filesystem::exists(report); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ifstream in(m_ready.string() + "-stall");
        double value = -1;
        in >> value;
        return value;
    }
    SocketAddress address() const { return {"127.0.0.1", m_port}; }
    const NodeID& instance() const { return m_instance; }
    std::string target() const
    {
        std::string query;
        appendQueryParameter(query, "library_instance", PeerValue<NodeID>::toQuery(m_instance));
        appendQueryParameter(query, "revision", m_head);
        return "/libraries/revisions/?" + query;
    }
    std::string curlCommand(const std::string& output) const
    {
        return "curl -sk --fail -o '" + output + "' -H 'Accept: application/bson' --cert '" +
               setup().client.certificate.string() + "' --key '" + setup().client.key.string() +
               "' 'https://127.0.0.1:" + std::to_string(m_port) + target() + "'";
    }

private:
    pid_t m_pid = 0;
    std::uint16_t m_port = 0;
    NodeID m_instance;
    std::string m_head;
    std::filesystem::path m_ready;
};

HttpClientSettings clientSettings()
{
    HttpClientSettings settings;
    settings.tls = setup().client;
    return settings;
}

void inNamespace(benchmark::State& state, const std::function<void()>& body)
{
    setLogLevel(LogLevel::error);
    bench::runInOwnNetworkNamespace(state, body);
}

std::uintmax_t fileSize(const std::filesystem::path& file) { return std::filesystem::file_size(file); }

void BM_HeadRevisionOurClient(benchmark::State& state)
{
    std::size_t nodes = 0;
    std::uintmax_t bodySize = 0;
    inNamespace(state, [&] {
        const Server server;
        // The body's size, as curl saves it.
        const std::filesystem::path body = setup().folder.path() / "our-client.bson";
        if (!bench::runCommand(server.curlCommand(body.string())))
            throw std::runtime_error("curl was refused");
        bodySize = fileSize(body);
        RestBramoClient api(server.address(), clientSettings());
        const BramoRevisions revisions = api.libraries()[server.instance()].revisions();
        const RevisionID head = revisions.getHead().hash;
        for (auto _ : state)
            nodes = revisions[head].get().nodes.size();
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
    state.counters["bodyMB"] = double(bodySize) / 1e6;
    state.counters["nodes"] = double(nodes);
}
BENCHMARK(BM_HeadRevisionOurClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_HeadRevisionCurl(benchmark::State& state)
{
    const bool watch = state.range(0) != 0;
    double longestStallMs = -1;
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    std::uintmax_t bodySize = 0;
    inNamespace(state, [&] {
        const Server server(watch);
        const std::filesystem::path body = setup().folder.path() / "curl.bson";
        if (!bench::runCommand(server.curlCommand(body.string())))
            throw std::runtime_error("curl was refused");
        bodySize = fileSize(body);
        // Into /dev/null, as the peer's curl.
        const std::string command = server.curlCommand("/dev/null");
        for (auto _ : state) {
            if (!bench::runCommand(command))
                throw std::runtime_error("curl failed");
        }
        longestStallMs = server.longestStallMs();
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
    state.counters["bodyMB"] = double(bodySize) / 1e6;
    if (watch)
        state.counters["serverLongestStallMs"] = longestStallMs;
}
BENCHMARK(BM_HeadRevisionCurl)->ArgName("stallWatch")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The peer: curl fetching a body of the same size (the revision as served) from s_server.
void BM_CurlSameSizeFromOpenSSLServer(benchmark::State& state)
{
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    const std::string file = "revision.bson";
    std::uintmax_t bodySize = 0;
    inNamespace(state, [&] {
        {
            const Server server;
            if (!bench::runCommand(server.curlCommand((setup().folder.path() / file).string())))
                throw std::runtime_error("curl was refused");
        }
        bodySize = fileSize(setup().folder.path() / file);
        bench::OpenSSLWebServer peer(setup().folder.path(), setup().server);
        if (!peer.waitFor(file))
            throw std::runtime_error("openssl s_server did not start");
        for (auto _ : state) {
            if (!peer.fetch(file))
                throw std::runtime_error("curl failed");
        }
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
    state.counters["bodyMB"] = double(bodySize) / 1e6;
}
BENCHMARK(BM_CurlSameSizeFromOpenSSLServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && (std::strcmp(argv[1], "--serve") == 0 || std::strcmp(argv[1], "--serve-watched") == 0))
        return serve(argv[2], argv[3], std::strcmp(argv[1], "--serve-watched") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
