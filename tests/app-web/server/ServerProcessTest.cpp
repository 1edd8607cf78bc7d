// The real server binary on a temporary libraries folder. It runs in a
// private mount namespace where the settings file and the home folder are
// bound to temporary folders, so nothing outside them is touched; without
// the rights for that the test is skipped.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/app-web/server/LibraryFolders.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace quillo {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class ServerProcess {
public:
    ServerProcess(const fs::path& work, const fs::path& log) : m_log(log)
    {
        const passwd* account = ::getpwuid(::getuid());
        std::string script = "mount -t overlay overlay -o lowerdir=/etc,upperdir=" + quoted(work / "etc") +
                             ",workdir=" + quoted(work / "etc-work") + " /etc && mount --bind " +
                             quoted(work / "home") + " " + quoted(account->pw_dir) + " && exec " +
                             quoted(QUILLO_WEB_BINARY) + " -p " + quoted(work / "public") +
                             " -b 127.0.0.1:18977 >" + quoted(log) + " 2>&1";
        const char* argv[] = {"unshare", "-m", "sh", "-c", script.c_str(), nullptr};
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

    // Waits until the log holds the text "count" times; false after the time-out or when the process ended.
    bool waitForLog(const std::string& text, std::size_t count = 1)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            if (countOf(readFile(m_log), text) >= count)
                return true;
            if (m_pid <= 0 || ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return countOf(readFile(m_log), text) >= count;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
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
    fs::path m_log;
    pid_t m_pid = -1;
    int m_status = 0;
};

class ServerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("unshare -m sh -c 'mount -t tmpfs none /mnt' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no rights for a private mount namespace";
        for (const char* folder : {"etc/quillo", "etc-work", "home", "public", "libraries"})
            fs::create_directories(work() / folder);
        std::ofstream(work() / "etc/quillo/quillo-web.settings")
            << "{\n  // folders of this run\n  \"global\": {\"librariesPath\": \"" << libraries().string()
            << "\", \"globalCachePath\": \"" << (work() / "cache").string() << "\", \"jitCachePath\": \""
            << (work() / "jitcache").string() << "\"}\n}\n";
    }
    fs::path work() const { return temp.path(); }
    fs::path libraries() const { return work() / "libraries"; }
    fs::path log() const { return work() / "server.log"; }

    test::TempDir temp;
};

TEST_F(ServerProcessTest, LoadsScansAndShutsDownCleanlyOnSigterm)
{
    test::writeLibrary(libraries() / "first");
    test::writeLibrary(libraries() / "second", test::CatalogName::legacy);
    test::writeLibrary(libraries() / ".hidden");
    std::ofstream(libraries() / "notes.txt") << "not a library";
    {
        ServerProcess server(work(), log());
        ASSERT_TRUE(server.waitForLog("ENABLE FOR ", 2)) << readFile(log());
        EXPECT_EQ(countOf(readFile(log()), "Loading local library at "), 2u);
        EXPECT_TRUE(fs::exists(libraries() / "first/.lock"));
        EXPECT_TRUE(fs::exists(libraries() / "second/.lock"));
        EXPECT_FALSE(fs::exists(libraries() / ".hidden/.lock"));

        // A photo copied in is found by the scan and written into its event's catalog.
        std::ofstream(libraries() / "first/2020/07-01 Trip/img3.jpg") << test::sampleFileContent;
        const fs::path eventCatalog = libraries() / "first/2020/07-01 Trip/Quillo Event File.quillonode";
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readFile(eventCatalog).find("img3.jpg") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_NE(readFile(eventCatalog).find("img3.jpg"), std::string::npos) << readFile(log());

        EXPECT_EQ(server.terminate(), 0) << readFile(log());
    }
    const std::string text = readFile(log());
    EXPECT_NE(text.find("Event loop has exited. Shutting down..."), std::string::npos) << text;
    EXPECT_NE(text.find("Local libraries dispose complete."), std::string::npos) << text;
    EXPECT_EQ(text.find("[error] [bramo.library"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(libraries() / "first/.lock"));
    EXPECT_FALSE(fs::exists(libraries() / "second/.lock"));
    EXPECT_TRUE(fs::exists(libraries() / "second/Quillo Library File.quillonode"));
}

// Waits for the lock renewal (20 s) that finds the lock file gone.
TEST_F(ServerProcessTest, ALibraryFolderDeletedWhileRunningIsDiscardedAndTheOthersGoOn)
{
    test::writeLibrary(libraries() / "first");
    test::writeLibrary(libraries() / "second");
    {
        ServerProcess server(work(), log());
        ASSERT_TRUE(server.waitForLog("ENABLE FOR ", 2)) << readFile(log());
        fs::remove_all(libraries() / "second");
        EXPECT_TRUE(server.waitForLog("Discarding failed library")) << readFile(log());
        EXPECT_TRUE(fs::exists(libraries() / "first/.lock"));
        EXPECT_EQ(server.terminate(), 0) << readFile(log());
    }
    const std::string text = readFile(log());
    EXPECT_NE(text.find("Local libraries dispose complete."), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(libraries() / "first/.lock"));
}

} // namespace
} // namespace quillo
