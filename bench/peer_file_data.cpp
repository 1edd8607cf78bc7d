// The peer API's getFileData of a 256 MiB library file over loopback HTTPS:
// the library interface over the registry, served by the REST routes in a
// child process, read by our client in pieces and by curl (MB/s, and the
// growth of the serving process's resident set over its size before the
// first transfer). Beside it, curl fetches the same file from
// "openssl s_server -WWW" in the same run.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cstring>
#include <thread>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/OpenSSLPeer.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/ScratchFolder.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/KeyHash.h"
#include "base/net/Tls.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/IdentityKeys.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/peer/RestQuery.h"
#include "librarybase/peer/RestRoutes.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "librarystorage/sync/ConnectionTracker.h"
#include "librarystorage/sync/LocalLibraryAPI.h"
#include "tests/support/LoopTest.h"

// Times the download of one 256 MiB file over loopback HTTPS by three routes: our client and curl
// from our server, and curl from openssl. For the first two, startServer launches this program
// again with "--serve"; the child serves a BenchPayload library and reports its port, instance and
// memory in a ready file that the parent polls for. setup() writes the file and certificates once,
// and both processes work from that folder. stop() belongs after the last transfer, since it ends
// the child and reads its peak memory.
extern char** environ;

namespace {

using namespace quillo;

constexpr std::uint64_t fileSize = std::uint64_t(256) << 20;
// Used both for writing the file and as our client's read buffer. It divides fileSize exactly,
// into 4,096 pieces, so Setup writes no byte too many.
constexpr std::size_t readPiece = 64 << 10;
// Relative to the setup folder. "lib" is the library folder the child loads, and "Trip" and
// "photo.jpg" must match the paths of the nodes in BenchPayload.
const char* const filePath = "lib/Trip/photo.jpg";

// Used for the second instance in BenchPayload and for the paired device in serve(), so that the
// client is a device with an instance of this library.
HostID member()
{
    HostID id{};
    id.fill(9);
    return id;
}

// Not computed from the file's bytes. The node's checksum and the request's file_hash both come
// from here, which is how the request names the file.
StrongChecksum fileHash()
{
    StrongChecksum hash{};
    hash.fill(4);
    return hash;
}

// A library held in memory whose one file lies in the folder; "member"
// holds an instance of it.
class BenchPayload final : public registry::LibraryPayload {
public:
    // Builds the node tree by hand: a root located at the folder, one instance for this device and
    // one for the member, and an event holding the single file. The root must be initialized
    // first, because everything after it works on the live node.
    explicit BenchPayload(std::filesystem::path folder) : m_path(std::move(folder))
    {
        m_nodes.initializeRootNode(RootNodeData{}, NodeID::generate());
        auto root = m_nodes.rootNode();
        root.name(Text("Bench"));
        root.loadURL(urlNode(m_path));
        DeviceIdentity self;
        self.id.fill(7);
        // identity() reads this instance back, and its NodeID becomes the library_instance of the
        // request.
        root.instance(addNewInstance(m_nodes, self, NodeID::generate()));
        DeviceIdentity peer;
        peer.id = member();
        addNewInstance(m_nodes, peer, NodeID::generate());
        EventNodeData eventData;
        eventData.localPath = NodePath(Text("Trip"));
        auto trip = m_nodes.create(std::move(eventData));
        trip.runtimeFlags().storeLocally(true);
        root.events().add(trip);
        FileNodeData data;
        data.path = NodePath(Text("photo.jpg"));
        data.checksum = fileHash();
        trip.files().add(m_nodes.create(std::move(data)));
    }

