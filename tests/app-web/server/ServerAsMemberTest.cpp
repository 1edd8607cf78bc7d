// The server as the second device of a library that a desktop-like test
// peer (quillo-peer with a libraries folder) made. The peer pairs with the
// server, whose prompt accepts; it makes a library of photos and invites the
// server, whose prompt accepts again, so the server clones the library
// through its clone-after-invitation function. The server's missing-file
// fetcher then fills the clone from the peer; a keyword added on the peer
// reaches the server, a keyword in a sidecar written beside one of the
// server's photos and a photo copied into one of its event folders reach the
// peer, and both keywords last on both sides. Runs as the CTest tests
// ServerAsMember*, in mount and network namespaces made for them
// (QUILLO_MEMBER_NETNS, with QUILLO_PEER_BINARY naming the test peer);
// elsewhere it is skipped.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app-web/server/ServerApp.h"
#include "base/drives/DriveList.h"
#include "base/net/HttpClient.h"
#include "base/net/SocketAddress.h"
#include "base/text/Hex.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/url/URLNode.h"
#include "library/keywords/KeywordTree.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/store/Library.h"
#include "librarystorage/jit/CacheEntryNames.h"
#include "librarystorage/registry/LibraryPathKey.h"
#include "librarystorage/registry/LibraryTask.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/RegistryNodes.h"
#include "librarystorage/sync/BramoSyncServer.h"
#include "tests/app-web/server/PeerControlCall.h"
#include "tests/app-web/server/PhotoFolders.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/library/support/CachedLibraryFolder.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TestNetworkNamespace.h"

extern char** environ;

namespace quillo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Polls as a task, so that the loop serves the processes meanwhile.
bool memberWait(const std::function<bool()>& condition, Duration timeout = 30s)
{
    return test::eventuallyWithin(condition, timeout);
}

// The lines this process logs at error level or above while it exists.
class MemberErrorLines {
public:
    MemberErrorLines() : m_sink(std::make_shared<Sink>()) { addLogSink(m_sink); }
    ~MemberErrorLines() { removeLogSink(m_sink); }
    MemberErrorLines(const MemberErrorLines&) = delete;
    MemberErrorLines& operator=(const MemberErrorLines&) = delete;

    std::string text() const { return m_sink->text(); }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text()
        {
            std::lock_guard lock(mutex_);
            return m_text;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override
        {
            if (message.level >= spdlog::level::err)
                m_text.append(message.payload.data(), message.payload.size()).append("\n");
        }
        void flush_() override {}

    private:
        std::string m_text;
    };
    std::shared_ptr<Sink> m_sink;
};

