// Kills during a clone and the first synchronisation after it: two test
// peers (quillo-peer with a libraries folder), the owner of a library of
// photos with thumbnails and a device that accepts its invitation. One of
// them is killed with SIGKILL at a seeded random moment measured from the
// member's accept (or from a synchronisation it was asked for), then started
// again; each kill prints the clone stage the member was in. A member killed
// in its clone ends with the whole library, every photo on its disk byte
// for byte, or with no folder left and a second invitation that clones it; an
// owner killed after the accept leaves the member whole and synchronising
// once it is back; a member killed in a synchronisation with edits on both
// sides ends with both catalogs' keywords agreeing. The owner never loses a
// photo. Runs as the CTest test CloneKill, in mount and network namespaces
// made for it (QUILLO_CLONE_KILL_NETNS, with QUILLO_PEER_BINARY naming the
// test peer); elsewhere it is skipped. QUILLO_CLONE_KILL_TRIALS and
// QUILLO_CLONE_KILL_PHOTOS set the trials of each kind and the library's
// size, QUILLO_CLONE_KILL_WINDOW_MS, ..._OWNER_WINDOW_MS and
// ..._SYNC_WINDOW_MS the latest kills (QUILLO_KILL_SEED replays a run).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/net/HttpClient.h"
#include "base/net/SocketAddress.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "librarystorage/registry/UnfinishedClone.h"
#include "tests/app-web/server/PeerControlCall.h"
#include "tests/app-web/server/PhotoFolders.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/KillSeed.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TestNetworkNamespace.h"

extern char** environ;

namespace quillo::clone_kill_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
// Polls as a task, so that the loop serves the processes meanwhile.
bool waitUntil(const std::function<bool()>& condition, Duration timeout = 60s)
{
    return test::eventuallyWithin(condition, timeout);
}

int environmentNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::stoi(text) : fallback;
}

// A test peer with its identity and libraries folder below `folder`; it can
// be killed and started again on the same folders.
class KillablePeer {
public:
    KillablePeer(std::string binary, fs::path folder, bool acceptInvitations)
        : m_binary(std::move(binary)),
          m_folder(std::move(folder)),
          m_acceptInvitations(acceptInvitations),
          m_control({"127.0.0.1", static_cast<std::uint16_t>(test::freePort())}),
          m_client({})
    {
        fs::create_directories(m_folder);
    }
    ~KillablePeer() { kill(); }
    KillablePeer(const KillablePeer&) = delete;
    KillablePeer& operator=(const KillablePeer&) = delete;

    void start()
    {
        const std::string identity = (m_folder / "identity").string();
        const std::string libraries = this->libraries().string();
        const std::string control = m_control.toString();
        const std::string jitCache = (m_folder / "jit").string();
        std::vector<const char*> argv = {m_binary.c_str(), "--identity", identity.c_str(), "--libraries",
                                         libraries.c_str(), "--control", control.c_str()};
        if (m_acceptInvitations) {
            // A home server that keeps every file of the libraries it joins;
            // its fetcher reads them through the quillo-file handler.
            argv.push_back("--accept-invitations");
            argv.push_back("--device-type");
            argv.push_back("server");
            argv.push_back("--jit-cache");
            argv.push_back(jitCache.c_str());
        }
        argv.push_back(nullptr);
        const std::string log = (m_folder / ("peer-" + std::to_string(++m_starts) + ".log")).string();
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&m_pid, m_binary.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0)
            m_pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    fs::path libraries() const { return m_folder / "libraries"; }
    std::string log() const { return test::readFile(m_folder / ("peer-" + std::to_string(m_starts) + ".log")); }

    json call(const std::string& method, const std::string& path, const json& body = nullptr)
    {
        return test::peerControlCall(m_client, m_control, method, path, body);
    }
    bool answers(const std::string& method, const std::string& path, const std::function<bool(const json&)>& check,
                 const json& body = nullptr)
    {
        try {
            return check(call(method, path, body));
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception&) {
            return false;
        }
    }
    bool answers(const std::string& path, const std::function<bool(const json&)>& check)
    {
        return answers("GET", path, check);
    }

private:
    std::string m_binary;
    fs::path m_folder;
    bool m_acceptInvitations;
    SocketAddress m_control;
    HttpClient m_client;
    pid_t m_pid = -1;
    int m_starts = 0;
};

