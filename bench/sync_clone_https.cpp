// Cloning and pulling over loopback HTTPS between two devices in one
// process, each with its own peer server (identity, wildcard listener,
// discovery) and library registry, paired with each other; the cloning
// side is a member of the source's library and reaches it through the
// accessor its registry's server hands out, as the clone after an
// invitation does.
// - The clone of a 10,000-file library whose files all have metadata and a
//   256 px thumbnail: time per stage, metadata-stage files/s, the bytes the
//   client received and its connections. Beside it, curl fetches files of
//   the same total size (one for the catalog and revisions, one per
//   thumbnail) from "openssl s_server -WWW" in the same run.
// - The pull of one caption edit on a 100,000-file library: bytes the client
//   received, time, and the longest event-loop stall, overall and while the
//   catalog update (head update) runs. Both devices share the loop, so the
//   serving side's work counts too.
//   With QUILLO_BENCH_STALL_STACKS=MS the loop thread's stack is sampled
//   while the loop is held longer than MS, and where it was is listed.
// The program runs itself again in a fresh network namespace with loopback
// only ("unshare -n"), so the servers' listeners and discovery reach
// nothing else; curl, openssl and ss run in it too.
// Received bytes are the kernel's count (TCP payload, that is TLS records)
// of the client's sockets, read with "ss" at each stage's end; a socket
// that closed keeps the count it had when last seen. "openssl s_server -WWW" answers
// one request per connection, so curl makes a connection per file; the one
// file of the whole size shows the transfer alone. The scratch folders lie
// under TMPDIR (a tmpfs such as /dev/shm keeps disk speed out of it).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <fmt/format.h>

#include "bench/support/EventLibrary.h"
#include "bench/support/GrainyPicture.h"
#include "bench/support/LoopStall.h"
#include "bench/support/NamespaceRestart.h"
#include "bench/support/OpenSSLPeer.h"
#include "bench/support/ScratchFolder.h"
#include "bench/support/StallStacks.h"
#include "cache/imagecache/ImageCache.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/BramoAPIAccessor.h"
#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/sync/BramoSyncServer.h"
#include "librarystorage/sync/CloneAfterInvitation.h"
#include "librarystorage/sync/SyncHooks.h"
#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sync::SyncProgress;
using sync::SyncProgressCallback;
using sync::SyncStage;

constexpr int filesPerEvent = 50;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Where the set-up is, for a run that takes long.
void note(const std::string& step)
{
    static const auto start = Clock::now();
    fmt::print(stderr, "[{:7.1f} s] {}\n", secondsSince(start), step);
}

// ---- received bytes ---------------------------------------------------------------------

// The bytes received by the established TCP sockets connected to the port,
// by local address, and their count.
struct Received {
    std::uint64_t bytes = 0;
    int sockets = 0;
    std::map<std::string, std::uint64_t> bySocket;
};

Received receivedFrom(std::uint16_t port)
{
    Received received;
    const std::string command = fmt::format("ss -tinH state established '( dport = :{} )' 2>/dev/null", port);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("ss could not be run");
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ::pclose(pipe);
    // Each socket: a line with its addresses (local first), then its details.
    constexpr std::string_view key = "bytes_received:";
    std::string local;
    std::size_t lineStart = 0;
    while (lineStart < output.size()) {
        std::size_t lineEnd = output.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = output.size();
        const std::string line = output.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (const std::size_t at = line.find(key); at != std::string::npos) {
            const std::uint64_t bytes = std::stoull(line.substr(at + key.size()));
            received.bytes += bytes;
            received.bySocket[local] = bytes;
            ++received.sockets;
        } else if (!line.empty() && line[0] != ' ' && line[0] != '\t') {
            // "Recv-Q Send-Q Local Peer", with or without the state in front.
            std::vector<std::string> words;
            for (std::size_t from = 0; from < line.size();) {
                const std::size_t begin = line.find_first_not_of(" \t", from);
                if (begin == std::string::npos)
                    break;
                const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
                words.push_back(line.substr(begin, end - begin));
                from = end;
            }
            local = words.size() >= 2 ? words[words.size() - 2] : line;
        }
    }
    return received;
}

