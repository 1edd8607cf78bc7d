// The server under hostile load: quillo-web on a temporary libraries folder
// and quillo-peer paired with it through the page's prompt, in mount and
// network namespaces of their own (the program runs itself again under
// "unshare -m -n"; needs root or CAP_SYS_ADMIN).
//
// - BM_PairedCall/loaded:N: the peer's "status" call over a fresh RPC
//   connection to the server's peer port, through the peer's control port.
// - BM_PageGet/loaded:N: GET "/" of the page on a fresh connection.
// - BM_PageSocket/loaded:N: a new page WebSocket, a command on it and the
//   ping behind it answered.
// - BM_FloodMemory: the server's resident memory before the paired-device
//   flood, at its peak during it and a minute after it ended.
//
// N=0 without load; N=1 while 300 idle connections are held to each
// listener, 100 connections send requests a byte a second to both and 4
// RPC connections of an unpaired certificate announce 250 MiB and send
// 64 MiB each; N=2, the paired-device flood: a second paired device opens
// 960 TLS connections kept alive after a GET "/get", an unpaired stranger
// 896 from 28 addresses, and 40 connections from the page's own address
// are kept alive after a GET "/"; N=3, 256 page WebSockets held from
// 127.0.0.2-.9 (each the server closes made again); N=4, 256 RPC
// connections of an unpaired certificate from 8 addresses, each holding the
// first byte of a 1,000-byte message (made again when the server ends it);
// N=5, 256 such TLS connections sending 1,450 pipelined GET "/get" and
// reading no answer (the namespace's TCP send buffers kept to 64 KiB for
// it, as in the test).
//
// - BM_PairedCallUnderInvitations, BM_PageGetUnderInvitations,
//   BM_PageSocketUnderInvitations /inviting:N: the same exchanges; N=0
//   unloaded, N=1 while a third paired device calls "/libraries/invite" 30
//   times a second with a 100 KB library name on a kept-alive connection.
//
// Counters: min/median/max of the single
// exchanges (ms), the server's peak resident memory (MiB, since the run or
// the flood began) and its open descriptors,
// read at the end of the run. The test peer is QUILLO_PEER_BINARY, else
// the one of this build (with tests).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/Figures.h"
#include "bench/support/NamespaceRestart.h"
#include "bench/support/PeerBinary.h"
#include "bench/support/ScratchFolder.h"
#include "librarybase/pairing/PairingStore.h"
#include "tests/app-web/server/InvitationFlood.h"
#include "tests/app-web/server/LoadFlood.h"
#include "tests/app-web/server/SocketFlood.h"

