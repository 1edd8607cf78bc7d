// Files fetched on demand through the "quillo-file" handler from a peer over
// loopback HTTPS (the REST client of the peer API), written to the
// just-in-time cache and verified:
// - one 256 MiB file: MB/s and the growth of the resident set;
// - 1,000 photo-sized files (2 to 5 MB) asked for by more callers than the
//   handler's queues hold: files/s.
// Beside each, curl fetches the same bytes from "openssl s_server -WWW" in
// the same run (the many files with as many parallel transfers as callers).
// The serving peer runs on an event loop of its own thread and generates the
// content as it sends it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include "bench/support/OpenSSLPeer.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/ScratchFolder.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "core/log/Log.h"
#include "core/runtime/ManualEvent.h"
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
constexpr int manyFileCount = 1000;
// Callers asking at once: the handler's queues hold 16 each.
constexpr int manyCallers = 48;

// The content of every file: a run of a 4 MiB random block, repeated, from
// an offset of its own.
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

struct ServedFile {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
using ServedFiles = std::map<StrongChecksum, ServedFile>;

StrongChecksum checksumOf(const ServedFile& file)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha512_224(), nullptr);
    const std::string& block = pattern();
    for (std::uint64_t done = 0; done < file.size;) {
        const std::size_t at = static_cast<std::size_t>((file.offset + done) % block.size());
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(file.size - done, block.size() - at));
        EVP_DigestUpdate(context, block.data() + at, count);
        done += count;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    StrongChecksum checksum{};
    std::copy_n(digest, checksum.size(), checksum.begin());
    return checksum;
}

// Sizes of the many files, 2 to 5 MB: a few distinct ones in turn, so that
// the peer tool's folder needs only one file of each.
constexpr std::uint64_t manySizes[] = {2'000'000, 2'450'000, 2'900'000, 3'350'000,
                                       3'800'000, 4'250'000, 4'700'000, 5'000'000};
constexpr std::size_t manySizeCount = std::size(manySizes);

std::uint64_t manySize(int index) { return manySizes[static_cast<std::size_t>(index) % manySizeCount]; }

