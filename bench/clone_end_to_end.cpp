// The clone of a 10,000-photo library between two real instances over a
// veth link, with tar over ssh and rsync beside it in the same run.
//
// The program runs itself again in fresh mount and network namespaces
// ("unshare -m -n") and makes a second network namespace joined to its own
// by a veth pair (10.77.0.1 here, 10.77.0.2 there); every process it starts
// runs in one of the two, never on the machine's interfaces. Needs root or
// CAP_SYS_ADMIN, and sshd, ssh, ssh-keygen, rsync, tar and curl.
//
// - The source: the test peer (quillo-peer with a libraries folder) here,
//   with a library made once from 10,000 small photos (360x240 JPEGs, 50 a
//   day, so they fill 200 dated shoe-box folders), each with its metadata
//   and its 256 px thumbnail in the image cache; the clones start once the
//   source has settled: its import's background work (a scan, the
//   organising that reads every photo once more, then a revision, each up to
//   10 s after the one before) is done when it has used under 2 % of a core
//   for 12 s running. QUILLO_CLONE_START_AFTER_MS starts the first run that
//   long after the library is made instead, so that its invitation is
//   accepted while the source organises (with 10,000 photos, about 8,500).
// - The member: a fresh test peer in the far namespace for each run, paired
//   through the pairing prompt, invited, and accepting at once. The clone
//   takes the catalog, the revisions, the metadata and the thumbnails; the
//   photos' own data stays on the source (it is fetched when opened).
// - Beside it: the member's libraries folder as the clone left it (the
//   cloned library with its caches and the global cache; the member ended
//   first, so nothing changes under the copy) sent from here to
//   the far namespace with "tar -S -cf - … | ssh … tar -xf -", and with
//   "rsync -a" over the same ssh (a throwaway sshd there, default cipher).
//
// Counters per run: inviteToStartMs, from the invitation sent to the
// member's clone start (after its accept has been answered, read from its
// control endpoint); cloneMs, from that start to the clone's library
// complete with its caches stored (the member reports the clone done and
// every cache column store's row journal is empty again after its delayed
// flush, seen from here, polled every 20 ms; both clocks are the machine's
// CLOCK_MONOTONIC); cloneDoneMs, to the member's own end of the clone;
// inviteToDoneMs, from the invitation sent to the clone reported done;
// tarSshMs, rsyncMs, cloneToTar, cloneToRsync; bytes (on disk) and
// apparentBytes of what tar and rsync sent; and the member's time per clone
// stage ("stage2_metadata_ms": the third stage entered, up to the next).
// Three runs (QUILLO_CLONE_RUNS) in one benchmark run: each counter is
// their median, with "_min" and "_max" beside it; each run is noted too.
//
// QUILLO_PEER_BINARY names the test peer (default: the one of this build);
// QUILLO_CLONE_PHOTOS sets the photo count (10,000).
// QUILLO_BENCH_PROFILE=1 records "perf record -g" (DWARF stacks) of the
// member during each clone into quillo-clone-member-N.perf.data in
// QUILLO_BENCH_PROFILE_DIR (default: the temporary directory), and of the
// source serving it into quillo-clone-source-N.perf.data, with the
// stages' CLOCK_MONOTONIC times beside it (…-N.stages, "perf report --time"
// takes them). The scratch folders lie under TMPDIR.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench/support/ChildProcess.h"
#include "bench/support/GrainyPicture.h"
#include "bench/support/NamespaceRestart.h"
#include "bench/support/PeerBinary.h"
#include "bench/support/ScratchFolder.h"
#include "bench/support/SshPeer.h"
#include "bench/support/VethNetwork.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// QUILLO_CLONE_PHOTOS sets another count, for a quick look.
int photoCount()
{
    const char* count = std::getenv("QUILLO_CLONE_PHOTOS");
    return count && *count ? std::stoi(count) : 10'000;
}
constexpr int photosPerDay = 50;
constexpr int sourceControlPort = 18301;
constexpr int memberControlPortBase = 18310;
constexpr const char* skipMark = "QUILLO_BENCH_SKIP";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void note(const std::string& step)
{
    static const auto start = Clock::now();
    fmt::print(stderr, "[{:7.1f} s] {}\n", secondsSince(start), step);
}

using bench::peerBinary;

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes on disk (allocated blocks) and apparent bytes of everything below a folder.
struct FolderSize {
    std::uint64_t onDisk = 0;
    std::uint64_t apparent = 0;
    std::uint64_t files = 0;
};

