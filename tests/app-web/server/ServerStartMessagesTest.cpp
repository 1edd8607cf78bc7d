// The real server binary: what its log says when it cannot start, about its
// settings file, and about library folders and photos it cannot read.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app-web/server/LibraryFolders.h"
#include "tests/app-web/server/ServerProcess.h"

namespace quillo::startmessages_test {

namespace fs = std::filesystem;

// The log's lines from the last one at error level on; empty without one.
inline std::vector<std::string> fromLastError(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" [error] [") != std::string::npos)
            lines.clear();
        if (line.find(" [error] [") != std::string::npos || !lines.empty())
            lines.push_back(line);
    }
    return lines;
}

// The log's lines that contain the text.
inline std::vector<std::string> linesWith(const std::string& log, const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    return lines;
}

class ServerStartMessagesTest : public test::ServerProcessFixture {
protected:
    // Replaces the fixture's settings file with one whose "global" section holds these members.
    void writeGlobalSettings(const std::string& members)
    {
        std::ofstream(work() / "etc/quillo/quillo-web.settings") << "{\"global\": {" << members << "}}\n";
    }
    std::string foldersOfThisRun() const
    {
        return "\"librariesPath\": \"" + libraries().string() + "\", \"globalCachePath\": \""
            + (work() / "cache").string() + "\", \"jitCachePath\": \"" + (work() / "jitcache").string() + "\"";
    }
};

TEST_F(ServerStartMessagesTest, AFailedStartEndsWithOneErrorLineNamingTheCauseAndWhatToChange)
{
    const std::string publicDir = (work() / "public").string();
    const std::string holdPort
        = "perl -e 'use IO::Socket::INET; my $s = IO::Socket::INET->new(LocalAddr => \"127.0.0.1\", "
          "LocalPort => 8080, Listen => 1) or die; exit(system(@ARGV) >> 8)'";
    std::ofstream(work() / "plain-file") << "not a folder";
    struct Case {
        const char* name;
        std::string settings; // members of "global"; empty: the fixture's
        test::ServerProcess::Start start;
        std::vector<std::string> expected; // all in the last error line
    };
    const std::string file = " in section 'global' of /etc/quillo/quillo-web.settings must be an absolute folder path";
    const Case cases[] = {
        {"address in use", "", {{"-p", publicDir, "-b", "127.0.0.1:8080"}, holdPort},
            {"[error] [bramo.web.app] Cannot listen on 127.0.0.1:8080: the address is already in use by another "
             "program",
                "--bind-address"}},
        {"address of no interface", "", {{"-p", publicDir, "-b", "192.0.2.1:8080"}},
            {"Cannot listen on 192.0.2.1:8080: this machine has no such address", "--bind-address"}},
        {"malformed bind address", "", {{"-p", publicDir, "-b", "127.0.0.1:0"}},
            {"Invalid bind address '127.0.0.1:0': The port must be a number from 1 to 65535", "--bind-address"}},
        {"public folder missing", "", {{"-p", (work() / "absent").string()}},
            {"The specified directory does not exist: " + (work() / "absent").string(), "--public-dir"}},
        {"public folder is a file", "", {{"-p", (work() / "plain-file").string()}},
            {"The specified path is not a directory: " + (work() / "plain-file").string(), "--public-dir"}},
        {"relative libraries path", "\"librariesPath\": \"libraries\"", {},
            {"Failed to start the server: The setting 'librariesPath'" + file + ", not 'libraries'"}},
        {"empty global cache path", "\"globalCachePath\": \"\"", {},
            {"Failed to start the server: The setting 'globalCachePath'" + file + ", not empty"}},
        {"relative just-in-time cache path", "\"jitCachePath\": \"./jit\"", {},
            {"Failed to start the server: The setting 'jitCachePath'" + file + ", not './jit'"}},
        {"libraries folder cannot be made", "\"librariesPath\": \"" + (work() / "plain-file/libraries").string() + "\"",
            {},
            {"Failed to start the server: Cannot make the libraries folder "
                    + (work() / "plain-file/libraries").string() + ": Not a directory",
                "'librariesPath'"}},
    };
    int start = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.settings.empty())
            writeGlobalSettings(foldersOfThisRun());
        else
            writeGlobalSettings(c.settings);
        ++start;
        std::string text;
        {
            test::ServerProcess server(work(), log(start), test::ServerProcess::Network::own, c.start);
            EXPECT_EQ(server.waitForExit(), 1);
            text = test::readFile(log(start));
        }
        // The cause is the last error line: what follows is the shutdown, at info level.
        const std::vector<std::string> tail = fromLastError(text);
        ASSERT_FALSE(tail.empty()) << text;
        for (const auto& part : c.expected)
            EXPECT_NE(tail.front().find(part), std::string::npos) << part << "\n" << text;
        for (std::size_t i = 1; i < tail.size(); ++i)
            EXPECT_EQ(tail[i].find("] [warn] ["), std::string::npos) << tail[i];
        // No library internals.
        EXPECT_EQ(text.find("[system:"), std::string::npos) << text;
        EXPECT_EQ(text.find("/usr/include"), std::string::npos) << text;
        EXPECT_EQ(test::countOf(text, " [error] ["), 1u) << text;
    }
}

