// The page in headless Chromium with a test peer on another network: the
// server and the browser share the network namespace CTest made for the
// test (QUILLO_BROWSER_NETNS), the peer runs in a second one joined to it by
// a veth pair (10.77.0.1 here, 10.77.0.2 there). The peer is driven through
// its control routes, reached with curl inside its namespace.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "librarystorage/revisions/HeadFile.h"
#include "tests/app-web/server/PhotoFolders.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/app-web/web/HeadlessBrowser.h"
#include "tests/app-web/web/LibraryFolderCatalog.h"
#include "tests/support/TestNetworkNamespace.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using nlohmann::json;
using test::Browser;
using test::readFile;
using test::ServerProcess;
using test::waitUntil;

constexpr const char* nearAddress = "10.77.0.1";
constexpr const char* farAddress = "10.77.0.2";
constexpr const char* peerControl = "127.0.0.1:18111";
// The ports the throttled download leaves from, to find its connection.
constexpr int downloadPortFirst = 47100;
constexpr int downloadPortLast = 47109;

std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, read);
        ::pclose(pipe);
    }
    return output;
}

// Starts a program with its output in a log file; -1 when it cannot start.
pid_t spawnLogged(const std::vector<std::string>& arguments, const fs::path& log)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends a process the test started and answers its exit status (-1 for a signal).
int stopProcess(pid_t& pid, int signal = SIGKILL)
{
    if (pid <= 0)
        return -1;
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process the test started, killed when the test leaves early.
struct StartedProcess {
    explicit StartedProcess(pid_t started) : pid(started) {}
    ~StartedProcess() { stopProcess(pid); }
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    pid_t pid;
};

// A second network namespace, held by a sleeping process, joined to the
// caller's by a veth pair; programs are run in it through nsenter.
class FarNetwork {
public:
    FarNetwork()
    {
        m_holder = spawnLogged({"unshare", "-n", "sleep", "infinity"}, "/dev/null");
        const auto netns = [](const std::string& pid) {
            std::error_code ignored;
            return fs::read_symlink("/proc/" + pid + "/ns/net", ignored).string();
        };
        m_ready = m_holder > 0
            && waitUntil(
                [&] {
                    const std::string far = netns(std::to_string(m_holder));
                    return !far.empty() && far != netns("self");
                },
                std::chrono::seconds(10));
        const std::string pid = std::to_string(m_holder);
        // As tests/app-web/peer/veth_pair.sh does; a pair left by an earlier test goes first.
        const std::vector<std::string> steps
            = {"ip link del qnear 2>/dev/null; ip link add qnear type veth peer name qfar netns " + pid,
                "ip addr add " + std::string(nearAddress) + "/24 dev qnear", "ip link set qnear up",
                "ip link set qnear multicast on", "ip route add default dev qnear 2>/dev/null || true",
                in("ip link set lo up"), in("ip link set lo multicast on"),
                in("ip addr add " + std::string(farAddress) + "/24 dev qfar"), in("ip link set qfar up"),
                in("ip link set qfar multicast on"), in("ip route add default dev qfar")};
        m_ready = m_ready && run(steps);
    }
    ~FarNetwork() { stopProcess(m_holder); } // the veth pair goes with the namespace
    FarNetwork(const FarNetwork&) = delete;
    FarNetwork& operator=(const FarNetwork&) = delete;

    bool ready() const { return m_ready; }
    // Breaks and mends the link, both ends, as veth_pair.sh does.
    bool linkDown() const { return run({"ip link set qnear down", in("ip link set qfar down")}); }
    bool linkUp() const
    {
        return run({"ip link set qnear up", in("ip link set qfar up"),
            "ip route replace default dev qnear 2>/dev/null || true", in("ip route replace default dev qfar")});
    }
    // Sends from the far side at 8 KB/s, queueing rather than dropping, or at full speed again.
    bool slowFarSide(bool slow) const
    {
        return run({in(slow ? "tc qdisc replace dev qfar root tbf rate 64kbit burst 1600 latency 30s"
                            : "tc qdisc del dev qfar root")});
    }
    // A shell command run in the far namespace.
    std::string in(const std::string& command) const
    {
        return "nsenter -t " + std::to_string(m_holder) + " -n " + command;
    }
    std::vector<std::string> in(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"nsenter", "-t", std::to_string(m_holder), "-n"});
        return arguments;
    }

private:
    static bool run(const std::vector<std::string>& steps)
    {
        return std::all_of(
            steps.begin(), steps.end(), [](const std::string& step) { return std::system(step.c_str()) == 0; });
    }

    pid_t m_holder = -1;
    bool m_ready = false;
};