FolderSize sizeOf(const fs::path& folder)
{
    FolderSize size;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0)
            continue;
        size.onDisk += static_cast<std::uint64_t>(info.st_blocks) * 512;
        if (S_ISREG(info.st_mode)) {
            size.apparent += static_cast<std::uint64_t>(info.st_size);
            ++size.files;
        }
    }
    return size;
}

// Seconds of the steady clock (CLOCK_MONOTONIC), as the test peer reports its times.
double steadySeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Whether every column store of the library's caches has flushed: its row journal is empty.
bool cachesStored(const fs::path& library)
{
    std::error_code error;
    int journals = 0;
    for (const auto& store : fs::directory_iterator(library / ".cache", error)) {
        const auto size = fs::file_size(store.path() / "journal", error);
        if (error)
            continue;
        if (size != 0)
            return false;
        ++journals;
    }
    return journals > 0;
}

// ---- the instances ------------------------------------------------------------------------

// A test peer with a libraries folder, driven through its control endpoint
// with curl in the peer's own namespace.
class PeerInstance {
public:
    // prefix: the words that run a program in the peer's namespace (none for this one).
    PeerInstance(std::vector<std::string> prefix, const fs::path& folder, int controlPort, bool acceptInvitations)
        : m_prefix(std::move(prefix)), m_folder(folder), m_port(controlPort)
    {
        fs::create_directories(folder);
        std::vector<std::string> arguments = m_prefix;
        for (const std::string& word :
            {peerBinary(), std::string("--identity"), (folder / "identity").string(), std::string("--libraries"),
                libraries().string(), std::string("--control"), "127.0.0.1:" + std::to_string(controlPort)})
            arguments.push_back(word);
        if (acceptInvitations)
            arguments.emplace_back("--accept-invitations");
        m_process = bench::ChildProcess(arguments, log());
        for (int wait = 0; !answers("GET", "/self"); ++wait) {
            if (wait > 300 || !m_process.running())
                throw std::runtime_error("The test peer does not start: " + readAll(log()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    fs::path libraries() const { return m_folder / "libraries"; }
    fs::path log() const { return m_folder / "peer.log"; }
    pid_t pid() const { return m_process.pid(); }
    // Ends the peer (SIGTERM): its folders hold what it stored.
    void stop() { m_process.stop(); }

    // The reply of one control call; a discarded value when it failed.
    json call(const std::string& method, const std::string& path, const json& body = nullptr, int timeoutSeconds = 60)
    {
        std::string command;
        for (const std::string& word : m_prefix)
            command += bench::shellQuoted(word) + " ";
        command += fmt::format("curl -sS --max-time {} -X {}", timeoutSeconds, method);
        if (!body.is_null()) {
            const fs::path file = m_folder / fmt::format("control-{}.json", ++m_calls);
            std::ofstream(file) << body.dump();
            command += " -H 'Content-Type: application/json' --data-binary @" + bench::shellQuoted(file.string());
        }
        command += " " + bench::shellQuoted(fmt::format("http://127.0.0.1:{}{}", m_port, path)) + " 2>/dev/null";
        return json::parse(bench::shellOutput(command), nullptr, false);
    }
    bool answers(const std::string& method, const std::string& path)
    {
        const json reply = call(method, path, nullptr, 5);
        return !reply.is_discarded();
    }

    std::string id() { return call("GET", "/self").value("id", std::string()); }

    bool connectedTo(const std::string& device)
    {
        const json devices = call("GET", "/sync-devices");
        if (!devices.is_array())
            return false;
        for (const json& entry : devices)
            if (entry.value("id", std::string()) == device && entry.value("state", std::string()) == "connected")
                return true;
        return false;
    }

private:
    std::vector<std::string> m_prefix;
    fs::path m_folder;
    int m_port;
    bench::ChildProcess m_process;
    int m_calls = 0;
};

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout, int pollMs = 100)
{
    const auto until = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

// The owner asks to pair, the member accepts and shows the code, the owner enters it.
void pair(PeerInstance& owner, PeerInstance& member, const std::string& memberAddress)
{
    owner.call("POST", "/pair", {{"address", memberAddress}});
    std::string code;
    const bool shown = waitFor(
        [&] {
            const json prompt = member.call("GET", "/prompt");
            if (prompt.is_discarded())
                return false;
            if (prompt.contains("code") && prompt["code"].is_string() && !prompt["code"].get<std::string>().empty()) {
                code = prompt["code"];
                return true;
            }
            if (prompt.value("state", std::string()) == "pairingRequested")
                member.call("POST", "/accept", json::object());
            return false;
        },
        std::chrono::seconds(60));
    if (!shown)
        throw std::runtime_error("The member shows no pairing code: " + member.call("GET", "/prompt").dump());
    if (!waitFor([&] { return owner.call("GET", "/pair").value("state", std::string()) == "waitingForCode"; },
            std::chrono::seconds(60)))
        throw std::runtime_error("The owner does not wait for the code: " + owner.call("GET", "/pair").dump());
    owner.call("POST", "/code", {{"code", code}});
    if (!waitFor([&] { return owner.call("GET", "/pair").value("state", std::string()) == "paired"; },
            std::chrono::seconds(60)))
        throw std::runtime_error("Pairing failed: " + owner.call("GET", "/pair").dump());
}

// ---- the source side, made once -----------------------------------------------------------------

// Small photos of their own content each, 50 a day from 1 March 2020 by their modification time.
void writePhotos(const fs::path& folder)
{
    fs::create_directories(folder);
    constexpr std::time_t firstDay = 1'583'020'800; // 2020-03-01 00:00 UTC
    for (int n = 0, count = photoCount(); n < count; ++n) {
        const fs::path path = folder / fmt::format("IMG_{:05d}.JPG", n);
        bench::writeGrainyPicture(path, 360, 240, static_cast<std::uint32_t>(n) + 1, JPEGEncodeOptions{.quality = 85});
        const std::time_t when = firstDay + (n / photosPerDay) * 86'400 + 9 * 3600 + (n % photosPerDay) * 60;
        const timeval times[2] = {{when, 0}, {when, 0}};
        ::utimes(path.c_str(), times);
    }
}

// CPU seconds a process has used.
double cpuSecondsOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n == 14 || n == 15) // utime, stime
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waits until the process has used under 2 % of a core for quietSeconds running.
bool settled(pid_t pid, int quietSeconds, std::chrono::seconds timeout)
{
    const auto until = Clock::now() + timeout;
    int quiet = 0;
    double before = cpuSecondsOf(pid);
    while (quiet < quietSeconds) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double now = cpuSecondsOf(pid);
        quiet = now - before < 0.02 ? quiet + 1 : 0;
        before = now;
    }
    return true;
}

struct SourceSide {
    SourceSide()
        : scratch("clone-end-to-end"),
          ssh(network, scratch.path() / "ssh"),
          source({}, scratch.path() / "source", sourceControlPort, false)
    {
        note("writing the photos");
        writePhotos(scratch.path() / "photos");
        note("making the source library");
        const json created = source.call("POST", "/libraries",
            {{"name", "Bench"}, {"photos", (scratch.path() / "photos").string()}, {"thumbnails", true}}, 3600);
        if (created.is_discarded() || created.value("files", 0) != photoCount())
            throw std::runtime_error("The source library was not made: " + created.dump() + readAll(source.log()));
        instance = created["instance"];
        id = source.id();
        note(fmt::format("source library made: {} files", photoCount()));
        // The import goes on in the background (organising the shoe box, checksums): not during a clone,
        // unless asked. Each of its steps waits up to 10 s after the last: a shorter quiet spell is a pause.
        if (const char* after = std::getenv("QUILLO_CLONE_START_AFTER_MS"); after && *after) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(after)));
            note("source not settled, as asked");
        } else if (!settled(source.pid(), 12, std::chrono::seconds(900))) {
            throw std::runtime_error("The source does not settle after making its library");
        } else {
            note("source settled");
        }
    }

    bench::ScratchFolder scratch;
    bench::VethNetwork network;
    bench::SshPeer ssh;
    PeerInstance source;
    std::string instance;
    std::string id;
};

