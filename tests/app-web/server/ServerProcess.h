#pragma once
// The real server binary on a temporary libraries folder. It runs in a
// private mount namespace where the settings file and the home folder are
// bound to temporary folders, so nothing outside them is touched; without
// the rights for that the tests are skipped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"

extern char** environ;

namespace quillo::test {

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// The log's lines at error level or above, except those holding one of the expected texts.
inline std::string errorLines(const std::string& log, const std::vector<std::string>& expected = {})
{
    std::string found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" [error] [") == std::string::npos && line.find(" [fatal] [") == std::string::npos)
            continue;
        if (std::none_of(expected.begin(), expected.end(),
                         [&](const std::string& text) { return line.find(text) != std::string::npos; }))
            found += line + "\n";
    }
    return found;
}

// Polls the condition; false when it still fails after the time-out.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds timeout,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(50))
{
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

// A port nothing listens on just now, so that servers started side by side do not meet.
inline int freePort()
{
    int port = 0;
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        ::close(probe);
    return port != 0 ? port : 18977;
}

class ServerProcess {
public:
    enum class Network {
        own,    // a network namespace of its own
        caller, // the caller's, which the test made for itself and its clients
    };

    // How the binary is started, when not with the fixture's folders and a free port.
    struct Start {
        // The server's arguments; empty: "-p <work>/public -b <bindHost>:<port>".
        std::vector<std::string> arguments;
        // Shell words run before the binary, which they start with the rest of their arguments.
        std::string wrapper;
        // The server runs without the rights to read what its file modes forbid, even as root.
        bool withoutReadOverride = false;
        // The host of the default "-b" argument.
        std::string bindHost = "127.0.0.1";
    };

    ServerProcess(const std::filesystem::path& work, const std::filesystem::path& log, Network network = Network::own)
        : ServerProcess(work, log, network, Start{})
    {
    }
    ServerProcess(const std::filesystem::path& work, const std::filesystem::path& log, Network network,
                  const std::string& bindHost)
        : ServerProcess(work, log, network, Start{.bindHost = bindHost})
    {
    }
    ServerProcess(const std::filesystem::path& work, const std::filesystem::path& log, Network network,
                  const Start& start)
        : m_log(log), m_port(freePort())
    {
        const passwd* account = ::getpwuid(::getuid());
        std::string arguments;
        if (start.arguments.empty())
            arguments = " -p " + quoted(work / "public") + " -b " + start.bindHost + ":" + std::to_string(m_port);
        for (const auto& argument : start.arguments)
            arguments += " " + quoted(argument);
        const std::string prefix =
            (start.withoutReadOverride ? "setpriv --bounding-set -dac_override,-dac_read_search " : "") +
            (start.wrapper.empty() ? "" : start.wrapper + " ");
        std::string script = std::string(network == Network::own ? "ip link set lo up && " : "") +
                             "mount -t overlay overlay -o lowerdir=/etc,upperdir=" + quoted(work / "etc") +
                             ",workdir=" + quoted(work / "etc-work") + " /etc && mount --bind " +
                             quoted(work / "home") + " " + quoted(account->pw_dir) + " && exec " + prefix +
                             quoted(QUILLO_WEB_BINARY) + arguments + " >" + quoted(log) + " 2>&1";
        // Private mount and network namespaces: the server sees only its
        // own folders and listens on nothing but its own loopback.
        const char* ownArgv[] = {"unshare", "-m", "-n", "sh", "-c", script.c_str(), nullptr};
        const char* callerArgv[] = {"unshare", "-m", "sh", "-c", script.c_str(), nullptr};
        const char** argv = network == Network::own ? ownArgv : callerArgv;
        if (::posix_spawnp(&m_pid, "unshare", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
    }
    ~ServerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    pid_t pid() const { return m_pid; }
    int port() const { return m_port; }
    std::string log() const { return readFile(m_log); }

    // Waits until the log holds the text "count" times; false after the time-out or when the process ended.
    bool waitForLog(const std::string& text, std::size_t count = 1,
                    std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (countOf(log(), text) >= count)
                return true;
            if (!running())
                return countOf(log(), text) >= count;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits for the process to end by itself and answers its exit status: -1 for a signal or a
    // failure, -2 when it still runs after the time-out.
    int waitForExit(std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (running()) {
            if (std::chrono::steady_clock::now() > until)
                return -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    bool running()
    {
        if (m_pid > 0 && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid)
            m_pid = -1;
        return m_pid > 0;
    }
    // Sends SIGTERM and answers the exit status: -1 for a signal or a failure, -2 when the
    // process did not end within a minute (it is killed then).
    int terminate()
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, SIGTERM);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (::waitpid(m_pid, &m_status, WNOHANG) != m_pid) {
            if (std::chrono::steady_clock::now() > until)
                return -2; // the destructor kills it
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_pid = -1;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

    std::filesystem::path m_log;
    int m_port = 0;
    pid_t m_pid = -1;
    int m_status = 0;
};

// A temporary folder with the settings, home, public and libraries folders of one server.
class ServerProcessFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("unshare -m -n sh -c 'ip link set lo up && mount -t tmpfs none /mnt' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no rights for private mount and network namespaces";
        for (const char* folder : {"etc/quillo", "etc-work", "home", "public", "libraries"})
            std::filesystem::create_directories(work() / folder);
        std::ofstream(work() / "etc/quillo/quillo-web.settings")
            << "{\n  // folders of this run\n  \"global\": {\"librariesPath\": \"" << libraries().string()
            << "\", \"globalCachePath\": \"" << (work() / "cache").string() << "\", \"jitCachePath\": \""
            << (work() / "jitcache").string() << "\"}\n}\n";
    }
    std::filesystem::path work() const { return temp.path(); }
    std::filesystem::path libraries() const { return work() / "libraries"; }
    // Each start writes a log of its own.
    std::filesystem::path log(int start = 1) const { return work() / ("server-" + std::to_string(start) + ".log"); }

    TempDir temp;
};

} // namespace quillo::test