TEST_F(ServerStartMessagesTest, TheSettingsFileReadIsNamedAndEachUnknownKeyWarnedAbout)
{
    writeGlobalSettings(foldersOfThisRun() + ", \"libraryPath\": \"/typo\", \"allowedHosts\": [\"nas\"]");
    test::ServerProcess server(work(), log());
    ASSERT_TRUE(server.waitForLog("Web interface: http://")) << test::readFile(log());
    EXPECT_EQ(server.terminate(), 0);

    const std::string text = test::readFile(log());
    EXPECT_EQ(
        test::countOf(text, "[info] [quillo.core.settings] Settings read from '/etc/quillo/quillo-web.settings'"), 1u)
        << text;
    EXPECT_EQ(test::countOf(text,
                  "[warn] [quillo.core.settings] Settings file '/etc/quillo/quillo-web.settings': the "
                  "key 'libraryPath' of section 'global' is not a setting of this server and is ignored"),
        1u)
        << text;
    EXPECT_EQ(text.find("'allowedHosts'"), std::string::npos) << text;
    EXPECT_EQ(test::errorLines(text), "") << text;
}

TEST_F(ServerStartMessagesTest, ABrokenSettingsFileIsAnErrorAndTheServerRunsOnTheDefaults)
{
    std::ofstream(work() / "etc/quillo/quillo-web.settings") << "{\"global\": {\"librariesPath\": \"/srv\",}\n";
    test::ServerProcess server(work(), log());
    ASSERT_TRUE(server.waitForLog("Web interface: http://")) << test::readFile(log());
    EXPECT_EQ(server.terminate(), 0);

    const std::string text = test::readFile(log());
    EXPECT_EQ(test::errorLines(text, {"Failed to parse settings file '/etc/quillo/quillo-web.settings': "}), "")
        << text;
    EXPECT_NE(test::errorLines(text), "") << text;
    EXPECT_TRUE(fs::is_directory(work() / "home/.local/lib/quillo-web/libraries")) << text;
    EXPECT_FALSE(fs::exists("/srv/.lock"));
}

TEST_F(ServerStartMessagesTest, AnUnreadableLibraryFolderIsSaidToBeSoAndUnreadableFoldersAndPhotosAreNamed)
{
    test::writeLibrary(libraries() / "closed");
    test::writeLibrary(libraries() / "open");
    const fs::path closedFolder = libraries() / "open/2020/Individual Photos";
    const fs::path closedPhoto = libraries() / "open/2020/07-01 Trip/img1.jpg";
    ASSERT_EQ(::chmod((libraries() / "closed").c_str(), 0), 0);
    ASSERT_EQ(::chmod(closedFolder.c_str(), 0), 0);
    ASSERT_EQ(::chmod(closedPhoto.c_str(), 0), 0);
    std::string text;
    {
        test::ServerProcess::Start start;
        start.withoutReadOverride = true;
        test::ServerProcess server(work(), log(), test::ServerProcess::Network::own, start);
        EXPECT_TRUE(server.waitForLog("ENABLE FOR ")) << test::readFile(log());
        // Two scans of the open library: one at start, one on the folder's change.
        std::ofstream(libraries() / "open/2020/07-01 Trip/img3.jpg") << test::sampleFileContent;
        EXPECT_TRUE(server.waitForLog("Failed to read folder ")) << test::readFile(log());
        // Time for the second scan to name the folder again, were it to.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(server.terminate(), 0);
        text = test::readFile(log());
    }
    for (const auto& path : {libraries() / "closed", closedFolder, closedPhoto})
        ::chmod(path.c_str(), 0755);

    // Said as such, not as a failure to take the lock.
    const std::string closed
        = "Cannot read library folder " + (libraries() / "closed").string() + ": Permission denied";
    EXPECT_NE(test::countOf(text, closed), 0u) << text;
    EXPECT_EQ(linesWith(text, "lock").size(), linesWith(text, "Acquiring library lock...").size()) << text;
    // Each named in one error line at load and scan.
    // Named by their paths, as a person finds them on disk.
    const std::vector<std::string> photo = linesWith(text, "'" + closedPhoto.string() + "'");
    ASSERT_EQ(photo.size(), 1u) << text;
    EXPECT_NE(photo[0].find(" [error] ["), std::string::npos) << photo[0];
    EXPECT_EQ(
        linesWith(text, "Failed to read folder " + closedFolder.string() + ": Permission denied")
            .size(),
        1u)
        << text;
}

} // namespace quillo::startmessages_test
