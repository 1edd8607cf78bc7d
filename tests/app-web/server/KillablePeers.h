#pragma once
// Test peers (quillo-peer with a libraries folder) that a kill test starts,
// pairs, invites, kills with SIGKILL and starts again on the same folders,
// and what it asks them through their control routes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/net/HttpClient.h"
#include "base/net/SocketAddress.h"
#include "librarystorage/registry/UnfinishedClone.h"
#include "tests/app-web/server/PeerControlCall.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestNetworkNamespace.h"

extern char** environ;

namespace quillo::kill_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Polls as a task, so that the loop serves the processes meanwhile.
inline bool waitUntil(const std::function<bool()>& condition, Duration timeout = 60s)
{
    return test::eventuallyWithin(condition, timeout);
}

inline int environmentNumber(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::stoi(text) : fallback;
}

// Where a test peer keeps its identity, its libraries, and its logs and
// JIT cache (`work`).
struct PeerFolders {
    fs::path identity;
    fs::path libraries;
    fs::path work;
};

// A test peer that can be killed and started again on the same folders.
class KillablePeer {
public:
    // With its identity, libraries, logs and JIT cache below `folder`; one
    // that accepts invitations announces `deviceType`.
    KillablePeer(std::string binary, const fs::path& folder, bool acceptInvitations,
                 std::string deviceType = "server")
        : KillablePeer(std::move(binary), PeerFolders{folder / "identity", folder / "libraries", folder},
                       acceptInvitations, std::move(deviceType))
    {
    }
    KillablePeer(std::string binary, PeerFolders folders, bool acceptInvitations, std::string deviceType = "server")
        : m_binary(std::move(binary)),
          m_folders(std::move(folders)),
          m_acceptInvitations(acceptInvitations),
          m_deviceType(std::move(deviceType)),
          m_control({"127.0.0.1", static_cast<std::uint16_t>(test::freePort())}),
          m_client({})
    {
        fs::create_directories(m_folders.work);
    }
    ~KillablePeer() { kill(); }
    KillablePeer(const KillablePeer&) = delete;
    KillablePeer& operator=(const KillablePeer&) = delete;

    void start()
    {
        const std::string identity = m_folders.identity.string();
        const std::string libraries = m_folders.libraries.string();
        const std::string control = m_control.toString();
        const std::string jitCache = (m_folders.work / "jit").string();
        std::vector<const char*> argv = {m_binary.c_str(), "--identity", identity.c_str(), "--libraries",
                                         libraries.c_str(), "--control", control.c_str()};
        // Every device's fetcher reads the files it lacks through the
        // quillo-file handler: those a device stores, and those changed
        // elsewhere in a folder it holds without storing it.
        argv.push_back("--jit-cache");
        argv.push_back(jitCache.c_str());
        if (m_acceptInvitations) {
            // A device (a home server unless told) that keeps every file of
            // the libraries it joins.
            argv.push_back("--accept-invitations");
            argv.push_back("--device-type");
            argv.push_back(m_deviceType.c_str());
        }
        for (const std::string& argument : m_arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        const std::string log = logPath(++m_starts).string();
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&m_pid, m_binary.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0)
            m_pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    // Starts it and waits until its control endpoint answers; false when it does not.
    bool startAndWait()
    {
        start();
        return m_pid > 0 && waitUntil([&] { return answers("/libraries", [](const json&) { return true; }); });
    }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    // Passed on every start from the next one on.
    void addArguments(const std::vector<std::string>& arguments)
    {
        m_arguments.insert(m_arguments.end(), arguments.begin(), arguments.end());
    }

    fs::path libraries() const { return m_folders.libraries; }
    // The log of its latest start.
    std::string log() const { return test::readFile(logPath(m_starts)); }
    // The last lines of the log of each start, the latest last.
    std::string logTail(std::size_t lines) const
    {
        std::string tail;
        for (int start = 1; start <= m_starts; ++start) {
            std::deque<std::string> kept;
            std::istringstream text(test::readFile(logPath(start)));
            for (std::string line; std::getline(text, line);) {
                kept.push_back(std::move(line));
                if (kept.size() > lines)
                    kept.pop_front();
            }
            tail += "--- " + logPath(start).string() + ", its last " + std::to_string(kept.size()) + " lines\n";
            for (const std::string& line : kept)
                tail += line + "\n";
        }
        return tail;
    }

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
    // A call on a connection of its own, for a task that runs beside others calling the peer.
    json callAside(const std::string& method, const std::string& path, const json& body = nullptr)
    {
        HttpClient client({});
        return test::peerControlCall(client, m_control, method, path, body);
    }

private:
    fs::path logPath(int start) const { return m_folders.work / ("peer-" + std::to_string(start) + ".log"); }

    std::string m_binary;
    PeerFolders m_folders;
    bool m_acceptInvitations;
    std::string m_deviceType;
    SocketAddress m_control;
    HttpClient m_client;
    std::vector<std::string> m_arguments;
    pid_t m_pid = -1;
    int m_starts = 0;
};

// The paths of the library's photos as a catalog the peer answered lists
// them, none missing or in the trash.
inline std::vector<std::string> presentPhotos(const json& catalog)
{
    std::vector<std::string> paths;
    for (const json& file : catalog["files"])
        if (!file["missing"].get<bool>() && !file["inTrash"].get<bool>() &&
            fs::path(file["path"].get<std::string>()).extension() == ".jpg")
            paths.push_back(file["path"]);
    return paths;
}

// How many photos of the library the peer's catalog lists, none missing or in the trash.
inline std::size_t presentFiles(KillablePeer& peer, const std::string& instance)
{
    std::size_t count = 0;
    peer.answers("/catalog?instance=" + instance, [&](const json& catalog) {
        count = presentPhotos(catalog).size();
        return true;
    });
    return count;
}

// The instance of the library that the peer holds; empty when none.
inline std::string instanceOf(KillablePeer& peer, const std::string& library)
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

inline bool anyCloneMark(const fs::path& libraries)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(libraries, error))
        if (fs::exists(entry.path() / registry::cloneMarkName))
            return true;
    return false;
}