// The library's photos as the peer's catalog lists them, none missing or in the trash.
std::size_t presentFiles(KillablePeer& peer, const std::string& instance)
{
    std::size_t count = 0;
    peer.answers("/catalog?instance=" + instance, [&](const json& catalog) {
        for (const json& file : catalog["files"])
            if (!file["missing"].get<bool>() && !file["inTrash"].get<bool>() &&
                fs::path(file["path"].get<std::string>()).extension() == ".jpg")
                ++count;
        return true;
    });
    return count;
}

// The instance of the library that the peer holds; empty when none.
std::string instanceOf(KillablePeer& peer, const std::string& library)
{
    std::string instance;
    peer.answers("/libraries", [&](const json& list) {
        for (const json& entry : list)
            if (entry["library"] == library)
                instance = entry["instance"];
        return true;
    });
    return instance;
}

bool anyCloneMark(const fs::path& libraries)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(libraries, error))
        if (fs::exists(entry.path() / registry::cloneMarkName))
            return true;
    return false;
}

class CloneKillBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_CLONE_KILL_NETNS") || !std::getenv("QUILLO_PEER_BINARY"))
            GTEST_SKIP() << "runs as the CTest test CloneKill, in a network namespace of its own";
        if (!test::inTestNetworkNamespace())
            GTEST_SKIP() << "not in a network namespace of its own (unshare -n)";
        ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
    }

    // Pairs the two; the owner asks, the other accepts and shows the code.
    void pair(KillablePeer& owner, KillablePeer& member)
    {
        int port = 0;
        ASSERT_TRUE(waitUntil([&] {
            return member.answers("/self", [&](const json& self) { return (port = self["httpsPort"].get<int>()) > 0; });
        }));
        ASSERT_TRUE(waitUntil([&] { return owner.answers("/self", [](const json&) { return true; }); }));
        owner.call("POST", "/pair", {{"address", "127.0.0.1:" + std::to_string(port)}});
        std::string code;
        ASSERT_TRUE(waitUntil([&] {
            json prompt = member.call("GET", "/prompt");
            if (prompt.contains("code") && prompt["code"].is_string() && !prompt["code"].get<std::string>().empty()) {
                code = prompt["code"];
                return true;
            }
            if (prompt["state"] == "pairingRequested")
                member.answers("POST", "/accept", [](const json&) { return true; });
            return false;
        })) << member.call("GET", "/prompt").dump();
        ASSERT_TRUE(waitUntil([&] {
            return owner.answers("/pair", [](const json& pair) { return pair["state"] == "waitingForCode"; });
        }));
        owner.call("POST", "/code", {{"code", code}});
        ASSERT_TRUE(waitUntil([&] {
            return owner.answers("/pair", [](const json& pair) { return pair["state"] == "paired"; });
        })) << owner.call("GET", "/pair").dump();
    }

    bool connected(KillablePeer& from, const std::string& id)
    {
        return from.answers("/sync-devices", [&](const json& devices) {
            return std::any_of(devices.begin(), devices.end(), [&](const json& device) {
                return device["id"] == id && device["state"] == "connected";
            });
        });
    }

    // Invites until the invitation ends well: a member started again
    // listens on a new port, which the owner learns from its announcements.
    void invite(KillablePeer& owner, const std::string& memberID, const std::string& instance)
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!owner.answers("POST", "/invite", [](const json&) { return true; },
                                   {{"device", memberID}, {"instance", instance}, {"name", "Holiday"}}))
                    return false;
                std::string state = "running";
                waitUntil([&] {
                    owner.answers("/invite", [&](const json& invite) {
                        state = invite["state"];
                        return true;
                    });
                    return state != "running";
                });
                if (state == "ended")
                    return true;
                sleep(1s);
                return false;
            },
            120s))
            << owner.call("GET", "/invite").dump();
    }

    test::TempDir temp;
};