// Made on the first call; a failure is kept and thrown again, not retried.
SourceSide& sourceSide()
{
    static std::string failure;
    if (!failure.empty())
        throw std::runtime_error(failure);
    try {
        static SourceSide side;
        return side;
    } catch (const std::exception& error) {
        failure = error.what();
        throw;
    }
}

// ---- a profile of the member ------------------------------------------------------------------

fs::path profileFolder()
{
    if (const char* folder = std::getenv("QUILLO_BENCH_PROFILE_DIR"))
        return folder;
    return fs::temp_directory_path();
}

bool profileAsked()
{
    const char* asked = std::getenv("QUILLO_BENCH_PROFILE");
    return asked && std::string(asked) == "1";
}

// perf recording a process until this goes.
class Profile {
public:
    Profile(pid_t pid, const fs::path& file)
        : m_perf({"perf", "record", "-q", "-g", "--call-graph", "dwarf,16384", "-F", "499", "-k", "CLOCK_MONOTONIC",
                     "-p", std::to_string(pid), "-o", file.string()},
            file.string() + ".log")
    {
        std::this_thread::sleep_for(std::chrono::seconds(1)); // perf is attached
    }
    ~Profile() { m_perf.stop(SIGINT); }

private:
    bench::ChildProcess m_perf;
};