// A grey 8x8 baseline JPEG whose comment makes its bytes its own; "tail"
// bytes after its end make it as large as a camera's photo.
void writeJpeg(const fs::path& file, const std::string& comment, std::size_t tail = 0)
{
    std::string bytes = "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"s;
    const std::size_t length = comment.size() + 2;
    bytes += "\xff\xfe"s + char(length >> 8) + char(length & 0xff) + comment;
    bytes += "\xff\xdb\x00\x43\x00"s + std::string(64, '\x01');
    bytes += "\xff\xc0\x00\x0b\x08\x00\x08\x00\x08\x01\x01\x11\x00"s;
    // One code each: DC category 0, AC end of block.
    bytes += "\xff\xc4\x00\x14\x00\x01"s + std::string(16, '\0');
    bytes += "\xff\xc4\x00\x14\x10\x01"s + std::string(16, '\0');
    bytes += "\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x3f\xff\xd9"s;
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    for (std::size_t i = 0; i < tail; ++i)
        out.put(static_cast<char>(i * 7 % 251));
}

// The test peer with a libraries folder, in the far namespace; "name"
// tells its files and "control" its control address from another's.
class PeerProcess {
public:
    PeerProcess(const FarNetwork& network, const fs::path& work, std::string name = "peer",
        std::string control = peerControl)
        : m_network(network),
          m_work(work),
          m_name(std::move(name)),
          m_control(std::move(control)),
          m_process(spawnLogged(network.in({binary(), "--identity", identity().string(), "--libraries",
                                    (work / (m_name + "-libraries")).string(), "--control", m_control}),
              log()))
    {}

    // Named by CTest's command.
    static std::string binary()
    {
        const char* binary = std::getenv("QUILLO_PEER_BINARY");
        return binary ? binary : "quillo-peer";
    }
    fs::path log() const { return m_work / (m_name + ".log"); }
    fs::path identity() const { return m_work / (m_name + "-identity"); }
    int terminate() { return stopProcess(m_process.pid, SIGTERM); }

    // One control call; a discarded value when it failed.
    json control(const std::string& method, const std::string& path, const json& body = nullptr)
    {
        std::string command = "curl -sS --max-time 60 -X " + method;
        if (!body.is_null()) {
            const fs::path file = m_work / (m_name + "-control-" + std::to_string(++m_calls) + ".json");
            std::ofstream(file) << body.dump();
            command += " -H 'Content-Type: application/json' -d @'" + file.string() + "'";
        }
        command += " 'http://" + m_control + path + "' 2>/dev/null";
        return json::parse(commandOutput(m_network.in(command)), nullptr, false);
    }

private:
    const FarNetwork& m_network;
    fs::path m_work;
    std::string m_name;
    std::string m_control;
    StartedProcess m_process;
    int m_calls = 0;
};

// "[1,2,...]" of a hex text, percent-encoded, as the peer API reads byte strings in a query.
std::string hashQuery(const std::string& hex)
{
    std::string list = "%5B";
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        list += (i ? "%2C" : "") + std::to_string(std::stoi(hex.substr(i, 2), nullptr, 16));
    return list + "%5D";
}

// Whether a process still holds a TCP connection to the far side from one of the download's ports.
bool downloadConnectionHeld()
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // 10.77.0.2 in the table's byte order.
        if (remote.size() != 13 || remote.substr(0, 8) != "02004D0A")
            continue;
        const int port = std::stoi(remote.substr(9), nullptr, 16);
        if (port >= downloadPortFirst && port <= downloadPortLast && inode != "0")
            return true;
    }
    return false;
}

// The SHA-512/224 of every photo below a folder, as catalogs write checksums: checksum, path.
std::multimap<std::string, fs::path> photosBelow(const fs::path& folder)
{
    std::multimap<std::string, fs::path> photos;
    std::istringstream lines(commandOutput(
        "find '" + folder.string() + "' -type f -name '*.JPG' -exec openssl dgst -sha512-224 -r {} + 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t separator = line.find(" *"); separator != std::string::npos)
            photos.emplace(line.substr(0, separator), line.substr(separator + 2));
    return photos;
}

// The checksums of every file below the folder, photos and sidecars alike.
std::set<std::string> checksumsBelow(const fs::path& folder)
{
    std::set<std::string> held;
    std::istringstream lines(commandOutput(
        "find '" + folder.string() + "' -type f -exec openssl dgst -sha512-224 -r {} + 2>/dev/null"));
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t separator = line.find(" *"); separator != std::string::npos)
            held.insert(line.substr(0, separator));
    return held;
}

// Whether a revision file of the library holds the checksum: revision files
// are BSON, which keeps a checksum's 28 bytes as they are.
bool revisionsHold(const fs::path& library, const std::string& checksum)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < checksum.size(); i += 2)
        bytes += static_cast<char>(std::stoi(checksum.substr(i, 2), nullptr, 16));
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(library / ".revs", error))
        if (readFile(entry.path()).find(bytes) != std::string::npos)
            return true;
    return false;
}