namespace {

using namespace quillo;
using namespace std::chrono_literals;

using bench::peerBinary;

// A port nothing listens on just now.
int freePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    return port;
}

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// quillo-web with its settings and home in the scratch folder (a private
// mount namespace binds them), its page on "bindHost" (reached at
// 127.0.0.1), and the paired test peer.
class LoadedServer {
public:
    explicit LoadedServer(const std::string& bindHost = "127.0.0.1", const char* folder = "server-load")
        : m_folder(folder), m_pagePort(freePort())
    {
        const auto work = m_folder.path();
        for (const char* folder : {"etc/quillo", "etc-work", "home", "public", "libraries"})
            std::filesystem::create_directories(work / folder);
        std::ofstream(work / "etc/quillo/quillo-web.settings")
            << "{\"global\": {\"librariesPath\": \"" << (work / "libraries").string() << "\", \"globalCachePath\": \""
            << (work / "cache").string() << "\", \"jitCachePath\": \"" << (work / "jitcache").string() << "\"}}\n";
        const auto quoted = [](const std::filesystem::path& path) {
            std::string text(1, '\'');
            text += path.string();
            text += '\'';
            return text;
        };
        const std::string script = "mount -t overlay overlay -o lowerdir=/etc,upperdir=" + quoted(work / "etc")
            + ",workdir=" + quoted(work / "etc-work") + " /etc && mount --bind " + quoted(work / "home")
            + " \"$HOME\" && exec " + quoted(QUILLO_WEB_BINARY) + " -p " + quoted(work / "public")
            + " -b " + bindHost + ":" + std::to_string(m_pagePort) + " >" + quoted(logPath()) + " 2>&1";
        const char* argv[] = {"unshare", "-m", "sh", "-c", script.c_str(), nullptr};
        if (::posix_spawnp(&m_pid, "unshare", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("Cannot start the server");
        const auto until = loadtest::Clock::now() + 60s;
        while ((m_peerPort = loadtest::portAfter(readAll(logPath()), "Sync server listening on 0.0.0.0:")) == 0
            || !loadtest::httpExchange(m_pagePort, "GET", "/", "", 2s)) {
            if (loadtest::Clock::now() > until)
                throw std::runtime_error("The server does not start: " + readAll(logPath()));
            std::this_thread::sleep_for(100ms);
        }
        m_peer = std::make_unique<loadtest::LoadTestPeer>(peerBinary(), work / "peer", freePort());
        if (std::string failure = loadtest::pairThroughThePage(*m_peer, m_pagePort, peerAddress()); !failure.empty())
            throw std::runtime_error("Pairing failed: " + failure);
        m_holding = std::make_unique<loadtest::LoadTestPeer>(peerBinary(), work / "holding", freePort());
        if (std::string failure = loadtest::pairThroughThePage(*m_holding, m_pagePort, peerAddress());
            !failure.empty())
            throw std::runtime_error("Pairing the second device failed: " + failure);
        m_stranger
            = std::make_unique<PairingStore>(work / "stranger", DeviceType::pc, DeviceFeatures{DeviceFeature::sync});
    }
    ~LoadedServer()
    {
        m_peer.reset();
        m_holding.reset();
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

    std::string peerAddress() const { return "127.0.0.1:" + std::to_string(m_peerPort); }
    int pagePort() const { return m_pagePort; }
    pid_t pid() const { return m_pid; }
    const loadtest::LoadTestPeer& peer() const { return *m_peer; }

    int peerPort() const { return m_peerPort; }
    const PairingStore& stranger() const { return *m_stranger; }

    // N=1 and N=2 of the header.
    loadtest::Flood::Plan plan(std::int64_t kind) const
    {
        loadtest::Flood::Plan plan;
        if (kind == 2) {
            plan.rpcPort = m_peerPort;
            plan.rpcConnections = 0;
            plan.certificate = m_stranger->tlsFiles().certificate;
            plan.key = m_stranger->tlsFiles().key;
            plan.strangerGets = 896;
            const auto identity = m_folder.path() / "holding" / "identity";
            plan.devices.push_back({identity / "cert.pem", identity / "key.pem", 960});
            return plan;
        }
        plan.idlePorts = {m_pagePort, m_peerPort};
        plan.slowPorts = {m_pagePort, m_peerPort};
        plan.rpcPort = m_peerPort;
        plan.certificate = m_stranger->tlsFiles().certificate;
        plan.key = m_stranger->tlsFiles().key;
        return plan;
    }

private:
    std::filesystem::path logPath() const { return m_folder.path() / "server.log"; }

    bench::ScratchFolder m_folder;
    int m_pagePort;
    int m_peerPort = 0;
    pid_t m_pid = -1;
    std::unique_ptr<loadtest::LoadTestPeer> m_peer;
    std::unique_ptr<loadtest::LoadTestPeer> m_holding;
    std::unique_ptr<PairingStore> m_stranger;
};

LoadedServer& server()
{
    static LoadedServer instance;
    return instance;
}

// A second server, its page on the IPv6 wildcard bind "[::]".
LoadedServer& wildcardServer()
{
    static LoadedServer instance("[::]", "server-load-wildcard");
    return instance;
}

LoadedServer* loadedOrSkip(benchmark::State& state, LoadedServer& (*made)() = server)
{
    try {
        return &made();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return nullptr;
    }
}

// The flood of a kind (see the header), under way from its start until its end.
class Load {
public:
    Load(const LoadedServer& loaded, std::int64_t kind)
    {
        if (kind <= 2) {
            m_flood = std::make_unique<loadtest::Flood>(loaded.plan(kind));
            m_flood->start();
            if (kind == 2) {
                m_pageFlood = std::make_unique<loadtest::KeptAlivePage>("127.0.0.1", loaded.pagePort(), 40);
                m_flood->waitForKeptAlive(120s);
            } else {
                std::this_thread::sleep_for(1s); // the strangers' messages under way
            }
            return;
        }
        std::vector<std::string> addresses;
        for (int i = 0; i < 8; ++i)
            addresses.push_back(kind == 3 ? "127.0.0." + std::to_string(2 + i) : loadtest::poolAddress(i));
        m_context.reset(loadtest::clientTlsContext(loaded.stranger().tlsFiles().certificate,
                                                   loaded.stranger().tlsFiles().key));
        if (kind == 3)
            m_held = std::make_unique<loadtest::HeldFlood>(
                loadtest::pageWebSockets(addresses, "127.0.0.1", loaded.pagePort()));
        else if (kind == 4)
            m_held = std::make_unique<loadtest::HeldFlood>(
                loadtest::strangerFirstBytes(addresses, m_context.get(), loaded.peerPort()));
        else if (m_buffers.set())
            m_held = std::make_unique<loadtest::HeldFlood>(
                loadtest::unreadPipelines(addresses, m_context.get(), loaded.peerPort(), 1450));
        if (!m_held)
            throw std::runtime_error("The flood cannot start");
        m_held->start();
        m_held->waitUntilOpened(120s);
        std::this_thread::sleep_for(2s); // under way
    }
    ~Load()
    {
        stop();
        std::this_thread::sleep_for(2s); // the server has closed the flood's connections before the next run
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    // Ends the flood's connections.
    void stop()
    {
        m_pageFlood.reset();
        if (m_flood)
            m_flood->stop();
        if (m_held)
            m_held->stop();
    }

private:
    loadtest::SmallSendBuffers m_buffers; // put back after the held flood's connections are gone
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> m_context{nullptr, SSL_CTX_free};
    std::unique_ptr<loadtest::Flood> m_flood;
    std::unique_ptr<loadtest::KeptAlivePage> m_pageFlood;
    std::unique_ptr<loadtest::HeldFlood> m_held;
};

// The three exchanges every load is measured with.
bool pairedCall(const LoadedServer& loaded)
{
    return loaded.peer().pairedCallAnswered(loaded.peerAddress(), 5s);
}

bool pageGet(const LoadedServer& loaded)
{
    auto answer = loadtest::httpExchange(loaded.pagePort(), "GET", "/", "", 5s);
    return answer && answer->starts_with("HTTP/1.1 200");
}

constexpr const char* subscribeCommand = R"({"command": "subscribe", "payload": "device-list"})";

bool pageSocket(const LoadedServer& loaded)
{
    loadtest::PageSocket page(loaded.pagePort());
    return page.open() && page.answersCommand(subscribeCommand, 5s);
}

using Exchange = bool (*)(const LoadedServer&);

// Times one exchange with the server an iteration ("pause" apart, so that
// they meet more of a flood) and adds the min/median/max counters.
void timeExchanges(benchmark::State& state, Exchange exchange, const LoadedServer& loaded,
                   std::chrono::milliseconds pause = 0ms)
{
    std::vector<double> milliseconds;
    for (auto _ : state) {
        if (pause > 0ms) {
            state.PauseTiming();
            std::this_thread::sleep_for(pause);
            state.ResumeTiming();
        }
        const auto start = loadtest::Clock::now();
        if (!exchange(loaded)) {
            state.SkipWithError("No answer within 5 s");
            break;
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(loadtest::Clock::now() - start).count());
    }
    if (milliseconds.empty())
        return;
    std::sort(milliseconds.begin(), milliseconds.end());
    state.counters["min_ms"] = milliseconds.front();
    state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
    state.counters["max_ms"] = milliseconds.back();
}

void measured(benchmark::State& state, Exchange exchange)
{
    LoadedServer* loaded = loadedOrSkip(state);
    if (!loaded)
        return;
    std::ofstream("/proc/" + std::to_string(loaded->pid()) + "/clear_refs") << "5"; // the peak of this run
    std::unique_ptr<Load> load;
    try {
        if (state.range(0) != 0)
            load = std::make_unique<Load>(*loaded, state.range(0));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    timeExchanges(state, exchange, *loaded);
    const loadtest::ProcessFigures figures = loadtest::figuresOf(loaded->pid());
    state.counters["peakRSS_MiB"] = double(figures.peakResidentBytes) / double(1 << 20);
    state.counters["descriptors"] = double(figures.openDescriptors);
}

// One paired-device flood per iteration; the memory figures in MiB.
void BM_FloodMemory(benchmark::State& state)
{
    LoadedServer* loaded = loadedOrSkip(state);
    if (!loaded)
        return;
    constexpr double MiB = 1 << 20;
    for (auto _ : state) {
        const double before = double(loadtest::figuresOf(loaded->pid()).residentBytes) / MiB;
        std::ofstream("/proc/" + std::to_string(loaded->pid()) + "/clear_refs") << "5"; // resets the peak
        auto load = std::make_unique<Load>(*loaded, 2);
        const double peak = double(loadtest::figuresOf(loaded->pid()).peakResidentBytes) / MiB;
        load->stop();
        std::this_thread::sleep_for(60s);
        state.counters["beforeRSS_MiB"] = before;
        state.counters["peakRSS_MiB"] = peak;
        state.counters["afterMinuteRSS_MiB"] = double(loadtest::figuresOf(loaded->pid()).residentBytes) / MiB;
    }
}
// Floods of the page's WebSockets, each measured apart:
// BM_SocketFloodPageGet, BM_SocketFloodPageSocket and BM_SocketFloodPairedCall
// with flood:K, K=0 without load; K=1, strangers open a page WebSocket
// every 0.2 s from the next of 64 addresses (127.0.1.1-64) in turn, each
// address holding one at most (its earlier one closed first); K=2, 9 tabs
// of the page from 127.0.0.5 and 12 from 127.0.0.6 that reconnect as the
// page's script does; K=3, a crowd of one /24 (127.0.2.1-241) opening 50
// sockets a second in turn, each address holding one at most. K=4 to 6 on
// a second server whose page listens on the IPv6 wildcard bind "[::]":
// K=4 without load; K=5, 9 and 12 tabs from two IPv6 /64s and strangers
// holding 7 sockets from each of 16 IPv6 /64s, opening one every 0.1 s in
// turn; K=6, the same from IPv4 addresses (127.0.0.5, 127.0.0.6 and
// 127.0.1.1-16). The exchanges come from 127.0.0.1, 50 ms apart, while the
// person's page, opened there before the flood, stays open. Counters: min/median/max
// of the exchanges (ms), the flood's sockets the server closed (K=1, 3, 5,
// 6), the tabs reloaded (K=2, 5, 6), whether the person's page still
// answered at the end (1 or 0), and the server's peak resident memory.
class SocketFloodLoad {
public:
    SocketFloodLoad(const LoadedServer& loaded, std::int64_t kind)
    {
        const int port = loaded.pagePort();
        if (kind == 1) {
            strangers(loadtest::addressesFrom("127.0.1.", 1, 64), port, 200ms, 13s); // every address holds a socket
        } else if (kind == 3) {
            strangers(loadtest::addressesFrom("127.0.2.", 1, 241), port, 20ms, 6s);
        } else if (kind == 2 || kind == 5 || kind == 6) {
            const bool ipv6 = kind == 5;
            const std::vector<std::string> from = ipv6 ? std::vector<std::string>{"fd00:77:5::5", "fd00:77:6::6"}
                                                       : std::vector<std::string>{"127.0.0.5", "127.0.0.6"};
            const std::string host = ipv6 ? "fd00:77::1" : "127.0.0.1";
            for (std::size_t i = 0; i < from.size(); ++i) {
                m_tabs.push_back(std::make_unique<loadtest::PageTabs>(from[i], host, port, i == 0 ? 9 : 12));
                m_tabs.back()->start();
            }
            if (kind == 2) {
                std::this_thread::sleep_for(3s);
                return;
            }
            const auto groups = ipv6 ? loadtest::ipv6GroupAddresses(16) : loadtest::addressesFrom("127.0.1.", 1, 16);
            std::vector<std::string> places;
            for (int place = 0; place < 7; ++place)
                places.insert(places.end(), groups.begin(), groups.end());
            strangers(places, port, 100ms, 12s, host);
        }
    }
    ~SocketFloodLoad()
    {
        stop();
        std::this_thread::sleep_for(2s); // the server has closed the flood's connections before the next run
    }
    SocketFloodLoad(const SocketFloodLoad&) = delete;
    SocketFloodLoad& operator=(const SocketFloodLoad&) = delete;

    void stop()
    {
        if (m_strangers)
            m_strangers->stop();
        for (auto& tabs : m_tabs)
            tabs->stop();
    }
    void report(benchmark::State& state) const
    {
        if (m_strangers)
            state.counters["closedByServer"] = double(m_strangers->closedByServer());
        std::size_t reloaded = 0;
        for (const auto& tabs : m_tabs)
            reloaded += tabs->reloaded();
        if (!m_tabs.empty())
            state.counters["tabsReloaded"] = double(reloaded);
    }

private:
    // Strangers' sockets from "places" in turn, under way for "settle".
    void strangers(const std::vector<std::string>& places, int port, std::chrono::milliseconds interval,
                   std::chrono::seconds settle, const std::string& host = "127.0.0.1")
    {
        m_strangers = std::make_unique<loadtest::RotatingPageSockets>(places, host, port, interval);
        m_strangers->start();
        std::this_thread::sleep_for(settle);
    }

    std::unique_ptr<loadtest::RotatingPageSockets> m_strangers;
    std::vector<std::unique_ptr<loadtest::PageTabs>> m_tabs;
};

void measuredInSocketFlood(benchmark::State& state, Exchange exchange)
{
    LoadedServer* loaded = loadedOrSkip(state, state.range(0) >= 4 ? wildcardServer : server);
    if (!loaded)
        return;
    std::ofstream("/proc/" + std::to_string(loaded->pid()) + "/clear_refs") << "5"; // the peak of this run
    loadtest::PageSocket person(loaded->pagePort());
    if (!person.answersCommand(subscribeCommand, 5s)) {
        state.SkipWithError("The person's page does not answer");
        return;
    }
    SocketFloodLoad load(*loaded, state.range(0));
    timeExchanges(state, exchange, *loaded, 50ms);
    state.counters["personsPageAnswered"] = person.answersPing(5s) ? 1 : 0;
    load.stop();
    load.report(state);
    state.counters["peakRSS_MiB"] = double(loadtest::figuresOf(loaded->pid()).peakResidentBytes) / double(1 << 20);
}

// A third device paired with the server that invites it over and over.
class InvitingPeer {
public:
    explicit InvitingPeer(LoadedServer& loaded) : m_folder("server-invites")
    {
        m_peer = std::make_unique<loadtest::LoadTestPeer>(peerBinary(), m_folder.path() / "inviting", freePort());
        if (std::string failure = loadtest::pairThroughThePage(*m_peer, loaded.pagePort(), loaded.peerAddress());
            !failure.empty())
            throw std::runtime_error("Pairing the inviting device failed: " + failure);
    }
    std::filesystem::path identity() const { return m_folder.path() / "inviting" / "identity"; }

private:
    bench::ScratchFolder m_folder;
    std::unique_ptr<loadtest::LoadTestPeer> m_peer;
};

InvitingPeer& invitingPeer()
{
    static InvitingPeer instance(server());
    return instance;
}

void measuredUnderInvitations(benchmark::State& state, Exchange exchange)
{
    LoadedServer* loaded = loadedOrSkip(state);
    if (!loaded)
        return;
    std::unique_ptr<loadtest::InvitingDevice> flood;
    try {
        if (state.range(0) != 0) {
            flood = std::make_unique<loadtest::InvitingDevice>(invitingPeer().identity(), loaded->peerPort(), 30, 300s,
                                                               "Flood" + std::string(100 * 1024, 'f'));
            if (!flood->usable())
                throw std::runtime_error("The inviting device's certificate does not load");
            flood->start();
            std::this_thread::sleep_for(2s); // under way
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    timeExchanges(state, exchange, *loaded);
    const loadtest::ProcessFigures figures = loadtest::figuresOf(loaded->pid());
    state.counters["descriptors"] = double(figures.openDescriptors);
    if (flood) {
        flood->stop();
        state.counters["invitations"] = double(flood->sent());
    }
}

// An exchange timed under a family of loads, one run per argument.
struct Timed {
    const char* name;
    void (*measure)(benchmark::State&, Exchange);
    Exchange exchange;
    const char* argName;
    std::vector<std::int64_t> args;
};

void registerTimed(const Timed& timed)
{
    auto* registered = benchmark::RegisterBenchmark(timed.name, [timed](benchmark::State& state) {
        timed.measure(state, timed.exchange);
    });
    registered->ArgName(timed.argName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
    for (const std::int64_t arg : timed.args)
        registered->Arg(arg);
}

void registerBenchmarks()
{
    for (const Timed& timed : {Timed{"BM_PairedCall", measured, pairedCall, "loaded", {0, 1, 2, 3, 4, 5}},
                               Timed{"BM_PageGet", measured, pageGet, "loaded", {0, 1, 2, 3, 4, 5}},
                               Timed{"BM_PageSocket", measured, pageSocket, "loaded", {0, 3, 4}}})
        registerTimed(timed);
    benchmark::RegisterBenchmark("BM_FloodMemory", BM_FloodMemory)
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->ComputeStatistics("min", bench::minimum)
        ->ComputeStatistics("max", bench::maximum);
    for (const Timed& timed :
         {Timed{"BM_SocketFloodPageGet", measuredInSocketFlood, pageGet, "flood", {0, 1, 2, 3, 4, 5, 6}},
          Timed{"BM_SocketFloodPageSocket", measuredInSocketFlood, pageSocket, "flood", {0, 1, 2, 3, 4, 5, 6}},
          Timed{"BM_SocketFloodPairedCall", measuredInSocketFlood, pairedCall, "flood", {0, 1, 2, 3, 4, 5, 6}},
          Timed{"BM_PairedCallUnderInvitations", measuredUnderInvitations, pairedCall, "inviting", {0, 1}},
          Timed{"BM_PageGetUnderInvitations", measuredUnderInvitations, pageGet, "inviting", {0, 1}},
          Timed{"BM_PageSocketUnderInvitations", measuredUnderInvitations, pageSocket, "inviting", {0, 1}}})
        registerTimed(timed);
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench::inBenchNamespaces())
        bench::restartInNamespaces(argv, {"-m", "-n"});
    if (!bench::bringUpLoopback() || !loadtest::makeFloodAddresses())
        return 1;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