// ---- the benchmark ------------------------------------------------------------------------

// One clone to a fresh member, then tar and rsync of its result: the run's figures by counter name.
std::map<std::string, double> cloneOnce(SourceSide* side, int run)
{
    const fs::path base = side->scratch.path() / fmt::format("run-{}", run);
    std::map<std::string, double> figures;
    PeerInstance member(
        side->network.in(std::vector<std::string>{}), base / "member", memberControlPortBase + run, true);
    const std::string memberID = member.id();
    const int httpsPort = member.call("GET", "/self").value("httpsPort", 0);
    pair(side->source, member, fmt::format("{}:{}", bench::VethNetwork::farAddress, httpsPort));
    if (!waitFor([&] { return side->source.connectedTo(memberID) && member.connectedTo(side->id); },
            std::chrono::seconds(60)))
        throw std::runtime_error("The two instances do not connect");
    note(fmt::format("run {}: paired and connected", run));

    std::unique_ptr<Profile> profile;
    std::unique_ptr<Profile> sourceProfile;
    const fs::path profileFile = profileFolder() / fmt::format("quillo-clone-member-{}.perf.data", run);
    if (profileAsked()) {
        profile = std::make_unique<Profile>(member.pid(), profileFile);
        sourceProfile = std::make_unique<Profile>(
            side->source.pid(), profileFolder() / fmt::format("quillo-clone-source-{}.perf.data", run));
    }

    const auto invited = Clock::now();
    const double invitedAt = steadySeconds();
    const json invitation
        = side->source.call("POST", "/invite", {{"device", memberID}, {"instance", side->instance}, {"name", "Bench"}});
    if (invitation.is_discarded())
        throw std::runtime_error("The invitation was refused");
    json clone;
    const bool ended = waitFor(
        [&] {
            const json clones = member.call("GET", "/clones");
            if (!clones.is_array() || clones.empty())
                return false;
            clone = clones.back();
            return clone.value("state", std::string()) != "running";
        },
        std::chrono::seconds(600), 20);
    const double inviteToDone = secondsSince(invited);
    if (!ended || clone.value("state", std::string()) != "done")
        throw std::runtime_error(
            "The clone did not end well: " + clone.dump() + "\n" + side->source.call("GET", "/invite").dump());
    // The caches are written by their delayed flush, after the clone's end.
    const fs::path library = clone["result"]["path"].get<std::string>();
    if (!waitFor([&] { return cachesStored(library); }, std::chrono::seconds(120), 20))
        throw std::runtime_error("The clone's caches are not stored");
    const double storedAt = steadySeconds();
    profile.reset();
    sourceProfile.reset();
    const double startedAt = clone["startedAt"].get<double>();
    const double cloneSeconds = storedAt - startedAt;
    const double doneSeconds = clone["endedAt"].get<double>() - startedAt;

    // Time per stage, on the member's clock.
    const json& stages = clone["stages"];
    std::string stageLines;
    for (std::size_t n = 0; n < stages.size(); ++n) {
        const double begun = stages[n]["startedAt"].get<double>();
        const double next
            = n + 1 < stages.size() ? stages[n + 1]["startedAt"].get<double>() : clone["endedAt"].get<double>();
        const std::string name = stages[n]["stage"];
        figures[fmt::format("stage{}_{}_ms", n, name)] = (next - begun) * 1000;
        stageLines += fmt::format("stage{}_{} {:.6f} {:.6f}\n", n, name, begun, next);
    }
    if (profileAsked()) {
        std::ofstream(profileFolder() / fmt::format("quillo-clone-member-{}.stages", run)) << stageLines;
        note("member profile in " + profileFile.string());
    }

    // The clone's result sent over ssh, by tar and by rsync, once the member has ended
    // (it goes on with its first synchronisation meanwhile).
    member.stop();
    const fs::path result = member.libraries();
    const FolderSize size = sizeOf(result);
    const auto tarStart = Clock::now();
    if (!side->ssh.tarCopy(result, base / "tar-copy"))
        throw std::runtime_error("tar over ssh failed");
    const double tarSeconds = secondsSince(tarStart);
    const auto rsyncStart = Clock::now();
    if (!side->ssh.rsyncCopy(result, base / "rsync-copy"))
        throw std::runtime_error("rsync over ssh failed");
    const double rsyncSeconds = secondsSince(rsyncStart);
    const FolderSize copied = sizeOf(base / "tar-copy");
    if (copied.files != size.files)
        throw std::runtime_error(fmt::format("tar copied {} of {} files", copied.files, size.files));

    figures["inviteToStartMs"] = (startedAt - invitedAt) * 1000;
    figures["cloneMs"] = cloneSeconds * 1000;
    figures["cloneDoneMs"] = doneSeconds * 1000;
    figures["inviteToDoneMs"] = inviteToDone * 1000;
    figures["tarSshMs"] = tarSeconds * 1000;
    figures["rsyncMs"] = rsyncSeconds * 1000;
    figures["cloneToTar"] = cloneSeconds / tarSeconds;
    figures["cloneToRsync"] = cloneSeconds / rsyncSeconds;
    figures["bytes"] = static_cast<double>(size.onDisk);
    figures["apparentBytes"] = static_cast<double>(size.apparent);
    figures["resultFiles"] = static_cast<double>(size.files);
    note(fmt::format("run {}: invitation to clone start {:.0f} ms; clone {:.0f} ms with its caches stored ({:.0f} ms "
                     "to its end, invitation to end {:.0f} ms), tar over ssh {:.0f} ms, rsync {:.0f} ms, {:.1f} MB "
                     "on disk in {} files",
        run, (startedAt - invitedAt) * 1000, cloneSeconds * 1000, doneSeconds * 1000, inviteToDone * 1000,
        tarSeconds * 1000, rsyncSeconds * 1000, static_cast<double>(size.onDisk) / 1e6, size.files));
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return figures;
}