// The revision a HEAD file names, upper-case; empty while there is none or it cannot be read.
std::string headFileOf(const fs::path& library)
{
    try {
        std::string text = readHeadText(library / ".revs").value_or("");
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

class BrowserPeer : public test::ServerProcessFixture {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_BROWSER_NETNS"))
            GTEST_SKIP() << "runs as the CTest test WebPageWithPeer, in network namespaces of its own";
        if (!fs::exists(test::chromium) || !fs::exists(test::chromedriver))
            GTEST_SKIP() << "chromium and chromium-driver are not installed (scripts/install-deps.sh)";
        // It changes links and socket buffer sizes: never in the machine's own namespace.
        if (!test::inTestNetworkNamespace())
            GTEST_SKIP() << "not in a network namespace of its own";
        ServerProcessFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
        fs::copy(QUILLO_APPWEB_PUBLIC_DIR, work() / "public", fs::copy_options::recursive);
        fs::create_directories(work() / "photos");
        for (int n = 1; n <= 3; ++n)
            writeJpeg(
                work() / "photos" / ("IMG_000" + std::to_string(n) + ".JPG"), "photo number " + std::to_string(n));
        writeJpeg(work() / "photos" / "IMG_0004.JPG", "a large photo", largePhotoBytes);
        far = std::make_unique<FarNetwork>();
        ASSERT_TRUE(far->ready()) << "no second network namespace";
    }

    std::string logs() { return readFile(log()) + "\n== peer\n" + readFile(work() / "peer.log"); }

    // The text of the page's pairing component.
    std::string prompt(Browser& browser)
    {
        return browser.script("return document.querySelector('.component-pairing-request').innerText;")
            .get<std::string>();
    }
    // The page's rows of a table component, as lists of cell texts.
    json rows(Browser& browser, const std::string& component)
    {
        return browser.script("return Array.from(document.querySelectorAll('tbody.component-" + component
            + " tr')).map(r => Array.from(r.cells).map(c => c.textContent));");
    }
    bool hasRow(Browser& browser, const std::string& component, const json& cells)
    {
        const json found = rows(browser, component);
        return std::find(found.begin(), found.end(), cells) != found.end();
    }

    // Starts the server, the peer and the browser; the peer pairs with the
    // server through the page and invites it to a library of the photos;
    // the page accepts and the server clones it. `beforeInvitation` runs
    // once the peer's library is made.
    // `whileInvitationShown` runs while the invitation waits for its Accept.
    void pairAndClone(const std::function<void()>& beforeInvitation = {},
        const std::function<void()>& whileInvitationShown = {})
    {
        serverProcess = std::make_unique<ServerProcess>(work(), log(), ServerProcess::Network::caller);
        headless = std::make_unique<Browser>(work() / "chromedriver.log");
        ASSERT_NO_FATAL_FAILURE(headless->start()) << readFile(work() / "chromedriver.log");
        ServerProcess& server = *serverProcess;
        Browser& browser = *headless;
        ASSERT_TRUE(server.waitForLog("Web interface: http://")) << logs();

        // The page is open and subscribed before the peer starts: the server
        // sends nothing on subscription, so a device found between the page's
        // rendering and its subscription would show only after a reload.
        browser.beforeEveryPage("window.WebSocket = class extends WebSocket {"
                                "  constructor(...given) {"
                                "    super(...given);"
                                "    this.addEventListener('open', () => { window.liveSocketOpen = true; });"
                                "  }"
                                "};");
        const std::string page = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
        browser.open(page);
        ASSERT_TRUE(waitUntil(
            [&] { return browser.script("return window.liveSocketOpen === true;") == true; }, std::chrono::seconds(30)))
            << "the page's WebSocket did not open\n" << logs();
        peerProcess = std::make_unique<PeerProcess>(*far, work());
        PeerProcess& peer = *peerProcess;
        std::string port;
        ASSERT_TRUE(waitUntil(
            [&] {
                static const std::regex listening("Sync server listening on 0\\.0\\.0\\.0:([0-9]+)");
                const std::string text = server.log();
                std::smatch found;
                if (!std::regex_search(text, found, listening))
                    return false;
                port = found[1].str();
                return true;
            },
            std::chrono::seconds(30)))
            << logs();
        syncAddress = std::string(nearAddress) + ":" + port;
        json self;
        ASSERT_TRUE(waitUntil(
            [&] {
                self = peer.control("GET", "/self");
                return self.is_object() && self.value("httpsPort", 0) > 0;
            },
            std::chrono::seconds(30)))
            << logs();
        peerName = self["name"].get<std::string>();

        // Found by discovery and shown without a reload.
        const auto peerShown = [&] { return rows(browser, "device-list").dump().find(peerName) != std::string::npos; };
        if (!waitUntil(peerShown, std::chrono::seconds(30))) {
            // Whether the server knows the peer and only the page missed it.
            browser.open(page);
            ADD_FAILURE() << "the page does not show the peer; after a reload it "
                          << (peerShown() ? "does" : "does not either") << "\n"
                          << logs();
        }

        peer.control("POST", "/pair", {{"address", syncAddress}});
        ASSERT_TRUE(waitUntil(
            [&] { return prompt(browser).find("is requesting") != std::string::npos; }, std::chrono::seconds(30)))
            << prompt(browser) << "\n"
            << logs();
        EXPECT_NE(prompt(browser).find(peerName), std::string::npos) << prompt(browser);
        browser.click(".event-accept-pairing-request");
        std::string code;
        ASSERT_TRUE(waitUntil(
            [&] {
                static const std::regex shown("code on the device: ([A-Za-z0-9]+)");
                std::smatch found;
                const std::string text = prompt(browser);
                if (!std::regex_search(text, found, shown))
                    return false;
                code = found[1].str();
                return true;
            },
            std::chrono::seconds(30)))
            << prompt(browser) << "\n"
            << logs();
        ASSERT_TRUE(waitUntil([&] { return peer.control("GET", "/pair").value("state", "") == "waitingForCode"; },
            std::chrono::seconds(30)))
            << logs();
        peer.control("POST", "/code", {{"code", code}});
        ASSERT_TRUE(waitUntil(
            [&] { return peer.control("GET", "/pair").value("state", "") == "paired"; }, std::chrono::seconds(30)))
            << peer.control("GET", "/pair").dump() << "\n"
            << logs();
        EXPECT_TRUE(waitUntil([&] { return prompt(browser).empty(); }, std::chrono::seconds(30))) << prompt(browser);
        EXPECT_TRUE(waitUntil(
            [&] {
                return hasRow(browser, "device-list", {peerName, "connected"});
            },
            std::chrono::seconds(30)))
            << rows(browser, "device-list").dump() << "\n"
            << logs();

        const json paired = peer.control("GET", "/paired");
        ASSERT_TRUE(paired.is_array() && paired.size() == 1) << paired.dump();
        const std::string serverID = paired[0]["id"].get<std::string>();
        ASSERT_TRUE(waitUntil(
            [&] {
                const json devices = peer.control("GET", "/sync-devices");
                return devices.is_array() && devices.dump().find(serverID) != std::string::npos
                    && devices.dump().find("\"connected\"") != std::string::npos;
            },
            std::chrono::seconds(30)))
            << peer.control("GET", "/sync-devices").dump() << "\n"
            << logs();

        const json created
            = peer.control("POST", "/libraries", {{"name", "Holiday"}, {"photos", (work() / "photos").string()}});
        const auto photos = std::distance(fs::directory_iterator(work() / "photos"), fs::directory_iterator());
        ASSERT_EQ(created.value("files", 0), photos) << created.dump() << "\n" << logs();
        peerInstance = created["instance"].get<std::string>();
        if (beforeInvitation) {
            ASSERT_NO_FATAL_FAILURE(beforeInvitation());
        }

        // Every rendering of the activity list, kept by the page from here on.
        browser.script("window.activitiesSeen = [];"
                       "new MutationObserver(() => window.activitiesSeen.push("
                       "  document.querySelector('.component-activity-list').innerText))"
                       ".observe(document.querySelector('.component-activity-list'),"
                       "  {childList: true, subtree: true, characterData: true});");
        // Sent again while the server does not list the peer as connected yet.
        ASSERT_TRUE(waitUntil(
            [&] {
                peer.control(
                    "POST", "/invite", {{"device", serverID}, {"instance", peerInstance}, {"name", "Holiday"}});
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return peer.control("GET", "/invite").value("state", "") == "running";
            },
            std::chrono::seconds(30)))
            << peer.control("GET", "/invite").dump() << "\n"
            << logs();
        ASSERT_TRUE(waitUntil(
            [&] { return prompt(browser).find("Accept Invitation") != std::string::npos; }, std::chrono::seconds(30)))
            << prompt(browser) << "\n"
            << logs();
        EXPECT_NE(prompt(browser).find("Holiday"), std::string::npos) << prompt(browser);
        if (whileInvitationShown) {
            ASSERT_NO_FATAL_FAILURE(whileInvitationShown());
        }
        // The peer answers slowly while the server's clone begins, so that the
        // clone lasts until the page has shown it: a short one can begin and
        // end between two renderings of the activity list.
        const auto seenActivities = [&] { return browser.script("return window.activitiesSeen;").dump(); };
        ASSERT_TRUE(far->slowFarSide(true)) << "the far side's sending cannot be slowed";
        browser.click(".event-accept-pairing-request");
        const bool cloneShown
            = waitUntil([&] { return seenActivities().find("Holiday") != std::string::npos; }, std::chrono::seconds(60));
        ASSERT_TRUE(far->slowFarSide(false));
        EXPECT_TRUE(cloneShown) << seenActivities() << "\n" << logs();
        EXPECT_TRUE(waitUntil([&] { return prompt(browser).find("Accept Invitation") == std::string::npos; },
            std::chrono::seconds(30)))
            << prompt(browser);
        ASSERT_TRUE(waitUntil(
            [&] {
                const json found = rows(browser, "library-list");
                return found.size() == 1 && found[0][0] == "Holiday";
            },
            std::chrono::seconds(60)))
            << rows(browser, "library-list").dump() << "\n"
            << logs();

        // The server's instance of the clone, as the peer's library lists it.
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const json& library : peer.control("GET", "/libraries"))
                    for (const json& instance : library.value("instances", json::array()))
                        if (instance.value("host", "") == serverID)
                            serverInstance = instance.value("id", "");
                return !serverInstance.empty();
            },
            std::chrono::seconds(30)))
            << peer.control("GET", "/libraries").dump();
    }

    static constexpr std::size_t largePhotoBytes = 24 << 20;
    std::unique_ptr<FarNetwork> far;
    std::unique_ptr<ServerProcess> serverProcess;
    std::unique_ptr<PeerProcess> peerProcess;
    std::unique_ptr<Browser> headless;
    std::string peerName; // as the peer announces itself
    std::string syncAddress; // the server's peer API, as the peer reaches it
    std::string peerInstance; // the peer's instance of its library
    std::string serverInstance; // the server's instance of its clone
};