// An owner of libraries and a device that accepts their invitations (a
// home server), once paired; the owner's library when it made one.
struct PairedPeers {
    std::unique_ptr<KillablePeer> owner;
    std::unique_ptr<KillablePeer> member;
    std::string ownerID;
    std::string memberID;
    std::string library;
    std::string ownerInstance;
};

// Skipped unless the CTest entry runs it in namespaces of its own, with the
// named variable and QUILLO_PEER_BINARY set; pairs and invites test peers.
class PeerKillTest : public ::testing::Test {
protected:
    PeerKillTest(const char* namespaceVariable, const char* testName)
        : m_namespaceVariable(namespaceVariable), m_testName(testName)
    {}

    void SetUp() override
    {
        if (!std::getenv(m_namespaceVariable) || !std::getenv("QUILLO_PEER_BINARY"))
            GTEST_SKIP() << "runs as the CTest test " << m_testName << ", in a network namespace of its own";
        if (!test::inTestNetworkNamespace())
            GTEST_SKIP() << "not in a network namespace of its own (unshare -n)";
        ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
    }

    // Starts both below `base`, pairs them and waits until each sees the other connected.
    void startPaired(PairedPeers& d, const fs::path& base)
    {
        d.owner = std::make_unique<KillablePeer>(std::getenv("QUILLO_PEER_BINARY"), base / "owner", false);
        d.member = std::make_unique<KillablePeer>(std::getenv("QUILLO_PEER_BINARY"), base / "member", true);
        d.owner->addArguments(peerArguments);
        d.member->addArguments(peerArguments);
        d.owner->start();
        d.member->start();
        ASSERT_NO_FATAL_FAILURE(pair(*d.owner, *d.member)) << d.owner->log() << d.member->log();
        d.memberID = d.member->call("GET", "/self")["id"];
        d.ownerID = d.owner->call("GET", "/self")["id"];
        ASSERT_TRUE(waitUntil([&] { return connected(*d.owner, d.memberID) && connected(*d.member, d.ownerID); }));
    }

    // The owner's library "Holiday" of the photos below `photos`.
    void createLibrary(PairedPeers& d, const fs::path& photos, int count, bool thumbnails)
    {
        const json created = d.owner->call(
            "POST", "/libraries", {{"name", "Holiday"}, {"photos", photos.string()}, {"thumbnails", thumbnails}});
        ASSERT_EQ(created["files"], count) << created.dump();
        d.library = created["library"];
        d.ownerInstance = created["instance"];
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

    // Invites the member to the owner's library and waits until it has
    // cloned it ("memberInstance" its instance) and "holdsAll" says the
    // clone holds every photo.
    void inviteAndWaitForClone(PairedPeers& d, std::string& memberInstance, const std::function<bool()>& holdsAll)
    {
        inviteAndWaitForClone(*d.owner, d.ownerInstance, d.library, *d.member, d.memberID, memberInstance, holdsAll);
    }
    // The same for any device the owner of the library invites.
    void inviteAndWaitForClone(KillablePeer& owner, const std::string& ownerInstance, const std::string& library,
                               KillablePeer& member, const std::string& memberID, std::string& memberInstance,
                               const std::function<bool()>& holdsAll)
    {
        ASSERT_NO_FATAL_FAILURE(invite(owner, memberID, ownerInstance));
        ASSERT_TRUE(waitUntil(
            [&] {
                memberInstance = instanceOf(member, library);
                return !memberInstance.empty() && holdsAll();
            },
            120s))
            << member.call("GET", "/clones").dump() << member.logTail(200);
    }

    test::TempDir temp;
    // Given to both test peers that startPaired starts.
    std::vector<std::string> peerArguments;

private:
    const char* m_namespaceVariable;
    const char* m_testName;
};


inline double steadyNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Waits as a task until the steady clock reads `when` (seconds).
inline void sleepUntilSteady(double when)
{
    const double left = when - steadyNow();
    if (left > 0)
        sleep(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(left)));
}

inline json clonesOf(KillablePeer& member)
{
    json clones = json::array();
    member.answers("/clones", [&](const json& list) {
        clones = list;
        return true;
    });
    return clones;
}

// Where the member's latest clone stands: its stage, or its end.
inline std::string clonePhase(KillablePeer& member)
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

inline std::map<std::string, std::vector<std::string>> keywordsByChecksum(KillablePeer& peer, const std::string& instance)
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

} // namespace quillo::kill_test