// The test peer with an identity, a libraries folder and a just-in-time cache
// of its own below `folder`, called on its control endpoint. Made and used
// on the loop.
class MemberTestPeer {
public:
    // `binary` is the quillo-peer program.
    MemberTestPeer(const std::string& binary, const fs::path& folder)
        : m_folder(folder), m_control({"127.0.0.1", static_cast<std::uint16_t>(test::freePort())}), m_client({})
    {
        fs::create_directories(folder);
        const std::string identity = (folder / "identity").string();
        const std::string libraries = (folder / "libraries").string();
        const std::string jitCache = (folder / "jit").string();
        const std::string control = m_control.toString();
        const char* argv[] = {binary.c_str(), "--identity", identity.c_str(), "--libraries", libraries.c_str(),
            "--jit-cache", jitCache.c_str(), "--control", control.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, logPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&m_pid, binary.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ~MemberTestPeer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    MemberTestPeer(const MemberTestPeer&) = delete;
    MemberTestPeer& operator=(const MemberTestPeer&) = delete;

    fs::path libraries() const { return m_folder / "libraries"; }
    fs::path logPath() const { return m_folder / "peer.log"; }
    std::string log() const { return test::readFile(logPath()); }

    // The reply's JSON value; null for an empty body. Throws when the call fails.
    json call(const std::string& method, const std::string& path, const json& body = nullptr)
    {
        return test::peerControlCall(m_client, m_control, method, path, body);
    }
    // Whether the call answers; false while the peer starts or after a refusal.
    bool answers(const std::string& path, const std::function<bool(const json&)>& check)
    {
        try {
            return check(call("GET", path));
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception&) {
            return false;
        }
    }

    // SIGTERM, then the exit status; -1 for a signal, -2 when it outlived a minute.
    int terminate()
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const bool ended = memberWait([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, 60s);
        if (!ended)
            return -2;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path m_folder;
    SocketAddress m_control;
    HttpClient m_client;
    pid_t m_pid = -1;
};

// A file of a library as the server holds it.
struct MemberFile {
    std::string checksum;
    fs::path path;
    bool missing = false;
    std::vector<std::string> keywords;
};

std::vector<MemberFile> memberFiles(const registry::PayloadRef& library)
{
    Library& nodes = library->library();
    KeywordAssociations associations;
    collectKeywordAssociations(nodes, associations);
    std::vector<MemberFile> files;
    for (Node<FileNodeData> file : registry::filesOf(nodes)) {
        MemberFile record{toHex(file.checksum()), file.url().toNativePath(), file.localFlags().missing(), {}};
        for (RuntimeNodeID keyword : associations.of(file.runtimeID()))
            if (keyword)
                record.keywords.push_back(KeywordNode(keyword).keyword().str());
        std::sort(record.keywords.begin(), record.keywords.end());
        files.push_back(std::move(record));
    }
    return files;
}

std::set<std::string> checksumsOf(const json& catalog)
{
    std::set<std::string> checksums;
    for (const json& file : catalog["files"])
        checksums.insert(file["checksum"].get<std::string>());
    return checksums;
}

// The catalog's record of the file with that checksum; null when none.
const json* recordOf(const json& catalog, const std::string& checksum)
{
    for (const json& file : catalog["files"])
        if (file["checksum"] == checksum)
            return &file;
    return nullptr;
}

// Three loose photos in the shoe box and two in an event.
constexpr std::size_t memberPhotoCount = 5;

class ServerAsMember : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_MEMBER_NETNS") || !std::getenv("QUILLO_PEER_BINARY"))
            GTEST_SKIP() << "runs as the CTest tests ServerAsMember*, in a network namespace of their own";
        // The server and the peer listen and beacon: never on the machine's interfaces.
        if (!test::inTestNetworkNamespace())
            GTEST_SKIP() << "not in a network namespace of its own (unshare -n)";
        ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
    }

    BramoServerApp::Options options() const
    {
        BramoServerApp::Options result;
        result.paths.globalCachePath = work() / "server/cache";
        result.paths.jitCachePath = work() / "server/jitcache";
        result.paths.librariesPath = work() / "server/libraries";
        result.identityFolder = work() / "server/identity";
        return result;
    }
    fs::path work() const { return temp.path(); }

    // The peer pairs with the server, makes a library of photos, one event
    // among them, and invites the server, which accepts and clones it. Body runs with the
    // clone loaded, the peer's library instance and its catalog then.
    struct Joined {
        registry::PayloadRef library;
        std::string peerInstance;
        HostID peerHost{};
        json peerCatalog;
    };
    void runJoined(const std::function<void(BramoServerApp&, MemberTestPeer&, const Joined&)>& body)
    {
        test::writePhotos(work() / "photos", 3, "loose-");
        test::writePhotos(work() / "event/Trip", 2, "trip-", 10);
        test::runInLoop([&] {
            {
                BramoServerApp app(options());
                app.startActivity()->joinUninterruptible();
                MemberTestPeer peer(std::getenv("QUILLO_PEER_BINARY"), work() / "peer");
                ASSERT_TRUE(memberWait([&] {
                    return peer.answers("/self", [](const json& self) { return self["httpsPort"].get<int>() > 0; });
                })) << peer.log();
                Joined joined;
                ASSERT_NO_FATAL_FAILURE(join(app, peer, joined)) << peer.log();
                body(app, peer, joined);
                joined = {};
                EXPECT_EQ(peer.terminate(), 0) << peer.log();
                EXPECT_EQ(test::errorLines(peer.log()), "") << peer.log();
                app.shutdown();
            }
            shutdownDriveWatcher();
        });
    }

    void join(BramoServerApp& app, MemberTestPeer& peer, Joined& joined)
    {
        auto& server = dynamic_cast<sync::BramoSyncServer&>(app.libraryRegistry().syncServer());
        ASSERT_TRUE(memberWait([&] { return !server.listenAddresses().empty(); }));
        const std::string serverID = keyHashToString(server.pairingStore().hostID());
        const std::string peerID = peer.call("GET", "/self")["id"];
        joined.peerHost = keyHashFromString(peerID);

        // Pairing: the peer asks, the page's prompt accepts and shows the code, the peer types it.
        const auto shown = [&](web::PairingState state) { return app.pairingUI().currentRequest().state == state; };
        peer.call("POST", "/pair", {{"address", "127.0.0.1:" + std::to_string(server.listenAddresses().front().port)}});
        ASSERT_TRUE(memberWait([&] { return shown(web::PairingState::pairingRequested); }));
        app.acceptRequest();
        ASSERT_TRUE(memberWait([&] { return shown(web::PairingState::pairingCodeProvided); }));
        const std::string code = app.pairingUI().currentRequest().code;
        const auto pairing = [&](const std::string& state) {
            return peer.answers("/pair", [&](const json& pair) { return pair["state"] == state; });
        };
        ASSERT_TRUE(memberWait([&] { return pairing("waitingForCode"); }));
        peer.call("POST", "/code", {{"code", code}});
        ASSERT_TRUE(memberWait([&] { return pairing("paired"); })) << peer.call("GET", "/pair").dump();
        ASSERT_TRUE(memberWait([&] { return server.pairingStore().findDevice(keyHashFromString(peerID)) != nullptr; }));

        // Each lists the other as connected.
        ASSERT_TRUE(memberWait([&] {
            auto devices = app.devices();
            return std::any_of(devices.begin(), devices.end(), [&](const registry::SyncDeviceInfo& device) {
                return keyHashToString(device.id) == peerID && device.state == registry::SyncDeviceState::connected;
            });
        }));
        ASSERT_TRUE(memberWait([&] {
            return peer.answers("/sync-devices", [&](const json& devices) {
                return std::any_of(devices.begin(), devices.end(),
                    [&](const json& device) { return device["id"] == serverID && device["state"] == "connected"; });
            });
        }));

        // The peer's library; the invitation is accepted on the page's prompt.
        const json created
            = peer.call("POST", "/libraries", {{"name", "Holiday"}, {"photos", (work() / "photos").string()}});
        ASSERT_EQ(created["files"], 3) << created.dump();
        joined.peerInstance = created["instance"];
        // A folder of photos copied into the peer's library becomes an event there.
        fs::copy(work() / "event", peer.libraries() / "Holiday/2025", fs::copy_options::recursive);
        ASSERT_TRUE(memberWait(
            [&] {
                return peer.answers("/catalog?instance=" + joined.peerInstance, [](const json& catalog) {
                    const json& files = catalog["files"];
                    return files.size() == memberPhotoCount
                        && std::none_of(files.begin(), files.end(), [](const json& file) {
                               return file["missing"].get<bool>() || file["checksum"] == std::string(56, '0');
                           });
                });
            },
            60s))
            << peer.call("GET", "/catalog?instance=" + joined.peerInstance).dump();
        ASSERT_TRUE(memberWait([&] {
            try {
                peer.call(
                    "POST", "/invite", {{"device", serverID}, {"instance", joined.peerInstance}, {"name", "Holiday"}});
                return true;
            } catch (const InterruptedException&) {
                throw;
            } catch (const std::exception&) {
                return false;
            }
        }));
        ASSERT_TRUE(memberWait([&] { return shown(web::PairingState::copyInvitationProvided); }))
            << peer.call("GET", "/invite").dump();
        EXPECT_EQ(app.pairingUI().currentRequest().libraryName, "Holiday");
        app.acceptRequest();
        ASSERT_TRUE(memberWait([&] {
            return peer.answers("/invite", [](const json& invite) { return invite["stage"] == "accepted"; });
        })) << peer.call("GET", "/invite").dump();

        // The clone: the peer's library id, in the folder named after the library, listed on the page.
        const std::string libraryID = created["library"];
        ASSERT_TRUE(memberWait(
            [&] {
                for (const registry::PayloadRef& library : app.libraryRegistry().loadedPayloads())
                    if (library->identity().id.toString() == libraryID
                        && registry::filesOf(library->library()).size() == memberPhotoCount)
                        joined.library = library;
                return joined.library && joined.library->isActive();
            },
            60s));
        EXPECT_EQ(joined.library->path(), options().paths.librariesPath / "Holiday");
        EXPECT_TRUE(memberWait([&] {
            return std::any_of(app.libraries().begin(), app.libraries().end(),
                [&](const auto& info) { return info->instanceID == joined.library->identity().instanceID; });
        }));
        joined.peerCatalog = peer.call("GET", "/catalog?instance=" + joined.peerInstance);
        std::set<std::string> cloned;
        for (const MemberFile& file : memberFiles(joined.library))
            cloned.insert(file.checksum);
        EXPECT_EQ(cloned, checksumsOf(joined.peerCatalog));
    }

    test::TempDir temp;
};

// The clone's own instance keeps every event here, so the missing-file
// fetcher fills it through the quillo-file handler and its cache.
TEST_F(ServerAsMember, TheFetcherFillsTheClonedLibraryFromThePeer)
{
    MemberErrorLines errors;
    runJoined([&](BramoServerApp&, MemberTestPeer& peer, const Joined& joined) {
        const auto filled = [&] {
            const std::vector<MemberFile> files = memberFiles(joined.library);
            return std::all_of(files.begin(), files.end(),
                [](const MemberFile& file) { return !file.missing && fs::is_regular_file(file.path); });
        };
        ASSERT_TRUE(memberWait(filled, 60s)) << peer.log();
        const fs::path folder = joined.library->path();
        for (const MemberFile& file : memberFiles(joined.library)) {
            EXPECT_EQ(std::mismatch(folder.begin(), folder.end(), file.path.begin()).first, folder.end()) << file.path;
            const StrongChecksum onDisk = calculateChecksum(urlNode(file.path).url());
            EXPECT_EQ(toHex(onDisk), file.checksum) << file.path;
            // Fetched through the cache, which gives up its copy once the
            // file is placed in the library.
            EXPECT_FALSE(fs::is_regular_file(options().paths.jitCachePath / jit::cachedFilePath(onDisk))) << file.path;
            // The same bytes as the peer's copy.
            const json* record = recordOf(joined.peerCatalog, file.checksum);
            ASSERT_NE(record, nullptr) << file.path;
            EXPECT_EQ(test::readFile(file.path),
                test::readFile(peer.libraries() / "Holiday" / (*record)["path"].get<std::string>()));
        }
        // No download temporaries are left beside the photos.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    });
    EXPECT_EQ(errors.text(), "");
}

// Keyword and file-relation refreshes the server's scheduler still holds for the library.
bool serverRefreshesPending(BramoServerApp& app, const registry::PayloadRef& library)
{
    const fs::path key = registry::libraryPathKey(library->path());
    const std::vector<registry::LibraryTask>& tasks = app.libraryRegistry().tasks().pendingTasks();
    return std::any_of(tasks.begin(), tasks.end(), [&](const registry::LibraryTask& task) {
        return task.library == key && (task.kind == registry::LibraryTaskKind::updateKeywords
                                       || task.kind == registry::LibraryTaskKind::updateFileRelations);
    });
}

// The keywords of the file with that checksum in a peer's catalog.
std::vector<std::string> catalogKeywordsOf(const json& catalog, const std::string& checksum)
{
    const json* record = recordOf(catalog, checksum);
    return record ? (*record)["keywords"].get<std::vector<std::string>>() : std::vector<std::string>{};
}

TEST_F(ServerAsMember, AKeywordReachesTheServerAndItsCopiedPhotoReachesThePeer)
{
    MemberErrorLines errors;
    runJoined([&](BramoServerApp& app, MemberTestPeer& peer, const Joined& joined) {
        // A keyword added on the peer (into the photo's XMP sidecar, as a desktop
        // device keeps it) reaches the server's catalog by the scheduler's delays.
        const std::string tagged = joined.peerCatalog["files"][0]["checksum"];
        peer.call("POST", "/keyword", {{"instance", joined.peerInstance}, {"checksum", tagged}, {"keyword", "Beach"}});
        const auto keywordsOf = [&](const std::string& checksum) {
            for (const MemberFile& file : memberFiles(joined.library))
                if (file.checksum == checksum)
                    return file.keywords;
            return std::vector<std::string>{};
        };
        EXPECT_TRUE(memberWait([&] { return keywordsOf(tagged) == std::vector<std::string>{"Beach"}; }, 60s))
            << peer.log();

        // A photo of the event without a keyword, once the fetcher made it.
        fs::path event;
        std::string harbourChecksum;
        ASSERT_TRUE(memberWait(
            [&] {
                for (const MemberFile& file : memberFiles(joined.library))
                    if (!file.missing && fs::is_regular_file(file.path) && file.checksum != tagged
                        && file.path.extension() == ".jpg"
                        && file.path.parent_path().filename().string().ends_with(" Trip")) {
                        event = file.path.parent_path();
                        fs::path sidecar = file.path;
                        sidecar.replace_extension(".xmp");
                        // The server's own keyword: an XMP sidecar that a desktop tool wrote beside the photo.
                        std::ofstream(sidecar) << test::xmpPacket("", test::subjectBag({"Harbour"}));
                        harbourChecksum = file.checksum;
                        return true;
                    }
                return false;
            },
            60s))
            << peer.log();
        // And a photo copied into the server's folder of the event.
        test::writePhotos(work() / "incoming", 1, "copied-", 50);
        fs::copy_file(work() / "incoming/copied-50.jpg", event / "copied-50.jpg");
        const std::string copied = toHex(calculateChecksum(urlNode(event / "copied-50.jpg").url()));
        ASSERT_TRUE(memberWait(
            [&] {
                const std::vector<MemberFile> files = memberFiles(joined.library);
                return std::any_of(
                    files.begin(), files.end(), [&](const MemberFile& file) { return file.checksum == copied; });
            },
            60s))
            << "the server's scan did not catalogue the copied photo";
        EXPECT_TRUE(
            memberWait([&] { return keywordsOf(harbourChecksum) == std::vector<std::string>{"Harbour"}; }, 60s))
            << "the server's keyword refresh did not read the sidecar written beside the photo";

        // The peer synchronises from the server and its fetcher brings the photo into
        // the same event folder. A new record may read as present while the
        // synchronisation that brought it runs: the bytes on disk tell.
        const std::string photo = test::readFile(work() / "incoming/copied-50.jpg");
        json catalog;
        fs::path atPeer;
        const auto peerHolds = [&] {
            catalog = peer.call("GET", "/catalog?instance=" + joined.peerInstance);
            const json* record = recordOf(catalog, copied);
            if (!record || (*record)["missing"].get<bool>())
                return false;
            atPeer = peer.libraries() / "Holiday" / (*record)["path"].get<std::string>();
            return test::readFile(atPeer) == photo;
        };
        ASSERT_TRUE(memberWait(peerHolds, 60s)) << catalog.dump() << "\n" << peer.log();
        EXPECT_EQ(atPeer.filename(), "copied-50.jpg");
        EXPECT_EQ(atPeer.parent_path().lexically_relative(peer.libraries() / "Holiday"),
            event.lexically_relative(joined.library->path()));
        EXPECT_TRUE(memberWait(
            [&] {
                catalog = peer.call("GET", "/catalog?instance=" + joined.peerInstance);
                return catalogKeywordsOf(catalog, harbourChecksum) == std::vector<std::string>{"Harbour"};
            },
            60s))
            << "the server's keyword did not reach the peer: " << catalog.dump();

        // Both catalogs end with every edit and the same HEAD, and the peer
        // holds every file, by notices alone: a HEAD that a pull merged is
        // announced to the other side.
        // Both keywords last on both sides through the keyword and
        // file-relation refreshes that the synchronisations set off: a
        // keyword a refresh drops stays away for seconds, until a stored
        // revision brings it back, so the polls see it missing.
        std::string lost;
        const auto serverKeywords = [&] {
            std::string text;
            for (const MemberFile& file : memberFiles(joined.library))
                for (const std::string& keyword : file.keywords)
                    text += file.path.filename().string() + ":" + keyword + " ";
            return text;
        };
        const auto settled = [&] {
            catalog = peer.call("GET", "/catalog?instance=" + joined.peerInstance);
            if (keywordsOf(tagged) != std::vector<std::string>{"Beach"}
                || keywordsOf(harbourChecksum) != std::vector<std::string>{"Harbour"})
                lost = "the server lost a keyword: " + serverKeywords();
            else if (catalogKeywordsOf(catalog, tagged) != std::vector<std::string>{"Beach"}
                     || catalogKeywordsOf(catalog, harbourChecksum) != std::vector<std::string>{"Harbour"})
                lost = "the peer lost a keyword";
            if (!lost.empty())
                return true;
            const json& files = catalog["files"];
            return catalog["head"] == registry::headOf(*joined.library).toHexString()
                && catalog["refreshesPending"] == 0 && !serverRefreshesPending(app, joined.library)
                && std::none_of(files.begin(), files.end(), [](const json& file) { return file["missing"].get<bool>(); });
        };
        EXPECT_TRUE(memberWait(settled, 60s)) << catalog.dump();
        EXPECT_EQ(lost, "") << catalog.dump() << "\n" << peer.log();
        std::set<std::string> server;
        for (const MemberFile& file : memberFiles(joined.library))
            server.insert(file.checksum);
        EXPECT_EQ(server, checksumsOf(catalog));
        for (const json& file : catalog["files"])
            EXPECT_FALSE(file["missing"].get<bool>()) << file.dump();
    });
    EXPECT_EQ(errors.text(), "");
}

} // namespace
} // namespace quillo
