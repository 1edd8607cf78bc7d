// A 256 MiB file fetched on demand through the "quillo-file" handler from a
// peer over loopback HTTPS (the REST client of the peer API), written to the
// just-in-time cache and verified: MB/s and the growth of the resident set.
// Beside it, curl fetches the same file from "openssl s_server -WWW" in the
// same run. The serving peer runs on an event loop of its own thread and
// generates the content as it sends it.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/support/OpenSSLPeer.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/ScratchFolder.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "core/log/Log.h"
#include "core/runtime/ManualEvent.h"
#include "filesystem/checksum/StrongChecksumStream.h"
#include "librarybase/pairing/BramoAPIRoutes.h"
#include "librarybase/pairing/RestBramoClient.h"
#include "librarystorage/jit/CacheEntryNames.h"
#include "librarystorage/jit/QuilloJITStorageHandler.h"
#include "tests/librarybase/peer/FakePeerAPIs.h"
#include "tests/librarystorage/jit/JITFakes.h"
#include "tests/support/LoopTest.h"
#include "tests/support/RandomBytes.h"

namespace {

using namespace quillo;

constexpr std::uint64_t fileSize = std::uint64_t(256) << 20;

// The file: a 4 MiB random block, repeated.
const std::string& pattern()
{
    static const std::string block = test::randomBytes(4 << 20, 11);
    return block;
}

void fillContent(std::uint64_t offset, char* data, std::size_t size)
{
    const std::string& block = pattern();
    while (size > 0) {
        const std::size_t at = static_cast<std::size_t>(offset % block.size());
        const std::size_t count = std::min(size, block.size() - at);
        std::copy_n(block.data() + at, count, data);
        offset += count;
        data += count;
        size -= count;
    }
}

StrongChecksum contentChecksum()
{
    StrongChecksum checksum{};
    test::runInLoop([&] {
        StrongChecksumStream hash = createStrongChecksumStream();
        for (std::uint64_t offset = 0; offset < fileSize; offset += pattern().size())
            hash.write(pattern());
        hash.finalize();
        checksum = hash.checksum();
    });
    return checksum;
}

// The peer's library instance, serving the one file.
class ServedLibrary final : public test::RefusingLibraryAPI {
public:
    FileInformation getFileInformation(const NodeID&, const PeerBytes&, std::int32_t, FileAccessMode, bool) override
    {
        FileInformation info;
        info.accessible = true;
        info.fileSize = fileSize;
        info.timeModified = FileTime(std::chrono::seconds(1'700'000'000));
        return info;
    }
    PeerInputStream getFileData(const NodeID&, const PeerBytes&, FileAccessMode) override
    {
        auto offset = std::make_shared<std::uint64_t>(0);
        return [offset](char* data, std::size_t size) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, fileSize - *offset));
            fillContent(*offset, data, count);
            *offset += count;
            return count;
        };
    }
    BramoAPIAuthInfo authenticate(const HttpRequest&) override { return test::FakePeer::memberCaller(); }
    BramoAPIAuthInfo authenticate(const ConnectionInfo&) override { return test::FakePeer::memberCaller(); }
};

class ServedRoot final : public test::RefusingBramoAPI {
public:
    BramoLibraries libraries() override { return BramoLibraries(m_library); }
    BramoFileAPI& files() override { throw HttpStatusError(404, "No file browsing"); }
    BramoAPIInformation get() override { return BramoAPIInformation{1, {"sync"}, "peer", DeviceType::server}; }
    BramoAPIAuthInfo authenticate(const HttpRequest&) override { return test::FakePeer::memberCaller(); }
    BramoAPIAuthInfo authenticate(const ConnectionInfo&) override { return test::FakePeer::memberCaller(); }

private:
    ServedLibrary m_library;
};

// The peer's HTTPS server on an event loop of its own thread.
class ServingThread {
public:
    explicit ServingThread(const TlsFiles& files)
    {
        std::promise<std::uint16_t> port;
        auto bound = port.get_future();
        m_thread = std::thread([this, files, &port] {
            test::runInLoop([&] {
                ServedRoot root;
                HttpRouter router;
                registerBramoAPIRoutes(router, root);
                TlsServerContext tls(files);
                HttpServer server(router, &tls);
                server.listen(parseSocketAddress("127.0.0.1:0"));
                port.set_value(server.localAddress().port);
                m_stop.wait();
                server.shutdown();
            });
        });
        m_port = bound.get();
    }
    ~ServingThread()
    {
        m_stop.emit();
        m_thread.join();
    }