// The bytes the client's sockets to the port received so far, counting the
// sockets that closed since with what they had received when last seen (a
// socket opened and closed between two looks is missed).
class ReceivedTotal {
public:
    explicit ReceivedTotal(std::uint16_t port) : m_port(port) {}

    std::uint64_t update()
    {
        const Received now = receivedFrom(m_port);
        m_sockets = now.sockets;
        for (const auto& [socket, bytes] : now.bySocket) {
            std::uint64_t& seen = m_seen[socket];
            // A smaller count is a new socket on the same local port.
            if (bytes < seen)
                m_closed += seen;
            seen = bytes;
        }
        std::uint64_t total = m_closed;
        for (const auto& [socket, bytes] : m_seen)
            total += bytes;
        return total;
    }
    int sockets() const { return m_sockets; }

private:
    std::uint16_t m_port;
    std::map<std::string, std::uint64_t> m_seen;
    std::uint64_t m_closed = 0;
    int m_sockets = 0;
};

// ---- the devices ------------------------------------------------------------------------

// One device: its peer server with an identity in its own folder, and its libraries.
class Device {
public:
    explicit Device(const fs::path& folder) : m_server(makeServer(folder / "auth", m_ui)), m_libraries(makeRegistry())
    {
        m_server->start(m_libraries);
        for (int wait = 0; wait < 500 && m_server->listenAddresses().empty(); ++wait)
            sleep(std::chrono::milliseconds(10));
        if (m_server->listenAddresses().empty())
            throw std::runtime_error("The peer server did not listen");
    }
    ~Device()
    {
        m_server->shutdown();
        m_libraries.dispose();
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    PairingStore& store() { return m_server->pairingStore(); }
    sync::BramoSyncServer& server() { return *m_server; }
    registry::LocalLibraryRegistry& libraries() { return m_libraries; }
    std::uint16_t port() const { return m_server->listenAddresses().front().port; }

    // The record another device keeps of this one.
    PairedDevice asPaired() const
    {
        PairedDevice record;
        record.id = m_server->pairingStore().hostID();
        record.name = m_server->pairingStore().hostName();
        record.deviceType = DeviceType::server;
        record.theirKey = m_server->pairingStore().keyHash();
        record.deviceFeatures = DeviceFeatures{DeviceFeature::sync};
        record.lastAddress = SocketAddress{"127.0.0.1", port()};
        return record;
    }

    // Waits until the other device is discovered and paired: connected.
    void waitUntilConnected(const HostID& other)
    {
        for (int wait = 0; wait < 600; ++wait) {
            for (const registry::SyncDeviceInfo& device : m_server->devices()) {
                if (device.id == other && device.state == registry::SyncDeviceState::connected)
                    return;
            }
            sleep(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("The other device was never listed as connected");
    }

    // The other device's peer API as the registry's synchronisations reach it.
    registry::PeerAPIGetter accessorOf(const HostID& other)
    {
        auto accessor = std::make_shared<registry::BramoAPIAccessor>(*m_server, other);
        return [accessor] { return accessor->get(); };
    }

private:
    static std::shared_ptr<sync::BramoSyncServer> makeServer(const fs::path& keys, PairingUI& ui)
    {
        sync::BramoSyncServer::Options options;
        options.keyFolder = keys;
        return std::make_shared<sync::BramoSyncServer>(ui, options);
    }
    registry::LocalLibraryRegistry makeRegistry()
    {
        return registry::LocalLibraryRegistry(
            m_server, &m_server->pairingStore(), m_ui, DeviceType::server,
            [this](const fs::path& folder, const SelfDeviceSource* self) -> registry::PayloadRef {
                registry::LocalLibraryContext context;
                context.self = self;
                context.syncServer = m_server.get();
                context.ui = &m_ui;
                context.syncHooks = sync::instanceSyncHooks();
                return registry::LocalLibraryPayload::load(folder, context);
            });
    }

    registry::ServerLibraryUI m_ui;
    std::shared_ptr<sync::BramoSyncServer> m_server;
    registry::LocalLibraryRegistry m_libraries;
};

void pair(Device& a, Device& b)
{
    a.store().addPairedDevice(b.asPaired());
    b.store().addPairedDevice(a.asPaired());
}

std::string readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A JPEG thumbnail of that size, made once in the folder.
std::string thumbnailBlob(const fs::path& folder, int width, int height)
{
    const fs::path path = folder / fmt::format("thumbnail-{}x{}.jpg", width, height);
    bench::writeGrainyPicture(path, width, height, 5, JPEGEncodeOptions{.quality = 80});
    return readBytes(path);
}

// What one file's record says in the image cache.
Metadata photoMetadata()
{
    Metadata metadata;
    metadata.imageSize = {6000, 4000};
    metadata.fileSize = 8'000'000;
    metadata.modifiedStdTime = 16'000'000'000'000'000LL;
    return metadata;
}

// Metadata and a thumbnail for every file, and a preview (the 1024 px size) when one is given.
void fillImageCache(registry::LibraryPayload& payload, const std::string& thumbnail, const std::string& preview = {})
{
    ImageCache& cache = *payload.imageCache();
    const Metadata metadata = photoMetadata();
    Library& library = payload.library();
    for (const auto file : allFiles(library)) {
        const ULID id = library.getNodeID(file.runtimeID()).id;
        cache.setMetadata(id, metadata, {});
        cache.setRawThumbnailData(id, 0, thumbnail);
        if (!preview.empty())
            cache.setRawThumbnailData(id, 1, preview);
    }
}

// The source device's library: events of 50 files with distinct checksums,
// its own instance, and an instance made for the member as accepting an
// invitation makes it. Metadata and thumbnails are filled in when given.
struct SourceLibrary {
    SourceLibrary(Device& source, const Device& member, const fs::path& folder, int fileCount,
                  const std::string& thumbnail)
    {
        auto nodes = bench::makeEventLibrary(fileCount / filesPerEvent, filesPerEvent);
        std::uint32_t number = 0;
        for (auto file : allFiles(*nodes)) {
            StrongChecksum checksum{};
            ++number;
            for (int byte = 0; byte < 4; ++byte)
                checksum[byte] = static_cast<std::uint8_t>(number >> (8 * byte));
            checksum[checksum.size() - 1] = 0x5a;
            file.checksum(checksum);
        }
        nodes->rootNode().instance(addNewInstance(*nodes, source.store().selfDevice(), NodeID::generate()));
        note("writing the source library");
        payload = source.libraries().createLibraryFromTemplate(folder, std::move(nodes), false);
        note("source library loaded");
        instance = payload->identity().instanceID;
        if (!thumbnail.empty())
            fillImageCache(*payload, thumbnail);
        note("image cache filled");
        memberInstance = source.libraries().createNewInstance(instance, member.asPaired());
        payload->createRevision();
    }

    registry::PayloadRef payload;
    NodeID instance;
    NodeID memberInstance;
};

// Both devices paired and connected, in a loop of their own.
template <class F>
void withTwoDevices(const fs::path& base, F&& body)
{
    setLogLevel(LogLevel::warn);
    test::runInLoop([&] {
        {
            Device source(base / "A");
            Device member(base / "B");
            pair(source, member);
            member.waitUntilConnected(source.store().hostID());
            note("devices connected");
            body(source, member);
        }
        shutdownDriveWatcher();
    });
}

// ---- stage timing -------------------------------------------------------------------------

// Time from entering a stage to the next stage's first report, by place and
// number ("stage2_1" is the second stage entered, library structure), and the
// bytes received meanwhile.
class StageClock {
public:
    explicit StageClock(std::uint16_t port) : m_received(port), m_bytesAtStart(m_received.update()) {}

    SyncProgressCallback callback()
    {
        return [this](const SyncProgress& progress) {
            if (!m_started || progress.stage != m_stage) {
                close();
                m_stage = progress.stage;
                m_started = true;
            }
            m_counts[m_entered] = progress.totalCount;
            return true;
        };
    }
    // Closes the last stage.
    void finish() { close(); }

    struct Stage {
        std::string name;
        SyncStage stage;
        double seconds;
        std::uint64_t bytes;
        std::uint64_t count;
    };
    const std::vector<Stage>& stages() const { return m_stages; }
    int sockets() const { return m_sockets; }

private:
    void close()
    {
        const auto now = Clock::now();
        if (m_started) {
            // Reading the counters is kept out of the stage's time.
            const std::uint64_t received = m_received.update();
            m_sockets = std::max(m_sockets, m_received.sockets());
            m_stages.push_back(Stage{fmt::format("stage{}_{}", m_entered, static_cast<int>(m_stage)), m_stage,
                                     std::chrono::duration<double>(now - m_begun).count(),
                                     received - m_bytesAtStart, m_counts[m_entered]});
            m_bytesAtStart = received;
        }
        ++m_entered;
        m_begun = Clock::now();
    }

    ReceivedTotal m_received;
    std::uint64_t m_bytesAtStart;
    bool m_started = false;
    SyncStage m_stage = SyncStage::revisions;
    int m_entered = 0;
    std::uint64_t m_counts[16] = {};
    Clock::time_point m_begun = Clock::now();
    std::vector<Stage> m_stages;
    int m_sockets = 0;
};

// ---- the clone ----------------------------------------------------------------------------

// What the clone received, laid out as plain files for curl: "catalog" (the
// revisions and catalog stages' bytes) and "t/N" (the metadata stage's bytes
// per file), and all of it as one file, "whole".
struct PlainCopy {
    std::uint64_t catalogBytes = 0;
    std::uint64_t perFileBytes = 0;
    int files = 0;
};

void writePlainCopy(const fs::path& folder, const PlainCopy& copy, const std::string& thumbnail)
{
    fs::create_directories(folder / "t");
    auto fill = [&](const fs::path& path, std::uint64_t size) {
        std::ofstream out(path, std::ios::binary);
        for (std::uint64_t written = 0; written < size;) {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(thumbnail.size(), size - written));
            out.write(thumbnail.data(), static_cast<std::streamsize>(piece));
            written += piece;
        }
    };
    fill(folder / "catalog", copy.catalogBytes);
    fill(folder / "whole", copy.catalogBytes + copy.perFileBytes * static_cast<std::uint64_t>(copy.files));
    for (int file = 0; file < copy.files; ++file)
        fill(folder / "t" / std::to_string(file), copy.perFileBytes);
}

// curl's list of the plain copy's files, fetched from the server, in one run.
fs::path writeCurlList(const fs::path& folder, const PlainCopy& copy, const bench::OpenSSLWebServer& server)
{
    const fs::path path = folder.parent_path() / "curl.conf";
    std::ofstream list(path);
    list << "insecure\nsilent\nfail\n";
    list << fmt::format("url = \"{}\"\noutput = \"/dev/null\"\n", server.url("catalog"));
    for (int file = 0; file < copy.files; ++file)
        list << fmt::format("url = \"{}\"\noutput = \"/dev/null\"\n", server.url("t/" + std::to_string(file)));
    return path;
}

void BM_CloneOverHttps(benchmark::State& state)
{
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    const int fileCount = static_cast<int>(state.range(0));
    const bench::ScratchFolder temp("sync-clone-https");
    const std::string thumbnail = thumbnailBlob(temp.path(), 256, 171);
    double cloneSeconds = 0;
    double curlSeconds = 0;
    double curlWholeSeconds = 0;
    std::vector<StageClock::Stage> stages;
    int sockets = 0;
    std::uint64_t received = 0;
    bool failed = false;
    withTwoDevices(temp.path(), [&](Device& source, Device& member) {
        SourceLibrary library(source, member, temp.path() / "libraries-A" / "Bench", fileCount, thumbnail);
        int run = 0;
        for (auto _ : state) {
            StageClock clock(source.port());
            sync::InvitationClone invitation;
            invitation.targetFolder = temp.path() / "libraries-B" / fmt::format("Bench {}", ++run);
            invitation.source = member.accessorOf(source.store().hostID());
            invitation.sourceInstance = library.instance;
            invitation.instanceID = library.memberInstance;
            const auto start = Clock::now();
            const sync::ClonedLibraryInfo cloned =
                sync::cloneLibraryAfterInvitation(member.libraries(), invitation, clock.callback());
            clock.finish();
            cloneSeconds += secondsSince(start);
            if (cloned.sourceHead.isZero()) {
                state.SkipWithError("nothing was taken in");
                failed = true;
                break;
            }
            stages = clock.stages();
            sockets = clock.sockets();
            state.PauseTiming();
            member.libraries().forceUnloadLibrary(member.libraries().loadLibrary(cloned.path, false));
            state.ResumeTiming();
        }
        if (failed)
            return;

        // curl fetching files of the same total size from openssl s_server, in the same namespace.
        PlainCopy copy;
        copy.files = fileCount;
        for (const StageClock::Stage& stage : stages) {
            received += stage.bytes;
            if (stage.stage == SyncStage::metadata)
                copy.perFileBytes = stage.bytes / std::max<std::uint64_t>(1, stage.count);
            else
                copy.catalogBytes += stage.bytes;
        }
        // The copy is written to disk: a count gone wrong must not fill it.
        if (copy.catalogBytes + copy.perFileBytes * static_cast<std::uint64_t>(copy.files) > (std::uint64_t(1) << 32)) {
            state.SkipWithError("the received byte count is implausible");
            failed = true;
            return;
        }
        const fs::path plain = temp.path() / "plain";
        writePlainCopy(plain, copy, thumbnail);
        const TlsFiles certificate = bench::makeCertificate(temp.path(), "plain");
        bench::OpenSSLWebServer peer(plain, certificate);
        if (!peer.waitFor("catalog")) {
            state.SkipWithError("openssl s_server did not start");
            failed = true;
            return;
        }
        const fs::path list = writeCurlList(plain, copy, peer);
        constexpr int curlRuns = 2;
        // Seconds of a curl run, or a failure.
        const auto timed = [&](const std::function<bool()>& run) {
            const auto start = Clock::now();
            if (!run()) {
                state.SkipWithError("curl failed");
                failed = true;
            }
            return secondsSince(start) / curlRuns;
        };
        for (int attempt = 0; attempt < curlRuns && !failed; ++attempt) {
            curlSeconds += timed([&] { return bench::runCommand("curl -K '" + list.string() + "'"); });
            curlWholeSeconds += timed([&] { return peer.fetch("whole"); });
        }
    });
    if (failed)
        return;
    const double runs = static_cast<double>(state.iterations());
    for (const StageClock::Stage& stage : stages) {
        state.counters[stage.name + "_ms"] = stage.seconds * 1000;
        state.counters[stage.name + "_KiB"] = static_cast<double>(stage.bytes) / 1024;
        if (stage.stage == SyncStage::metadata) {
            state.counters["metadataFilesPerSecond"] = static_cast<double>(stage.count) / stage.seconds;
            // The stage beside curl fetching one file of the whole size.
            state.counters["metadataToCurlOneFile"] = stage.seconds / curlWholeSeconds;
        }
    }
    state.counters["cloneMs"] = cloneSeconds / runs * 1000;
    state.counters["curlMs"] = curlSeconds * 1000;
    state.counters["cloneToCurl"] = cloneSeconds / runs / curlSeconds;
    // Beside it: one file of the whole size on one connection.
    state.counters["curlOneFileMs"] = curlWholeSeconds * 1000;
    state.counters["receivedMiB"] = static_cast<double>(received) / (1 << 20);
    state.counters["clientSockets"] = sockets;
    state.counters["thumbnailBytes"] = static_cast<double>(thumbnail.size());
    state.counters["files"] = fileCount;
}
BENCHMARK(BM_CloneOverHttps)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the pull of one caption edit ----------------------------------------------------------------

void BM_PullOneCaptionEditOverHttps(benchmark::State& state)
{
    const int fileCount = static_cast<int>(state.range(0));
    const bench::ScratchFolder temp("sync-edit-https");
    const std::string thumbnail = thumbnailBlob(temp.path(), 16, 16);
    double receivedBytes = 0;
    double longestStallMs = 0;
    double longestApplyStallMs = 0;
    double longestHeadUpdateStallMs = 0;
    withTwoDevices(temp.path(), [&](Device& source, Device& member) {
        SourceLibrary library(source, member, temp.path() / "libraries-A" / "Bench", fileCount, {});
        const registry::PeerAPIGetter peer = member.accessorOf(source.store().hostID());
        // The catalog is cloned; what the metadata and previews stages would fetch is stored here
        // directly (a file without a preview here is asked for one on every pull).
        const sync::ClonedLibraryInfo cloned = sync::cloneLibrary(
            peer, library.instance, library.memberInstance, member.libraries(),
            temp.path() / "libraries-B" / "Bench", false,
            [](const SyncProgress& progress) { return progress.stage != SyncStage::metadata; }, {},
            // As the clone after an invitation sets it: every event is kept here.
            [](Node<InstanceNodeData> instance) { instance.syncLimitMode(SyncLimitMode::none); });
        if (cloned.sourceHead.isZero())
            throw std::runtime_error("The clone took nothing in");
        note("catalog cloned");
        const registry::PayloadRef target = member.libraries().loadLibrary(cloned.path, false);
        fillImageCache(*target, thumbnail, thumbnail);
        note("image cache filled");
        // One pull with nothing new, so that the measured ones start from a settled library.
        StageClock settling(source.port());
        sync::synchronizeFrom(target, peer, library.instance, false, settling.callback(), {}, {});
        settling.finish();
        for (const StageClock::Stage& stage : settling.stages())
            note(fmt::format("settling {}: {:.0f} ms, {} items, {} bytes received", stage.name, stage.seconds * 1000,
                             stage.count, stage.bytes));

        Library& nodes = library.payload->library();
        Node<EventNodeData> first;
        nodes.rootNode().events().get().forEach([&](Node<EventNodeData> event) {
            if (!first)
                first = event;
        });
        int edit = 0;
        for (auto _ : state) {
            state.PauseTiming();
            first.caption(Text(fmt::format("Edited {}", ++edit)));
            library.payload->createRevision();
            const RevisionID after = library.payload->revStorage()->head();
            ReceivedTotal received(source.port());
            const std::uint64_t bytesBefore = received.update();
            // Gaps of the loop, and when the catalog update ran.
            struct Gap {
                Clock::time_point begun;
                double ms;
            };
            std::vector<Gap> gaps;
            Clock::time_point applyBegun{}, applyEnded{};
            bool inApply = false;
            const SyncProgressCallback watchStages = [&](const SyncProgress& progress) {
                const bool apply = progress.stage == SyncStage::libraryStructure && applyEnded == Clock::time_point{};
                if (apply && !inApply)
                    applyBegun = Clock::now();
                if (!apply && inApply)
                    applyEnded = Clock::now();
                inApply = apply;
                return true;
            };
            std::optional<bench::StallStacks> stacks;
            bench::startStallStacksIfAsked(stacks);
            bench::StallWatch watch([&](Clock::time_point begun, double ms) {
                if (stacks)
                    stacks->turned();
                if (ms >= 1)
                    gaps.push_back(Gap{begun, ms});
            });
            state.ResumeTiming();
            // The catalog and HEAD are updated when this is called.
            Clock::time_point headUpdated{};
            const RevisionID taken = sync::synchronizeFrom(
                target, peer, library.instance, false, watchStages, {}, [&] { headUpdated = Clock::now(); });
            state.PauseTiming();
            watch.stop();
            stacks.reset(); // its report takes a while: after the watch
            if (taken != after)
                state.SkipWithError("the edit was not taken in");
            receivedBytes = static_cast<double>(received.update() - bytesBefore);
            if (applyEnded == Clock::time_point{})
                applyEnded = Clock::now();
            longestStallMs = std::max(longestStallMs, watch.longestMs());
            note(fmt::format("pull {}: longest stall {:.1f} ms", edit, watch.longestMs()));
            for (const Gap& gap : gaps) {
                const auto gapEnd = gap.begun + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double, std::milli>(gap.ms));
                if (gapEnd > applyBegun && gap.begun < applyEnded)
                    longestApplyStallMs = std::max(longestApplyStallMs, gap.ms);
                if (gapEnd > applyBegun && gap.begun < headUpdated)
                    longestHeadUpdateStallMs = std::max(longestHeadUpdateStallMs, gap.ms);
            }
            state.ResumeTiming();
        }
        member.libraries().forceUnloadLibrary(target);
    });
    state.counters["receivedBytes"] = receivedBytes;
    state.counters["longestStallMs"] = longestStallMs;
    // The catalog-update stage, and its head update alone (up to the library-synchronised call).
    state.counters["longestApplyStallMs"] = longestApplyStallMs;
    state.counters["longestHeadUpdateStallMs"] = longestHeadUpdateStallMs;
    state.counters["files"] = fileCount;
}
BENCHMARK(BM_PullOneCaptionEditOverHttps)
    ->Arg(100'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!bench::inBenchNamespaces())
        bench::restartInNamespaces(argv, {"-n"});
    if (!bench::bringUpLoopback())
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