TEST_F(BrowserPeer, PairsAndClonesThroughThePage)
{
    ASSERT_NO_FATAL_FAILURE(pairAndClone());
    ServerProcess& server = *serverProcess;
    PeerProcess& peer = *peerProcess;
    // The clone holds the library's records in a folder of its own.
    EXPECT_TRUE(fs::exists(libraries() / "Holiday")) << logs();

    EXPECT_EQ(peer.terminate(), 0) << logs();
    EXPECT_EQ(server.terminate(), 0) << logs();
    EXPECT_EQ(test::errorLines(server.log()), "") << logs();
    EXPECT_EQ(test::errorLines(readFile(peer.log())), "") << logs();
}

// While the paired peer's invitation waits on the page, a stranger asks to
// pair: the invitation stays shown and answerable, and its Accept clones the
// library. The stranger's question comes next, with its key beside its
// name; declined there, the stranger asking again at once is held off.
TEST_F(BrowserPeer, AStrangerCannotDismissAPendingInvitation)
{
    std::unique_ptr<PeerProcess> stranger;
    ASSERT_NO_FATAL_FAILURE(pairAndClone({}, [&] {
        Browser& browser = *headless;
        stranger = std::make_unique<PeerProcess>(*far, work(), "stranger", "127.0.0.1:18112");
        ASSERT_TRUE(
            waitUntil([&] { return stranger->control("GET", "/pair").is_object(); }, std::chrono::seconds(30)))
            << logs();
        stranger->control("POST", "/pair", {{"address", syncAddress}});
        ASSERT_TRUE(waitUntil(
            [&] { return prompt(browser).find("1 more question waits") != std::string::npos; },
            std::chrono::seconds(30)))
            << prompt(browser) << "\n"
            << logs();
        EXPECT_NE(prompt(browser).find("Accept Invitation"), std::string::npos) << prompt(browser);
        EXPECT_NE(prompt(browser).find("Holiday"), std::string::npos) << prompt(browser);
    }));
    EXPECT_TRUE(fs::exists(libraries() / "Holiday")) << logs();

    Browser& browser = *headless;
    ASSERT_TRUE(waitUntil(
        [&] { return prompt(browser).find("is requesting") != std::string::npos; }, std::chrono::seconds(30)))
        << prompt(browser) << "\n"
        << logs();
    EXPECT_NE(prompt(browser).find("(key "), std::string::npos) << prompt(browser);
    browser.click(".event-decline-pairing-request");
    const auto strangerFailed = [&] { return stranger->control("GET", "/pair").value("state", "") == "failed"; };
    ASSERT_TRUE(waitUntil(strangerFailed, std::chrono::seconds(30))) << logs();
    EXPECT_NE(stranger->control("GET", "/pair").value("error", "").find("declined"), std::string::npos)
        << stranger->control("GET", "/pair").dump();
    EXPECT_TRUE(waitUntil([&] { return prompt(browser).empty(); }, std::chrono::seconds(30))) << prompt(browser);

    stranger->control("POST", "/pair", {{"address", syncAddress}});
    ASSERT_TRUE(waitUntil(strangerFailed, std::chrono::seconds(30))) << logs();
    EXPECT_NE(stranger->control("GET", "/pair").value("error", "").find("Too many pairing requests"), std::string::npos)
        << stranger->control("GET", "/pair").dump();
    EXPECT_TRUE(prompt(browser).empty()) << prompt(browser);

    EXPECT_EQ(stranger->terminate(), 0) << logs();
    EXPECT_EQ(peerProcess->terminate(), 0) << logs();
    EXPECT_EQ(serverProcess->terminate(), 0) << logs();
    EXPECT_EQ(test::errorLines(serverProcess->log()), "") << logs();
}