    const std::filesystem::path& path() const override { return m_path; }
    registry::PayloadState state() const override { return registry::PayloadState::open; }
    registry::PayloadSignals& signals() override { return m_signals; }
    registry::LibraryIdentity identity() const override
    {
        auto root = m_nodes.rootNode();
        return {"Bench", m_nodes.getNodeID(root.runtimeID()), m_nodes.getNodeID(root.instance().runtimeID())};
    }
    bool correctInstance(const std::optional<registry::KnownInstancePlace>&, const DeviceIdentity&,
                         registry::LocalLibraryUI&) override
    {
        return false;
    }
    bool isActive() const override { return false; }
    void setActive(bool) override {}
    std::vector<NodeID> otherInstances() const override { return {}; }
    void initializeFileRelations() override {}
    Library& library() override { return m_nodes; }
    // The nodes live in memory only, so there is no storage or revision object to hand out.
    BramoLibraryStorageFolder* storage() override { return nullptr; }
    FolderLibraryRevStorage* revStorage() override { return nullptr; }
    void refreshKeywords() override {}
    void updateFileRelations() override {}
    void performScan(Activity::Context&) override {}
    void performOrganization(Activity::Context&) override {}
    void updateExportCollections(Activity::Context&, std::vector<registry::ExportCollectionError>&) override {}
    void createRevision() override {}
    void cleanUpRevisions(Activity::Context&) override {}
    void synchronizeWithInstance(Node<InstanceNodeData>, registry::BramoAPIAccessor&, Activity::Context&) override {}
    void shutdown() override {}
    void discardAll() override {}

private:
    std::filesystem::path m_path;
    // identity() is const but reads the nodes through this member; mutable gives it a non-const
    // Library.
    mutable Library m_nodes;
    registry::PayloadSignals m_signals;
};

// The file, certificates and identity, made once for the run.
struct Setup : bench::CertificateFolder {
    Setup() : CertificateFolder("peer-file-data")
    {
        std::filesystem::create_directories((folder.path() / filePath).parent_path());
        std::ofstream file(folder.path() / filePath, std::ios::binary);
        std::string piece(readPiece, '\0');
        // Since 131 is odd, each run of 256 bytes holds every byte value once: 7, 138, 13 (269 -
        // 256) and so on. The pattern then repeats, and all pieces are alike.
        for (std::size_t i = 0; i < piece.size(); ++i)
            piece[i] = static_cast<char>(i * 131 + 7);
        for (std::uint64_t written = 0; written < fileSize; written += piece.size())
            file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    // Numbers the ready files, so that a new child is never mistaken for an earlier one whose file
    // still lies in the folder.
    int servers = 0;
};

// Made on the first call. The serving child gets the folder as an argument and does not call this,
// so it creates no second file.
Setup& setup()
{
    static Setup made;
    return made;
}

// The serving child: its pid, port, the library instance and its resident set before the first transfer.
struct Server {
    pid_t pid = 0;
    std::uint16_t port = 0;
    std::string instance;
    std::int64_t rssBefore = 0;

    std::string target() const
    {
        std::string hash;
        // Spells the hash as a bracketed list of decimal numbers: the first byte finds the string
        // empty and gives "[4", each later one adds ",4". The brackets and commas are then encoded
        // for the query.
        for (std::uint8_t byte : fileHash())
            hash += (hash.empty() ? "[" : ",") + std::to_string(byte);
        hash += "]";
        return "/libraries/file_data?library_instance=" + instance + "&file_hash=" + encodeQueryComponent(hash);
    }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port) + target(); }

    // Growth of the peak resident set over the size before the first transfer, in MiB.
    double stop() const
    {
        ::kill(pid, SIGTERM);
        int status = 0;
        // wait4 fills this for the one child it reaps, so other child processes such as curl do
        // not enter the figure.
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        // Linux reports ru_maxrss in KiB, hence the factor 1024 before the subtraction. A peak of
        // 30,720 KiB over 20,971,520 bytes at the start gives 10 MiB.
        return double(std::int64_t(usage.ru_maxrss) * 1024 - rssBefore) / (1 << 20);
    }
};

// Serves the library of "folder" until killed; writes "<port> <instance>
// <resident bytes>" to "readyFile" once listening.
int serve(const std::filesystem::path& folder, const std::filesystem::path& readyFile)
{
    setLogLevel(LogLevel::warn);
    test::runInLoop([&] {
        PairingStore store(folder / "identity", DeviceType::server, DeviceFeatures{DeviceFeature::sync});
        std::ifstream clientCertificate(folder / "client-cert.pem");
        std::stringstream pem;
        pem << clientCertificate.rdbuf();
        PairedDevice device;
        device.id = member();
        device.name = "bench client";
        // The client connects with this same certificate, so storing its key hash ties the
        // connection to member().
        device.theirKey = certificateKeyHash(certificateFromPem(pem.str()).get());
        store.addPairedDevice(device);

        registry::ServerLibraryUI ui;
        // The last argument is the factory for payloads: whatever folder is loaded, the registry
        // gets a BenchPayload over it instead of a library read from disk.
        registry::LocalLibraryRegistry libraries(
            std::make_shared<registry::OfflineSyncServer>(nullptr), nullptr, ui, DeviceType::server,
            [](const std::filesystem::path& library, const SelfDeviceSource*) -> registry::PayloadRef {
                return std::make_shared<BenchPayload>(library);
            });
        const NodeID instance = libraries.loadLibrary(folder / "lib", false)->identity().instanceID;
        sync::ConnectionTracker tracker;
        sync::LocalLibraryAPI api(libraries, store, tracker);
        HttpRouter router;
        registerLibraryRoutes(router, api);
        TlsServerContext tls(TlsFiles{folder / "server-cert.pem", folder / "server-key.pem"});
        HttpServer httpServer(router, &tls);
        // Port 0 lets the system choose a free port; localAddress() gives the real one after
        // listening.
        httpServer.listen(parseSocketAddress("127.0.0.1:0"));
        {
            // Written under another name and closed at the end of this block, then renamed. The
            // parent waits for the final name, so it cannot read a half-written line. The resident
            // set is taken here, before any request can arrive.
            std::ofstream ready(readyFile.string() + ".part");
            ready << httpServer.localAddress().port << " " << instance.toString() << " " << bench::currentRSS() << "\n";
        }
        std::filesystem::rename(readyFile.string() + ".part", readyFile);
        // Keeps the server's objects alive while requests are served; the SIGTERM from stop() ends
        // the process.
        for (;;)
            sleep(std::chrono::hours(1));
    });
    return 0;
}