// The many files, each from an offset of its own; hashed on a few threads.
std::vector<std::pair<StrongChecksum, ServedFile>> manyFiles()
{
    std::vector<std::pair<StrongChecksum, ServedFile>> files(manyFileCount);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            for (int index = next++; index < manyFileCount; index = next++) {
                const ServedFile file{std::uint64_t(index) * 4099, manySize(index)};
                files[static_cast<std::size_t>(index)] = {checksumOf(file), file};
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return files;
}

// The large file and its checksum.
const std::pair<const StrongChecksum, ServedFile>& largeFile()
{
    static const std::pair<const StrongChecksum, ServedFile> file{checksumOf(ServedFile{0, fileSize}),
                                                                  ServedFile{0, fileSize}};
    return file;
}

// The peer's library instance, serving the files it is given.
class ServedLibrary final : public test::RefusingLibraryAPI {
public:
    explicit ServedLibrary(const ServedFiles& served) : m_files(served) {}

    FileInformation getFileInformation(const NodeID&, const PeerBytes& hash, std::int32_t, FileAccessMode, bool) override
    {
        FileInformation info;
        if (const ServedFile* file = find(hash)) {
            info.accessible = true;
            info.fileSize = file->size;
            info.timeModified = FileTime(std::chrono::seconds(1'700'000'000));
        }
        return info;
    }
    PeerInputStream getFileData(const NodeID&, const PeerBytes& hash, FileAccessMode) override
    {
        const ServedFile* found = find(hash);
        if (!found)
            throw HttpStatusError(404, "No such file");
        const ServedFile file = *found;
        auto position = std::make_shared<std::uint64_t>(0);
        return [file, position](char* data, std::size_t size) {
            const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, file.size - *position));
            fillContent(file.offset + *position, data, count);
            *position += count;
            return count;
        };
    }
    BramoAPIAuthInfo authenticate(const HttpRequest&) override { return test::FakePeer::memberCaller(); }
    BramoAPIAuthInfo authenticate(const ConnectionInfo&) override { return test::FakePeer::memberCaller(); }

private:
    const ServedFile* find(const PeerBytes& hash) const
    {
        StrongChecksum checksum{};
        if (hash.size() != checksum.size())
            return nullptr;
        std::copy(hash.begin(), hash.end(), checksum.begin());
        const auto it = m_files.find(checksum);
        return it == m_files.end() ? nullptr : &it->second;
    }

    const ServedFiles& m_files;
};

class ServedRoot final : public test::RefusingBramoAPI {
public:
    explicit ServedRoot(const ServedFiles& served) : m_library(served) {}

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
    // The files must outlive the thread.
    ServingThread(const TlsFiles& files, const ServedFiles& served)
    {
        std::promise<std::uint16_t> port;
        auto bound = port.get_future();
        m_thread = std::thread([this, files, &served, &port] {
            test::runInLoop([&] {
                ServedRoot root(served);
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
    const StrongChecksum checksum = largeFile().first;
    const ServedFiles served{largeFile()};
    ServingThread peer(bench::makeCertificate(folder.path(), "server"), served);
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
    const ServedFiles served{largeFile()};
    ServingThread peer(bench::makeCertificate(folder.path(), "server"), served);
    HttpClientSettings settings;
    settings.tls = bench::makeCertificate(folder.path(), "client");
    test::runInLoop([&] {
        RestBramoClient api(peer.address(), settings);
        std::vector<char> buffer(4 << 20);
        for (auto _ : state) {
            PeerInputStream stream = api.libraries()[NodeID::generate()].getFileData(PeerBytes(largeFile().first.begin(), largeFile().first.end()));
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

// The peer tool: curl fetching the same file from s_server, dropping it,
// writing it to a file that is then synced, or only writing it.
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
    // 0: dropped, as curl alone; 1: written to a file and synced, as the
    // cache does; 2: written to a file without a sync.
    const std::int64_t output = state.range(0);
    const std::string copy = (folder.path() / "copy.bin").string();
    const std::string toFile = "curl -sk --fail -o '" + copy + "' " + peer.url("file.bin");
    for (auto _ : state) {
        const bool fetched = output == 0 ? peer.fetch("file.bin")
                                         : bench::runCommand(output == 1 ? toFile + " && sync '" + copy + "'" : toFile);
        if (!fetched) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize));
}
BENCHMARK(BM_CurlFromOpenSSLServer)->Arg(0)->Arg(1)->Arg(2)->ArgName("output")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The many files asked for at once by more callers than the queues hold,
// each caller asking for the next file when it has its last, through a cache
// of the default limit (older copies are deleted as new ones come).
void BM_JITFetchMany(benchmark::State& state)
{
    setLogLevel(LogLevel::warn);
    bench::ScratchFolder folder("jit-fetch-many");
    const std::vector<std::pair<StrongChecksum, ServedFile>> files = manyFiles();
    const ServedFiles served(files.begin(), files.end());
    ServingThread peer(bench::makeCertificate(folder.path(), "server"), served);
    HttpClientSettings settings;
    settings.tls = bench::makeCertificate(folder.path(), "client");

    double seconds = 0;
    std::uint64_t bytes = 0;
    test::runInLoop([&] {
        jit::fakes::FakeSyncServer server;
        server.addDevice(2, registry::SyncDeviceState::connected, std::make_shared<RestBramoClient>(peer.address(), settings));
        auto sources = std::make_shared<jit::fakes::FakeSources>();
        std::vector<URL> urls;
        for (const auto& [checksum, file] : files) {
            const NodeID fileID = NodeID::generate();
            jit::FileHolder holder;
            holder.ownInstance = NodeID::generate();
            holder.otherInstances = {{NodeID::generate(), jit::fakes::host(2)}};
            sources->holders[fileID] = {holder};
            urls.emplace_back("quillo-file", fileID.toString(), URLPath::parse("/" + jit::checksumName(checksum) + ".jpg"));
            bytes += file.size;
        }

        int round = 0;
        for (auto _ : state) {
            const std::filesystem::path cache = folder.path() / ("cache" + std::to_string(round++));
            jit::QuilloJITStorageHandler handler(sources, server, cache);
            const auto start = std::chrono::steady_clock::now();
            std::size_t next = 0;
            int fetched = 0;
            std::vector<Task> callers;
            for (int caller = 0; caller < manyCallers; ++caller) {
                callers.push_back(runTask([&] {
                    while (next < urls.size()) {
                        const std::size_t index = next++;
                        const StorageNode node = handler.getCachedFile(urls[index], true);
                        if (node && node.size() == files[index].second.size)
                            ++fetched;
                    }
                }));
            }
            for (const Task& caller : callers)
                caller.join();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            handler.shutdown();
            if (fetched != manyFileCount) {
                state.SkipWithError("A fetch failed");
                break;
            }
            state.PauseTiming();
            std::filesystem::remove_all(cache);
            state.ResumeTiming();
        }
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    if (seconds > 0)
        state.counters["filesPerSecond"] = double(state.iterations()) * manyFileCount / seconds;
}
BENCHMARK(BM_JITFetchMany)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The peer tool for the many files: curl with as many parallel transfers as
// the handler has callers, from s_server, dropping them or writing them to
// files that are then synced one by one.
void BM_CurlManyFromOpenSSLServer(benchmark::State& state)
{
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    namespace fs = std::filesystem;
    bench::ScratchFolder folder("jit-fetch-many-peer");
    const fs::path served = folder.path() / "served";
    const fs::path copies = folder.path() / "copies";
    fs::create_directories(served);
    // One file of each size; the names of the many link to them.
    for (std::size_t size = 0; size < manySizeCount; ++size) {
        std::string content(manySizes[size], '\0');
        fillContent(size * 4099, content.data(), content.size());
        std::ofstream(served / ("size" + std::to_string(size) + ".bin"), std::ios::binary) << content;
    }
    std::uint64_t bytes = 0;
    auto nameOf = [](int index) { return "f" + std::to_string(index) + ".bin"; };
    for (int index = 0; index < manyFileCount; ++index) {
        fs::create_symlink("size" + std::to_string(static_cast<std::size_t>(index) % manySizeCount) + ".bin",
                           served / nameOf(index));
        bytes += manySize(index);
    }
    const TlsFiles files = bench::makeCertificate(folder.path(), "peer");
    bench::OpenSSLWebServer peer(served, files);
    if (!peer.waitFor(nameOf(0))) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    // 0: dropped; 1: written to files, each synced, as the cache does.
    const bool durable = state.range(0) != 0;
    const fs::path config = folder.path() / "transfers.txt";
    {
        std::ofstream out(config);
        for (int index = 0; index < manyFileCount; ++index)
            out << "url = \"" << peer.url(nameOf(index)) << "\"\noutput = \""
                << (durable ? (copies / nameOf(index)).string() : std::string("/dev/null")) << "\"\n";
    }
    const std::string command = "curl -sk --no-progress-meter --fail --parallel --parallel-max " + std::to_string(manyCallers) + " -K '" +
                                config.string() + "'" + (durable ? " && sync '" + copies.string() + "'/*" : "");
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(copies);
        fs::create_directories(copies);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!bench::runCommand(command)) {
            state.SkipWithError("curl failed");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    if (seconds > 0)
        state.counters["filesPerSecond"] = double(state.iterations()) * manyFileCount / seconds;
}
BENCHMARK(BM_CurlManyFromOpenSSLServer)->Arg(0)->Arg(1)->ArgName("toSyncedFiles")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