// The server, paired and invited through the page, as the second device of
// the peer's library. A keyword made on the peer reaches the server; with
// the link down the peer adds a keyword, deletes a file and renames the
// event while a photo is copied into the server's folder of that event; once
// the link is up both catalogs hold every edit and both HEAD files name the
// same revision, the deleted file lies in the server's "remotely-deleted"
// folder and the server's event folder carries the new name. The server's
// side is read from its library folder. Keywords are checked to arrive, not
// to last: the receiving side's keyword refresh rebuilds them from its own
// metadata cache, where the peer's keyword is not.
TEST_F(BrowserPeer, EditsMadeApartMeetOnBothDevices)
{
    for (int n = 5; n <= 6; ++n)
        writeJpeg(
            work() / "photos" / ("IMG_000" + std::to_string(n) + ".JPG"), "photo number " + std::to_string(n));
    std::map<std::string, std::string> checksum; // file name: its checksum, from the peer's catalog
    std::string event;
    fs::path oldEventPath;
    ASSERT_NO_FATAL_FAILURE(pairAndClone([&] {
        const json catalog = peerProcess->control("GET", "/catalog?instance=" + peerInstance);
        for (const json& file : catalog.value("files", json::array()))
            checksum[fs::path(file.value("path", "")).filename().string()] = file.value("checksum", "");
        const json made = peerProcess->control("POST", "/event",
            {{"instance", peerInstance}, {"name", "Harbour"},
                {"checksums", {checksum["IMG_0001.JPG"], checksum["IMG_0002.JPG"]}}});
        event = made.value("event", "");
        oldEventPath = made.value("path", "");
        ASSERT_FALSE(event.empty()) << made.dump() << "\n" << catalog.dump();
    }));
    ServerProcess& server = *serverProcess;
    PeerProcess& peer = *peerProcess;
    Browser& browser = *headless;
    const fs::path library = libraries() / "Holiday";
    const fs::path peerLibrary = work() / "peer-libraries" / "Holiday";
    const auto serverCatalog = [&](const std::function<bool(const test::LibraryFolderCatalog&)>& check) {
        const std::optional<test::LibraryFolderCatalog> catalog = test::readLibraryFolderCatalog(library);
        return catalog && check(*catalog);
    };
    const auto peerCatalog = [&] { return peer.control("GET", "/catalog?instance=" + peerInstance); };
    // Waits until the server's catalog gives the photo the keyword.
    const auto serverTagsWithin60s = [&](const std::string& keyword, const std::string& photo) {
        return waitUntil(
            [&] {
                return serverCatalog([&](const test::LibraryFolderCatalog& catalog) {
                    return catalog.tagged(keyword, checksum[photo]);
                });
            },
            std::chrono::seconds(60));
    };

    // The server's fetcher fills the clone, the event's photos in the event's folder.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto photos = photosBelow(library);
            return std::all_of(checksum.begin(), checksum.end(),
                [&](const auto& file) { return photos.count(file.second) == 1; });
        },
        std::chrono::seconds(60)))
        << logs();
    fs::path serverEvent;
    ASSERT_TRUE(waitUntil(
        [&] {
            return serverCatalog([&](const test::LibraryFolderCatalog& catalog) {
                const auto found = catalog.eventFolders.find("Harbour");
                serverEvent = found != catalog.eventFolders.end() ? found->second : fs::path();
                return !serverEvent.empty() && photosBelow(serverEvent).size() == 2;
            });
        },
        std::chrono::seconds(30)))
        << serverEvent << "\n" << test::catalogText(library);
    EXPECT_EQ(serverEvent.lexically_relative(library), oldEventPath);

    // A keyword made on the peer reaches the server by the scheduler alone.
    peer.control("POST", "/keyword",
        {{"instance", peerInstance}, {"checksum", checksum["IMG_0003.JPG"]}, {"keyword", "Beach"}});
    EXPECT_TRUE(serverTagsWithin60s("Beach", "IMG_0003.JPG")) << test::catalogText(library) << logs();

    // Apart: the peer adds a keyword, deletes a file and renames the event; a
    // photo is copied into the server's folder of the event.
    ASSERT_TRUE(far->linkDown());
    peer.control("POST", "/keyword",
        {{"instance", peerInstance}, {"checksum", checksum["IMG_0005.JPG"]}, {"keyword", "Sunrise"}});
    peer.control("POST", "/delete", {{"instance", peerInstance}, {"checksum", checksum["IMG_0006.JPG"]}});
    const json renamed
        = peer.control("POST", "/rename-event", {{"instance", peerInstance}, {"event", event}, {"name", "Harbour at dusk"}});
    const fs::path newEventPath = renamed.value("path", "");
    ASSERT_TRUE(newEventPath.filename().string().ends_with(" Harbour at dusk")) << renamed.dump();
    writeJpeg(work() / "copied.JPG", "copied on the server");
    fs::copy_file(work() / "copied.JPG", serverEvent / "copied.JPG");
    const std::string copied = photosBelow(work() / "copied.JPG").begin()->first;
    EXPECT_TRUE(waitUntil(
        [&] { return serverCatalog([&](const test::LibraryFolderCatalog& catalog) { return catalog.holds(copied); }); },
        std::chrono::seconds(120)))
        << "the server's scan did not catalogue the copied photo\n" << test::catalogText(library) << logs();
    // Its revision is stored while apart, so the notice of it fails too; and
    // each side drops the other once its beacons stop. Meeting again rests
    // on the devices finding each other, not on a notice sent after the link is up.
    EXPECT_TRUE(waitUntil([&] { return revisionsHold(library, copied); }, std::chrono::seconds(60)))
        << "no revision of the server holds the copied photo\n" << logs();
    EXPECT_TRUE(waitUntil([&] { return !hasRow(browser, "device-list", {peerName, "connected"}); },
        std::chrono::seconds(60)))
        << rows(browser, "device-list").dump() << "\n" << logs();
    // Apart indeed: neither side holds the other's edits.
    EXPECT_TRUE(serverCatalog([](const test::LibraryFolderCatalog& catalog) {
        return catalog.eventFolders.count("Harbour") == 1 && catalog.eventFolders.count("Harbour at dusk") == 0;
    })) << test::catalogText(library);
    EXPECT_EQ(peerCatalog().dump().find(copied), std::string::npos);
    EXPECT_NE(headFileOf(library), headFileOf(peerLibrary));

    // Together again: each lists the other as connected, the page without a reload.
    ASSERT_TRUE(far->linkUp());
    EXPECT_TRUE(waitUntil([&] { return hasRow(browser, "device-list", {peerName, "connected"}); },
        std::chrono::seconds(60)))
        << rows(browser, "device-list").dump() << "\n" << logs();
    // The keyword made apart reaches the server.
    EXPECT_TRUE(serverTagsWithin60s("Sunrise", "IMG_0005.JPG")) << test::catalogText(library) << logs();
    // Both HEAD files name the peer's HEAD, by the scheduler and the notices alone.
    json atPeer;
    ASSERT_TRUE(waitUntil(
        [&] {
            atPeer = peerCatalog();
            std::string head = atPeer.value("head", "");
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
            return !head.empty() && headFileOf(library) == head && headFileOf(peerLibrary) == head;
        },
        std::chrono::seconds(90)))
        << "server " << headFileOf(library) << ", peer " << atPeer.value("head", "") << ", peer's file "
        << headFileOf(peerLibrary) << "\n" << logs();

    // Both catalogs hold every edit: the same files, the same in the trash,
    // the copied photo in the renamed event on both sides.
    std::set<std::string> peerFiles, peerTrash;
    std::string copiedAtPeer;
    for (const json& file : atPeer["files"]) {
        peerFiles.insert(file["checksum"].get<std::string>());
        if (file["inTrash"].get<bool>())
            peerTrash.insert(file["checksum"].get<std::string>());
        if (file["checksum"] == copied)
            copiedAtPeer = file["path"].get<std::string>();
    }
    EXPECT_EQ(peerTrash, std::set<std::string>{checksum["IMG_0006.JPG"]});
    EXPECT_EQ(fs::path(copiedAtPeer), newEventPath / "copied.JPG") << atPeer.dump();
    // The server writes its catalog files and moves its folders apart from
    // its HEAD file: what they show is waited for.
    std::optional<test::LibraryFolderCatalog> atServer;
    std::set<std::string> serverFiles;
    fs::path renamedAtServer;
    std::multimap<std::string, fs::path> photos;
    const auto serverSettled = [&] {
        atServer = test::readLibraryFolderCatalog(library);
        if (!atServer)
            return false;
        serverFiles.clear();
        for (const auto& [id, held] : atServer->checksums)
            serverFiles.insert(held);
        const auto renamed = atServer->eventFolders.find("Harbour at dusk");
        renamedAtServer = renamed != atServer->eventFolders.end() ? renamed->second : fs::path();
        photos = photosBelow(library);
        return serverFiles == peerFiles && atServer->trashed == peerTrash
            && renamedAtServer.lexically_relative(library) == newEventPath && !fs::exists(library / oldEventPath)
            && photos.count(checksum["IMG_0006.JPG"]) == 1 && photosBelow(renamedAtServer).size() == 3;
    };
    EXPECT_TRUE(waitUntil(serverSettled, std::chrono::seconds(30))) << test::catalogText(library);
    ASSERT_TRUE(atServer) << test::catalogText(library);
    EXPECT_EQ(serverFiles, peerFiles);
    EXPECT_EQ(atServer->trashed, peerTrash);

    // The file deleted on the peer lies whole in the server's "remotely-deleted" folder, and only there.
    const auto [first, last] = photos.equal_range(checksum["IMG_0006.JPG"]);
    ASSERT_EQ(std::distance(first, last), 1) << test::catalogText(library);
    EXPECT_NE(first->second.string().find("/remotely-deleted/"), std::string::npos) << first->second;
    EXPECT_EQ(first->second.filename(), "IMG_0006.JPG");

    // The event renamed on the peer: the server's folder has moved, with the copied photo.
    EXPECT_EQ(renamedAtServer.lexically_relative(library), newEventPath) << test::catalogText(library);
    EXPECT_FALSE(fs::exists(library / oldEventPath));
    const auto inEvent = photosBelow(renamedAtServer);
    for (const std::string& held : {checksum["IMG_0001.JPG"], checksum["IMG_0002.JPG"], copied})
        EXPECT_EQ(inEvent.count(held), 1u) << held << " in " << renamedAtServer;

    // The server's clone keeps every file: each one outside the trash, the
    // keywords' sidecars too, lies on its disk before the devices stop, so no
    // fetch is cut short by the peer's shutdown.
    std::string lacking;
    const auto serverHoldsEveryFile = [&] {
        const json files = peerCatalog()["files"];
        const std::set<std::string> atServerOnDisk = checksumsBelow(library);
        lacking.clear();
        for (const json& file : files) {
            if (!file["inTrash"].get<bool>() && !atServerOnDisk.count(file["checksum"].get<std::string>()))
                lacking += file["path"].get<std::string>() + "\n";
        }
        return lacking.empty();
    };
    EXPECT_TRUE(waitUntil(serverHoldsEveryFile, std::chrono::seconds(60)))
        << "the server lacks:\n" << lacking << test::catalogText(library) << logs();

    EXPECT_EQ(peer.terminate(), 0) << logs();
    EXPECT_EQ(server.terminate(), 0) << logs();
    EXPECT_EQ(test::errorLines(server.log()), "") << logs();
    EXPECT_EQ(test::errorLines(readFile(peer.log())), "") << logs();
}

