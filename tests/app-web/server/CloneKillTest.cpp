// A clone killed at a random moment: two test peers (quillo-peer with a
// libraries folder), the owner of a library of photos and a device that
// accepts its invitation. The cloning device is killed with SIGKILL at a
// seeded random moment during the clone or the first synchronisation after
// it, then started again. Every trial must end with the whole library on
// it, or with no folder left and a second invitation that clones the whole
// library; the owner never loses a photo. Runs as the CTest test
// CloneKill, in mount and network namespaces made for it
// (QUILLO_CLONE_KILL_NETNS, with QUILLO_PEER_BINARY naming the test peer);
// elsewhere it is skipped. QUILLO_CLONE_KILL_TRIALS and
// QUILLO_CLONE_KILL_PHOTOS set the trials and the library's size
// (QUILLO_KILL_SEED replays a run).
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
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/net/HttpClient.h"
#include "base/net/SocketAddress.h"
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
        std::vector<const char*> argv = {m_binary.c_str(), "--identity", identity.c_str(), "--libraries",
                                         libraries.c_str(), "--control", control.c_str()};
        if (m_acceptInvitations)
            argv.push_back("--accept-invitations");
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

// The library's files as the peer's catalog lists them, none missing or in the trash.
std::size_t presentFiles(KillablePeer& peer, const std::string& instance)
{
    std::size_t count = 0;
    peer.answers("/catalog?instance=" + instance, [&](const json& catalog) {
        for (const json& file : catalog["files"])
            if (!file["missing"].get<bool>() && !file["inTrash"].get<bool>())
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

class CloneKill : public ::testing::Test {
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

TEST_F(CloneKill, AKilledCloneEndsWholeOrRemovedAndTheNextInvitationClonesTheLibrary)
{
    const int trials = environmentNumber("QUILLO_CLONE_KILL_TRIALS", 3);
    const int photos = environmentNumber("QUILLO_CLONE_KILL_PHOTOS", 40);
    // From the invitation to past the first synchronisation of a clone of the default size.
    const int window = environmentNumber("QUILLO_CLONE_KILL_WINDOW_MS", 600);
    const std::uint64_t seed = test::killTestSeed();
    std::mt19937_64 random(seed);
    test::writePhotos(temp.path() / "photos", photos);
    int whole = 0;
    int removed = 0;
    test::runInLoop([&] {
        for (int trial = 0; trial < trials; ++trial) {
            const int delay = std::uniform_int_distribution<int>(0, window)(random);
            SCOPED_TRACE("trial " + std::to_string(trial) + ", kill after " + std::to_string(delay) + " ms");
            const fs::path base = temp.path() / ("trial-" + std::to_string(trial));
            KillablePeer owner(std::getenv("QUILLO_PEER_BINARY"), base / "owner", false);
            KillablePeer member(std::getenv("QUILLO_PEER_BINARY"), base / "member", true);
            owner.start();
            member.start();
            ASSERT_NO_FATAL_FAILURE(pair(owner, member)) << owner.log() << member.log();
            const std::string memberID = member.call("GET", "/self")["id"];
            const std::string ownerID = owner.call("GET", "/self")["id"];
            ASSERT_TRUE(waitUntil([&] { return connected(owner, memberID) && connected(member, ownerID); }));
            const json created = owner.call(
                "POST", "/libraries", {{"name", "Holiday"}, {"photos", (temp.path() / "photos").string()}});
            ASSERT_EQ(created["files"], photos) << created.dump();
            const std::string library = created["library"];
            const std::string ownerInstance = created["instance"];

            ASSERT_NO_FATAL_FAILURE(invite(owner, memberID, ownerInstance));
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            member.kill();
            member.start();
            // At its start the member finishes loading its libraries: no folder keeps a clone mark.
            ASSERT_TRUE(waitUntil([&] { return member.answers("/libraries", [](const json&) { return true; }); }));
            ASSERT_TRUE(waitUntil([&] { return !anyCloneMark(member.libraries()); })) << member.log();
            const std::string kept = instanceOf(member, library);
            long cloneTime = -1;
            if (!kept.empty()) {
                ++whole;
                std::size_t listed = 0;
                member.answers("/catalog?instance=" + kept, [&](const json& catalog) {
                    listed = catalog["files"].size();
                    return true;
                });
                EXPECT_EQ(listed, static_cast<std::size_t>(photos)) << "a kept clone is whole";
            } else {
                ++removed;
                EXPECT_FALSE(fs::exists(member.libraries() / "Holiday")) << member.log();
                ASSERT_TRUE(waitUntil([&] { return connected(owner, memberID) && connected(member, ownerID); }));
                const auto invited = std::chrono::steady_clock::now();
                ASSERT_NO_FATAL_FAILURE(invite(owner, memberID, ownerInstance));
                std::string again;
                ASSERT_TRUE(waitUntil(
                    [&] {
                        again = instanceOf(member, library);
                        std::size_t listed = 0;
                        if (!again.empty())
                            member.answers("/catalog?instance=" + again, [&](const json& catalog) {
                                listed = catalog["files"].size();
                                return true;
                            });
                        return listed == static_cast<std::size_t>(photos) &&
                               member.answers("/clones", [](const json& clones) {
                                   return !clones.empty() && clones.back()["state"] == "done";
                               });
                    },
                    120s))
                    << member.call("GET", "/clones").dump() << owner.call("GET", "/invite").dump() << owner.log()
                    << member.log();
                EXPECT_FALSE(anyCloneMark(member.libraries()));
                cloneTime = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  invited)
                                .count();
            }
            // Linked again, the member never makes the owner delete a photo.
            ASSERT_TRUE(waitUntil([&] { return connected(owner, memberID); }));
            owner.answers("POST", "/sync", [](const json&) { return true; }, {{"instance", ownerInstance}});
            EXPECT_EQ(presentFiles(owner, ownerInstance), static_cast<std::size_t>(photos)) << owner.log();
            std::size_t onDisk = 0;
            for (const auto& entry : fs::recursive_directory_iterator(owner.libraries() / "Holiday"))
                onDisk += entry.path().extension() == ".jpg";
            EXPECT_EQ(onDisk, static_cast<std::size_t>(photos));
            std::cout << "[clone kill] trial " << trial << ": killed after " << delay << " ms, "
                      << (kept.empty() ? "removed, cloned again in " + std::to_string(cloneTime) + " ms" : "whole")
                      << std::endl;
            if (::testing::Test::HasFailure())
                break;
        }
    });
    std::cout << "[clone kill] " << trials << " trials of " << photos << " photos: " << whole << " whole, " << removed
              << " removed and cloned again" << std::endl;
    ::testing::Test::RecordProperty("clone_kill_whole", whole);
    ::testing::Test::RecordProperty("clone_kill_removed", removed);
}

} // namespace quillo::clone_kill_test