// A fresh process, this program started again with "--serve".
Server startServer()
{
    Setup& made = setup();
    const std::filesystem::path ready = made.folder.path() / ("ready-" + std::to_string(++made.servers));
    // Finds the running program whatever argv[0] or the working directory is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--serve", made.folder.path().string(), ready.string()};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    Server server;
    if (posix_spawn(&server.pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("Cannot start the serving process");
    // Waits up to 600 times 100 ms, one minute.
    for (int attempt = 0; attempt < 600 && !std::filesystem::exists(ready); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(ready);
    in >> server.port >> server.instance >> server.rssBefore;
    // Still zero if the ready file never appeared, because reading from a stream that failed to
    // open leaves the port untouched.
    if (server.port == 0)
        throw std::runtime_error("The serving process did not start");
    return server;
}

void BM_FileDataOurClient(benchmark::State& state)
{
    setLogLevel(LogLevel::warn);
    // Started once, outside the loop: its start-up is not timed, and the memory growth covers all
    // the iterations.
    const Server server = startServer();
    for (auto _ : state) {
        test::runInLoop([&] {
            HttpClientSettings settings;
            settings.tls = setup().client;
            // A new client for each iteration, so the connection and TLS handshake are part of the
            // measured time.
            HttpClient client(settings);
            HttpRequest request;
            request.method = "GET";
            request.target = server.target();
            HttpReplyStream reply = client.open(SocketAddress{"127.0.0.1", server.port}, request);
            if (reply.head().status != 200)
                throw std::runtime_error("getFileData was refused");
            std::vector<char> buffer(readPiece);
            std::uint64_t total = 0;
            // A read of zero bytes marks the end of the body; the total is then checked, so a
            // cut-off transfer cannot pass as a fast one.
            while (std::size_t n = reply.read(buffer.data(), buffer.size()))
                total += n;
            if (total != fileSize)
                throw std::runtime_error("A short file arrived");
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
    state.counters["serverRssGrowthMiB"] = server.stop();
}
// Real time, because much of the work happens in the serving process, which this process's CPU
// time would miss.
BENCHMARK(BM_FileDataOurClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FileDataCurl(benchmark::State& state)
{
    // Checked before startServer(), so that skipping leaves no child running.
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    setLogLevel(LogLevel::warn);
    const Server server = startServer();
    // With --fail an HTTP error makes curl exit with a failure rather than count as a transfer.
    // The quotes keep the "&" in the URL from the shell.
    const std::string command = "curl -sk --fail -o /dev/null --cert '" + setup().client.certificate.string() +
                                "' --key '" + setup().client.key.string() + "' '" + server.url() + "'";
    for (auto _ : state) {
        if (!bench::runCommand(command)) {
            state.SkipWithError("curl failed");
            // Leaves the loop rather than the function, so stop() still ends the child.
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
    state.counters["serverRssGrowthMiB"] = server.stop();
}
BENCHMARK(BM_FileDataCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The peer: curl fetching the same file from openssl s_server.
void BM_CurlSameFileFromOpenSSLServer(benchmark::State& state)
{
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    bench::OpenSSLWebServer peer(setup().folder.path(), setup().server);
    // The path is relative to the setup folder the server was given, so both servers deliver the
    // same file.
    if (!peer.waitFor(filePath)) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    for (auto _ : state) {
        if (!peer.fetch(filePath)) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_CurlSameFileFromOpenSSLServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Tested before the benchmark library sees the arguments: the child only serves and runs no
    // benchmarks. The four arguments are the program, "--serve", the setup folder and the ready
    // file.
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