// A peer reads a large photo of the server's clone at a throttled rate; a
// SIGTERM meanwhile ends the download before the libraries unload.
TEST_F(BrowserPeer, TerminationDuringADownloadShutsDownInOrder)
{
    ASSERT_NO_FATAL_FAILURE(pairAndClone());
    ServerProcess& server = *serverProcess;
    PeerProcess& peer = *peerProcess;

    std::string checksum;
    for (const json& file : peer.control("GET", "/catalog?instance=" + peerInstance).value("files", json::array()))
        if (file.value("path", "").find("IMG_0004") != std::string::npos)
            checksum = file.value("checksum", "");
    ASSERT_EQ(checksum.size(), 56u) << logs();
    // Small socket buffers on both sides, in the test's own namespaces: what the server sent before the
    // SIGTERM reaches curl soon after.
    ASSERT_EQ(std::system("sh -c 'echo 4096 16384 65536 >/proc/sys/net/ipv4/tcp_wmem'"), 0);
    ASSERT_EQ(std::system(far->in("sh -c 'echo 4096 16384 65536 >/proc/sys/net/ipv4/tcp_rmem'").c_str()), 0);
    const fs::path downloaded = work() / "download.bin";
    const std::string url = "https://" + syncAddress + "/libraries/file_data?library_instance=" + serverInstance
        + "&file_hash=" + hashQuery(checksum) + "&access_mode=default_";
    StartedProcess curl(
        spawnLogged(far->in({"curl", "-sS", "-k", "--cert", (peer.identity() / "cert.pem").string(), "--key",
                        (peer.identity() / "key.pem").string(), "--limit-rate", "512k", "--local-port",
                        std::to_string(downloadPortFirst) + "-" + std::to_string(downloadPortLast), "-o",
                        downloaded.string(), url}),
            work() / "curl.log"));
    const auto received = [&] {
        std::error_code missing;
        const std::uintmax_t size = fs::file_size(downloaded, missing);
        return missing ? 0 : size;
    };
    ASSERT_TRUE(waitUntil([&] { return received() > 512 * 1024; }, std::chrono::seconds(60))) << readFile(
        work() / "curl.log") << "\n" << readFile(downloaded).substr(0, 1000) << logs();
    ASSERT_TRUE(downloadConnectionHeld()) << "the download's connection is not found";

    // From the SIGTERM on, the download's connection is watched until the libraries start to unload.
    const pid_t serverPid = server.pid();
    const auto ended = [serverPid] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(serverPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0
            || info.si_pid == serverPid;
    };
    ::kill(serverPid, SIGTERM);
    // A look counts only while the server runs: it lives on for a while after the libraries unload.
    bool lookedAtUnload = false;
    bool heldAtUnload = false;
    while (!ended()) {
        const bool unloading = server.log().find("Unloading all libraries...") != std::string::npos;
        const bool held = downloadConnectionHeld();
        if (ended())
            break;
        lookedAtUnload = lookedAtUnload || unloading;
        heldAtUnload = heldAtUnload || (unloading && held);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(server.terminate(), 0); // ended already: its status
    const std::string text = readFile(log());
    EXPECT_TRUE(lookedAtUnload) << "the server ended before the test saw the libraries unload\n" << text;
    EXPECT_FALSE(heldAtUnload) << "the download still ran when the libraries unloaded\n" << text;

    // The download was cut short, not finished.
    int curlStatus = 0;
    ASSERT_EQ(::waitpid(curl.pid, &curlStatus, 0), curl.pid);
    curl.pid = -1;
    EXPECT_TRUE(WIFEXITED(curlStatus) && WEXITSTATUS(curlStatus) != 0) << readFile(work() / "curl.log");
    EXPECT_LT(received(), largePhotoBytes);

    std::size_t at = 0;
    for (const char* line :
        {"Event loop has exited. Shutting down...", "Suspending network API access...", "Shutting down sync server...",
            "Unloading all libraries...", "Local libraries dispose complete.", "Web interface stopped listening."}) {
        const std::size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << "\"" << line << "\" missing or out of order\n" << text;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_EQ(test::errorLines(text), "") << text;
    EXPECT_EQ(peer.terminate(), 0) << logs();
}

} // namespace
} // namespace quillo