int runCount()
{
    const char* count = std::getenv("QUILLO_CLONE_RUNS");
    return count && *count ? std::max(1, std::stoi(count)) : 3;
}

// The runs in one benchmark run (a failed repetition among good ones would end the statistics):
// each counter is the median of the runs, with its minimum and maximum beside it.
void BM_CloneEndToEnd(benchmark::State& state)
{
    if (const char* reason = std::getenv(skipMark)) {
        state.SkipWithError(reason);
        return;
    }
    SourceSide* side = nullptr;
    try {
        side = &sourceSide();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) {
        std::map<std::string, std::vector<double>> runs;
        try {
            for (int run = 1; run <= runCount(); ++run)
                for (const auto& [name, value] : cloneOnce(side, run))
                    runs[name].push_back(value);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        for (auto& [name, values] : runs) {
            std::sort(values.begin(), values.end());
            state.counters[name] = values[values.size() / 2];
            state.counters[name + "_min"] = values.front();
            state.counters[name + "_max"] = values.back();
        }
        state.SetIterationTime(state.counters["cloneMs"] / 1000);
        state.counters["runs"] = static_cast<double>(runCount());
    }
}

BENCHMARK(BM_CloneEndToEnd)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Why the benchmark cannot run here; empty when it can.
std::string missingNeeds()
{
    if (std::system("unshare -m -n true >/dev/null 2>&1") != 0)
        return "cannot make namespaces (needs root or CAP_SYS_ADMIN)";
    for (const char* tool : {"/usr/sbin/sshd", "ssh", "ssh-keygen", "rsync", "tar", "curl", "nsenter", "ip"})
        if (std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) != 0)
            return fmt::format("{} is missing (openssh-server, openssh-client, rsync, curl, iproute2)", tool);
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    if (!bench::inBenchNamespaces() && !std::getenv(skipMark)) {
        if (const std::string missing = missingNeeds(); !missing.empty())
            ::setenv(skipMark, missing.c_str(), 1);
        else
            bench::restartInNamespaces(argv, {"-m", "-n"});
    }
    if (bench::inBenchNamespaces()) {
        if (!bench::bringUpLoopback())
            return 1;
        // sshd wants its privilege separation folder; a tmpfs over /run in this mount namespace holds it.
        if (!fs::exists("/run/sshd")
            && std::system("mount -t tmpfs -o mode=0755 tmpfs /run && mkdir -m 0755 /run/sshd") != 0)
            ::setenv(skipMark, "no folder for sshd's privilege separation (/run/sshd)", 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