// Photos large enough, with thumbnails, that a clone takes a while to serve.
void writeClonePhotos(const fs::path& folder, int count)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        auto bytes = encodeJPEG(
            320, 240, 3,
            [i](int y, std::span<std::uint8_t> row) {
                // The pattern repeats every 256 photos; a band shaded by the
                // photo's number over 256 keeps every photo distinct.
                for (std::size_t x = 0; x < row.size(); ++x)
                    row[x] = y < 32 ? static_cast<std::uint8_t>(((i >> 8) * 64) & 0xFF)
                                    : static_cast<std::uint8_t>((i * 31 + y * 7 + static_cast<int>(x) * 3) & 0xFF);
            },
            {});
        std::ofstream(folder / ("photo-" + std::to_string(i) + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// The contents of the library's photos on disk, sorted: equal lists hold the
// same photos byte for byte, whatever their names.
std::vector<std::string> photoContents(const fs::path& library)
{
    std::vector<std::string> contents;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(library, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() == ".jpg" && path.string().find("/.") == std::string::npos)
            contents.push_back(test::readFile(path));
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

double steadyNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Waits as a task until the steady clock reads `when` (seconds).
void sleepUntilSteady(double when)
{
    const double left = when - steadyNow();
    if (left > 0)
        sleep(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(left)));
}

json clonesOf(KillablePeer& member)
{
    json clones = json::array();
    member.answers("/clones", [&](const json& list) {
        clones = list;
        return true;
    });
    return clones;
}

// Where the member's latest clone stands: its stage, or its end.
std::string clonePhase(KillablePeer& member)
{
    const json clones = clonesOf(member);
    if (clones.empty())
        return "no clone yet";
    const json& clone = clones.back();
    if (clone["state"] != "running")
        return std::string(clone["state"]);
    if (clone["stages"].empty())
        return "starting";
    return std::string(clone["stages"].back()["stage"]);
}

std::map<std::string, std::vector<std::string>> keywordsByChecksum(KillablePeer& peer, const std::string& instance)
{
    std::map<std::string, std::vector<std::string>> keywords;
    peer.answers("/catalog?instance=" + instance, [&](const json& catalog) {
        for (const json& file : catalog["files"])
            if (!file["inTrash"].get<bool>())
                keywords[file["checksum"]] = file["keywords"].get<std::vector<std::string>>();
        return true;
    });
    return keywords;
}

class CloneKill : public CloneKillBase {
protected:
    struct Devices {
        std::unique_ptr<KillablePeer> owner;
        std::unique_ptr<KillablePeer> member;
        std::string ownerID;
        std::string memberID;
        std::string library;
        std::string ownerInstance;
        std::size_t photosCompared = 0;
    };

    void SetUp() override
    {
        CloneKillBase::SetUp();
        if (IsSkipped())
            return;
        trials = environmentNumber("QUILLO_CLONE_KILL_TRIALS", 2);
        photos = environmentNumber("QUILLO_CLONE_KILL_PHOTOS", 40);
        writeClonePhotos(temp.path() / "photos", photos);
        expected = photoContents(temp.path() / "photos");
    }

    void startDevices(Devices& d, const fs::path& base)
    {
        d.owner = std::make_unique<KillablePeer>(std::getenv("QUILLO_PEER_BINARY"), base / "owner", false);
        d.member = std::make_unique<KillablePeer>(std::getenv("QUILLO_PEER_BINARY"), base / "member", true);
        d.owner->start();
        d.member->start();
        ASSERT_NO_FATAL_FAILURE(pair(*d.owner, *d.member)) << d.owner->log() << d.member->log();
        d.memberID = d.member->call("GET", "/self")["id"];
        d.ownerID = d.owner->call("GET", "/self")["id"];
        ASSERT_TRUE(waitUntil([&] { return connected(*d.owner, d.memberID) && connected(*d.member, d.ownerID); }));
        const json created = d.owner->call(
            "POST", "/libraries",
            {{"name", "Holiday"}, {"photos", (temp.path() / "photos").string()}, {"thumbnails", true}});
        ASSERT_EQ(created["files"], photos) << created.dump();
        d.library = created["library"];
        d.ownerInstance = created["instance"];
    }

    // Starts an invitation and answers the moment (steady seconds) the
    // member accepted it and began its clone.
    double inviteAndAwaitAccept(Devices& d)
    {
        const std::size_t before = clonesOf(*d.member).size();
        d.owner->call("POST", "/invite", {{"device", d.memberID}, {"instance", d.ownerInstance}, {"name", "Holiday"}});
        double accepted = 0;
        const bool seen = test::eventuallyWithin(
            [&] {
                const json clones = clonesOf(*d.member);
                if (clones.size() > before && clones.back()["startedAt"].get<double>() > 0)
                    accepted = clones.back()["startedAt"].get<double>();
                if (clones.size() > before && clones.back()["state"] == "failed")
                    return true;
                sleep(std::chrono::milliseconds(5));
                return accepted > 0;
            },
            60s);
        EXPECT_TRUE(seen && accepted > 0) << d.owner->call("GET", "/invite").dump() << clonesOf(*d.member).dump();
        return accepted;
    }

    // The member holds the whole library: its catalog lists every photo, and
    // it holds each on disk (it keeps every file of the libraries it joins),
    // byte for byte one of the owner's, as many as its catalog says are
    // present. Notes how many photos it compared.
    bool memberWhole(Devices& d)
    {
        const std::string instance = instanceOf(*d.member, d.library);
        if (instance.empty())
            return false;
        std::size_t listed = 0;
        d.member->answers("/catalog?instance=" + instance, [&](const json& catalog) {
            listed = catalog["files"].size();
            return true;
        });
        const std::vector<std::string> held = photoContents(d.member->libraries() / "Holiday");
        d.photosCompared = held.size();
        const auto all = static_cast<std::size_t>(photos);
        return listed >= all && held.size() == all && held.size() == presentFiles(*d.member, instance) &&
               std::includes(expected.begin(), expected.end(), held.begin(), held.end());
    }

    // Waits for the member to be whole; at least one photo is compared.
    void expectMemberWhole(Devices& d, const std::string& what)
    {
        ASSERT_TRUE(waitUntil([&] { return memberWhole(d); }, 180s))
            << what << ": " << d.photosCompared << " of " << photos << " photos held\n"
            << d.owner->log() << d.member->log();
        ASSERT_GT(d.photosCompared, 0u) << what << ": no photo was compared byte for byte";
    }

    // The owner still holds every photo, listed and on disk.
    void expectOwnerWhole(Devices& d)
    {
        EXPECT_EQ(presentFiles(*d.owner, d.ownerInstance), static_cast<std::size_t>(photos)) << d.owner->log();
        EXPECT_EQ(photoContents(d.owner->libraries() / "Holiday"), expected);
    }

    // After a clone was removed: the next invitation clones the whole library.
    void cloneAgain(Devices& d)
    {
        EXPECT_FALSE(fs::exists(d.member->libraries() / "Holiday")) << d.member->log();
        ASSERT_TRUE(waitUntil([&] { return connected(*d.owner, d.memberID) && connected(*d.member, d.ownerID); }));
        ASSERT_NO_FATAL_FAILURE(invite(*d.owner, d.memberID, d.ownerInstance));
        ASSERT_TRUE(waitUntil([&] {
            return d.member->answers(
                "/clones", [](const json& clones) { return !clones.empty() && clones.back()["state"] == "done"; });
        }, 120s))
            << d.member->call("GET", "/clones").dump() << d.owner->log() << d.member->log();
        ASSERT_NO_FATAL_FAILURE(expectMemberWhole(d, "cloned again"));
        EXPECT_FALSE(anyCloneMark(d.member->libraries()));
    }

    int trials = 0;
    int photos = 0;
    std::vector<std::string> expected;
};

TEST_F(CloneKill, AMemberKilledInItsCloneEndsWholeOrRemovedAndTheNextInvitationClonesTheLibrary)
{
    const int window = environmentNumber("QUILLO_CLONE_KILL_WINDOW_MS", 200);
    const std::uint64_t seed = test::killTestSeed();
    std::mt19937_64 random(seed);
    int whole = 0;
    int removed = 0;
    test::runInLoop([&] {
        for (int trial = 0; trial < trials; ++trial) {
            const int delay = std::uniform_int_distribution<int>(0, window)(random);
            SCOPED_TRACE("trial " + std::to_string(trial) + ", kill " + std::to_string(delay) + " ms after the accept");
            Devices d;
            ASSERT_NO_FATAL_FAILURE(startDevices(d, temp.path() / ("member-" + std::to_string(trial))));
            const double accepted = inviteAndAwaitAccept(d);
            ASSERT_GT(accepted, 0);
            sleepUntilSteady(accepted + delay / 1000.0);
            const std::string phase = clonePhase(*d.member);
            d.member->kill();
            d.member->start();
            // At its start the member finishes loading its libraries: no folder keeps a clone mark.
            ASSERT_TRUE(waitUntil([&] { return d.member->answers("/libraries", [](const json&) { return true; }); }));
            ASSERT_TRUE(waitUntil([&] { return !anyCloneMark(d.member->libraries()); })) << d.member->log();
            const bool kept = !instanceOf(*d.member, d.library).empty();
            if (kept) {
                ++whole;
                // A kept clone is whole: its catalog lists every photo, and each arrives on disk.
                expectMemberWhole(d, "a kept clone is whole");
            } else {
                ++removed;
                ASSERT_NO_FATAL_FAILURE(cloneAgain(d));
            }
            ASSERT_TRUE(waitUntil([&] { return connected(*d.owner, d.memberID); }));
            d.owner->answers("POST", "/sync", [](const json&) { return true; }, {{"instance", d.ownerInstance}});
            expectOwnerWhole(d);
            std::cout << "[clone kill] member trial " << trial << ": killed " << delay << " ms after the accept, in "
                      << phase << "; " << (kept ? "kept, whole" : "removed, cloned again") << ", "
                      << d.photosCompared << " photos compared" << std::endl;
            if (::testing::Test::HasFailure())
                break;
        }
    });
    std::cout << "[clone kill] " << trials << " member kills, " << photos << " photos: " << whole << " whole, "
              << removed << " removed and cloned again" << std::endl;
    ::testing::Test::RecordProperty("clone_kill_whole", whole);
    ::testing::Test::RecordProperty("clone_kill_removed", removed);
}

TEST_F(CloneKill, AnOwnerKilledAfterTheAcceptLeavesTheMemberWholeAndSynchronising)
{
    const int window = environmentNumber("QUILLO_CLONE_KILL_OWNER_WINDOW_MS", 3000);
    const std::uint64_t seed = test::killTestSeed();
    std::mt19937_64 random(seed + 1);
    int whole = 0;
    int removed = 0;
    test::runInLoop([&] {
        for (int trial = 0; trial < trials; ++trial) {
            const int delay = std::uniform_int_distribution<int>(0, window)(random);
            SCOPED_TRACE("trial " + std::to_string(trial) + ", owner killed " + std::to_string(delay) +
                         " ms after the accept");
            Devices d;
            ASSERT_NO_FATAL_FAILURE(startDevices(d, temp.path() / ("owner-" + std::to_string(trial))));
            const double accepted = inviteAndAwaitAccept(d);
            ASSERT_GT(accepted, 0);
            sleepUntilSteady(accepted + delay / 1000.0);
            const std::string phase = clonePhase(*d.member);
            d.owner->kill();
            d.owner->start();
            ASSERT_TRUE(waitUntil([&] { return d.owner->answers("/libraries", [](const json&) { return true; }); }));
            // The member's clone ends by itself, whole or removed.
            ASSERT_TRUE(waitUntil(
                [&] {
                    const json clones = clonesOf(*d.member);
                    return !clones.empty() && clones.back()["state"] != "running";
                },
                120s))
                << d.member->log();
            const bool kept = clonesOf(*d.member).back()["state"] == "done";
            if (kept) {
                ++whole;
                // The member fetches the rest from the owner once it is back.
                expectMemberWhole(d, "the member ends whole");
            } else {
                ++removed;
                ASSERT_NO_FATAL_FAILURE(cloneAgain(d));
            }
            // And synchronises on: a keyword added at the owner arrives.
            const std::string instance = instanceOf(*d.member, d.library);
            const auto ownerKeywords = keywordsByChecksum(*d.owner, d.ownerInstance);
            ASSERT_FALSE(ownerKeywords.empty());
            d.owner->call("POST", "/keyword",
                          {{"instance", d.ownerInstance}, {"checksum", ownerKeywords.begin()->first}, {"keyword", "harbour"}});
            EXPECT_TRUE(waitUntil([&] {
                const auto keywords = keywordsByChecksum(*d.member, instance);
                const auto found = keywords.find(ownerKeywords.begin()->first);
                return found != keywords.end() &&
                       std::find(found->second.begin(), found->second.end(), "harbour") != found->second.end();
            }, 120s))
                << "the member synchronises on" << d.owner->log() << d.member->log();
            expectOwnerWhole(d);
            std::cout << "[clone kill] owner trial " << trial << ": owner killed " << delay
                      << " ms after the accept, member in " << phase << "; "
                      << (kept ? "clone kept, whole" : "clone removed, cloned again") << ", " << d.photosCompared
                      << " photos compared" << std::endl;
            if (::testing::Test::HasFailure())
                break;
        }
    });
    std::cout << "[clone kill] " << trials << " owner kills, " << photos << " photos: " << whole << " whole, "
              << removed << " removed and cloned again" << std::endl;
}

TEST_F(CloneKill, AMemberKilledInASynchronisationWithEditsOnBothSidesEndsWithTheKeywordsAgreeing)
{
    const int window = environmentNumber("QUILLO_CLONE_KILL_SYNC_WINDOW_MS", 600);
    const std::uint64_t seed = test::killTestSeed();
    std::mt19937_64 random(seed + 2);
    test::runInLoop([&] {
        for (int trial = 0; trial < trials; ++trial) {
            const int delay = std::uniform_int_distribution<int>(0, window)(random);
            SCOPED_TRACE("trial " + std::to_string(trial) + ", kill " + std::to_string(delay) +
                         " ms into the synchronisation");
            Devices d;
            ASSERT_NO_FATAL_FAILURE(startDevices(d, temp.path() / ("sync-" + std::to_string(trial))));
            ASSERT_NO_FATAL_FAILURE(invite(*d.owner, d.memberID, d.ownerInstance));
            ASSERT_TRUE(waitUntil([&] {
                return d.member->answers(
                    "/clones", [](const json& clones) { return !clones.empty() && clones.back()["state"] == "done"; });
            }, 120s));
            ASSERT_NO_FATAL_FAILURE(expectMemberWhole(d, "the clone before the synchronisation"));
            const std::string instance = instanceOf(*d.member, d.library);
            const auto before = keywordsByChecksum(*d.owner, d.ownerInstance);
            ASSERT_GE(before.size(), 2u);
            // One keyword on each side, on different photos.
            d.owner->call("POST", "/keyword",
                          {{"instance", d.ownerInstance}, {"checksum", before.begin()->first}, {"keyword", "owner-kw"}});
            d.member->call("POST", "/keyword",
                           {{"instance", instance}, {"checksum", before.rbegin()->first}, {"keyword", "member-kw"}});
            const double asked = steadyNow();
            d.member->answers("POST", "/sync", [](const json&) { return true; }, {{"instance", instance}});
            sleepUntilSteady(asked + delay / 1000.0);
            d.member->kill();
            const double restarted = steadyNow();
            d.member->start();
            bool agreed = false;
            EXPECT_TRUE(waitUntil(
                [&] {
                    const auto member = keywordsByChecksum(*d.member, instance);
                    const auto owner = keywordsByChecksum(*d.owner, d.ownerInstance);
                    const auto has = [](const auto& keywords, const std::string& checksum, const char* keyword) {
                        const auto found = keywords.find(checksum);
                        return found != keywords.end() &&
                               std::find(found->second.begin(), found->second.end(), keyword) != found->second.end();
                    };
                    agreed = !member.empty() && member == owner && has(member, before.begin()->first, "owner-kw") &&
                             has(member, before.rbegin()->first, "member-kw");
                    return agreed;
                },
                120s))
                << "both catalogs' keywords agree" << d.owner->log() << d.member->log();
            std::cout << "[clone kill] sync trial " << trial << ": killed " << delay
                      << " ms after the synchronisation was asked; keywords "
                      << (agreed ? "agree " + std::to_string(static_cast<int>((steadyNow() - restarted) * 1000)) +
                                       " ms after the restart"
                                 : std::string("disagree"))
                      << std::endl;
            expectOwnerWhole(d);
            if (::testing::Test::HasFailure())
                break;
        }
    });
}

} // namespace quillo::clone_kill_test