    SocketAddress address() const { return {"127.0.0.1", m_port}; }

private:
    ManualEvent m_stop;
    std::thread m_thread;
    std::uint16_t m_port = 0;
};

void BM_JITFetch(benchmark::State& state)
{
    setLogLevel(LogLevel::warn);
    bench::ScratchFolder folder("jit-fetch");
    const StrongChecksum checksum = contentChecksum();
    ServingThread peer(bench::makeCertificate(folder.path(), "server"));
    HttpClientSettings settings;
    settings.tls = bench::makeCertificate(folder.path(), "client");

    double peakGrowthMiB = 0;
    test::runInLoop([&] {
        jit::fakes::FakeSyncServer server;
        server.addDevice(2, registry::SyncDeviceState::connected, std::make_shared<RestBramoClient>(peer.address(), settings));
        auto sources = std::make_shared<jit::fakes::FakeSources>();
        const NodeID fileID = NodeID::generate();
        jit::FileHolder holder;
        holder.ownInstance = NodeID::generate();
        holder.otherInstances = {{NodeID::generate(), jit::fakes::host(2)}};
        sources->holders[fileID] = {holder};
        const URL url("quillo-file", fileID.toString(), URLPath::parse("/" + jit::checksumName(checksum) + ".bin"));

        int round = 0;
        for (auto _ : state) {
            const std::filesystem::path cache = folder.path() / ("cache" + std::to_string(round++));
            jit::QuilloJITStorageHandler handler(sources, server, cache);
            const std::int64_t before = bench::currentRSS();
            const StorageNode node = handler.getCachedFile(url, true);
            peakGrowthMiB = std::max(peakGrowthMiB, double(bench::peakRSS() - before) / (1 << 20));
            handler.shutdown();
            if (!node || node.size() != fileSize) {
                state.SkipWithError("The fetch failed");
                break;
            }
            state.PauseTiming();
            std::filesystem::remove_all(cache);
            state.ResumeTiming();
        }
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
    state.counters["peakRssGrowthMiB"] = peakGrowthMiB;
}
BENCHMARK(BM_JITFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The transfer alone: the peer's stream read through the REST client and dropped.
void BM_PeerStreamOnly(benchmark::State& state)
{
    setLogLevel(LogLevel::warn);
    bench::ScratchFolder folder("jit-fetch-stream");
    ServingThread peer(bench::makeCertificate(folder.path(), "server"));
    HttpClientSettings settings;
    settings.tls = bench::makeCertificate(folder.path(), "client");
    test::runInLoop([&] {
        RestBramoClient api(peer.address(), settings);
        std::vector<char> buffer(4 << 20);
        for (auto _ : state) {
            PeerInputStream stream = api.libraries()[NodeID::generate()].getFileData(PeerBytes(28, 1));
            std::uint64_t total = 0;
            while (std::size_t count = stream(buffer.data(), buffer.size()))
                total += count;
            if (total != fileSize) {
                state.SkipWithError("A short stream arrived");
                break;
            }
        }
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_PeerStreamOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The peer tool: curl fetching the same file from s_server, dropping it or
// writing it to a file that is then synced.
void BM_CurlFromOpenSSLServer(benchmark::State& state)
{
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    bench::ScratchFolder folder("jit-fetch-peer");
    {
        std::ofstream out(folder.path() / "file.bin", std::ios::binary);
        for (std::uint64_t offset = 0; offset < fileSize; offset += pattern().size())
            out.write(pattern().data(), std::streamsize(pattern().size()));
    }
    const TlsFiles files = bench::makeCertificate(folder.path(), "peer");
    bench::OpenSSLWebServer peer(folder.path(), files);
    if (!peer.waitFor("file.bin")) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    // 0: dropped, as curl alone; 1: written to a file and synced, as the cache does.
    const bool durable = state.range(0) != 0;
    const std::string copy = (folder.path() / "copy.bin").string();
    for (auto _ : state) {
        const bool fetched = durable ? bench::runCommand("curl -sk --fail -o '" + copy + "' " + peer.url("file.bin") +
                                                         " && sync '" + copy + "'")
                                     : peer.fetch("file.bin");
        if (!fetched) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_CurlFromOpenSSLServer)->Arg(0)->Arg(1)->ArgName("toSyncedFile")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
