// A device killed inside an import of a hundred photos: a test peer
// (quillo-peer with a libraries folder) imports a folder into its library
// and is killed with SIGKILL at a seeded random moment within the time a
// whole import takes, then started again, and the import is run again.
// Afterwards every photo is in the library exactly once, byte for byte, the
// catalog lists each once, and no temporary is left. Each kill prints where
// it landed: the copies placed by then and the temporaries beside them, and
// what the restart settled. Runs as the CTest test ImportKill, in mount and
// network namespaces made for it (QUILLO_IMPORT_KILL_NETNS, with
// QUILLO_PEER_BINARY naming the test peer); elsewhere it is skipped.
// QUILLO_IMPORT_KILL_TRIALS sets the number of kills (QUILLO_KILL_SEED
// replays a run).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/net/HttpClient.h"
#include "base/net/SocketAddress.h"
#include "core/runtime/Task.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "tests/app-web/server/PeerControlCall.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/KillSeed.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TestNetworkNamespace.h"

extern char** environ;

namespace quillo::import_kill_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int photoCount = 100;

// A test peer on an identity folder and a libraries folder; it can be
// killed and started again on the same folders.
class Device {
public:
    Device(std::string binary, fs::path identity, fs::path libraries, fs::path logs)
        : m_binary(std::move(binary)), m_identity(std::move(identity)), m_libraries(std::move(libraries)),
          m_logs(std::move(logs)), m_control({"127.0.0.1", static_cast<std::uint16_t>(test::freePort())}),
          m_client({})
    {
        fs::create_directories(m_logs);
    }
    ~Device() { kill(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Starts the peer and waits until its control endpoint answers.
    bool start()
    {
        const std::string identity = m_identity.string();
        const std::string libraries = m_libraries.string();
        const std::string control = m_control.toString();
        const char* argv[] = {m_binary.c_str(), "--identity", identity.c_str(), "--libraries", libraries.c_str(),
                              "--control", control.c_str(), nullptr};
        const std::string log = logPath(++m_starts).string();
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (::posix_spawn(&m_pid, m_binary.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        return m_pid > 0 && test::eventuallyWithin([&] { return answers("/libraries"); }, 60s);
    }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    json call(const std::string& method, const std::string& path, const json& body = nullptr)
    {
        return test::peerControlCall(m_client, m_control, method, path, body);
    }
    bool answers(const std::string& path)
    {
        try {
            call("GET", path);
            return true;
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception&) {
            return false;
        }
    }

    std::string log() const { return test::readFile(logPath(m_starts)); }

private:
    fs::path logPath(int start) const { return m_logs / ("peer-" + std::to_string(start) + ".log"); }

    std::string m_binary;
    fs::path m_identity;
    fs::path m_libraries;
    fs::path m_logs;
    SocketAddress m_control;
    HttpClient m_client;
    pid_t m_pid = -1;
    int m_starts = 0;
};

// Distinct photos of the camera's size class, each a real JPEG.
std::vector<std::string> writeShoot(const fs::path& folder)
{
    fs::create_directories(folder);
    std::vector<std::string> photos;
    for (int i = 0; i < photoCount; ++i) {
        const auto bytes = encodeJPEG(
            640, 480, 3,
            [i](int y, std::span<std::uint8_t> row) {
                for (std::size_t x = 0; x < row.size(); ++x)
                    row[x] = static_cast<std::uint8_t>((i * 37 + y * 5 + static_cast<int>(x) * (1 + i % 7)) & 0xFF);
            },
            {});
        photos.emplace_back(bytes.begin(), bytes.end());
        std::ofstream(folder / ("I" + std::to_string(1000 + i) + ".jpg"), std::ios::binary) << photos.back();
    }
    return photos;
}

// What lies in the library folder: the photos' bytes with their counts, and the temporaries.
struct LibraryFiles {
    std::map<std::string, int> photos; // bytes, count
    std::vector<std::string> relativePhotos;
    std::vector<std::string> temporaries;
};
LibraryFiles libraryFiles(const fs::path& library)
{
    LibraryFiles files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(library, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::string relative = it->path().lexically_relative(library).string();
        if (name.ends_with(".tmp"))
            files.temporaries.push_back(relative);
        if (name.starts_with(".")) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code ignored;
        if (it->is_regular_file(ignored) && it->path().extension() == ".jpg") {
            ++files.photos[test::readFile(it->path())];
            files.relativePhotos.push_back(relative);
        }
    }
    return files;
}

// The library's photos as the catalog lists them, present and not in the trash.
std::vector<std::string> listedPhotos(Device& device, const std::string& instance)
{
    std::vector<std::string> paths;
    const json catalog = device.call("GET", "/catalog?instance=" + instance);
    for (const json& file : catalog["files"])
        if (!file["missing"].get<bool>() && !file["inTrash"].get<bool>() &&
            fs::path(file["path"].get<std::string>()).extension() == ".jpg")
            paths.push_back(file["path"]);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The line in which the restart told what it settled.
std::string settledLine(const std::string& log)
{
    const auto at = log.find("Imports cut off before: ");
    if (at == std::string::npos)
        return "nothing to settle";
    const auto end = log.find('\n', at);
    return log.substr(at + 24, end == std::string::npos ? std::string::npos : end - at - 24);
}

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

class ImportKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_IMPORT_KILL_NETNS") || !std::getenv("QUILLO_PEER_BINARY"))
            GTEST_SKIP() << "runs as the CTest test ImportKill, in a network namespace of its own";
        if (!test::inTestNetworkNamespace())
            GTEST_SKIP() << "not in a network namespace of its own (unshare -n)";
        ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
        binary = std::getenv("QUILLO_PEER_BINARY");
        const char* trialsText = std::getenv("QUILLO_IMPORT_KILL_TRIALS");
        trials = trialsText && *trialsText ? std::stoi(trialsText) : 3;
    }

    // A new library of no photos on a device; its instance.
    static std::string createLibrary(Device& device, const fs::path& empty)
    {
        fs::create_directories(empty);
        return device.call("POST", "/libraries", {{"name", "Holiday"}, {"photos", empty.string()}})["instance"];
    }
    json importShoot(Device& device, const std::string& instance)
    {
        return device.call("POST", "/import", {{"instance", instance}, {"photos", shoot.string()}});
    }

    std::string binary;
    int trials = 0;
    test::TempDir temp;
    fs::path shoot = temp.path() / "shoot";
};

TEST_F(ImportKill, EveryPhotoIsInTheLibraryOnceAfterTheRestartAndASecondImport)
{
    const std::vector<std::string> photos = writeShoot(shoot);
    std::map<std::string, int> once;
    for (const std::string& photo : photos)
        once[photo] = 1;
    std::mt19937_64 random(test::killTestSeed());
    test::runInLoop([&] {
        // How long a whole import takes here, once the caches are warm: the
        // kills land within it.
        double importMs = 0;
        for (int round = 0; round < 2; ++round) {
            const fs::path libraries = temp.path() / "measure";
            Device device(binary, temp.path() / "identity", libraries, temp.path() / "logs/measure");
            ASSERT_TRUE(device.start()) << device.log();
            const std::string instance = createLibrary(device, temp.path() / "empty");
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(importShoot(device, instance)["files"], photoCount);
            importMs = elapsedMs(started);
            device.kill();
            fs::remove_all(libraries);
        }
        std::printf("a whole import of %d photos takes %.0f ms\n", photoCount, importMs);
        int inside = 0;
        for (int trial = 0; trial < trials; ++trial) {
            const double delay = std::uniform_real_distribution<double>(0.02, 0.98)(random) * importMs;
            SCOPED_TRACE("trial " + std::to_string(trial) + ", kill " + std::to_string(delay) + " ms into the import");
            const fs::path libraries = temp.path() / ("libraries-" + std::to_string(trial));
            const fs::path library = libraries / "Holiday";
            Device device(binary, temp.path() / "identity", libraries, temp.path() / ("logs/" + std::to_string(trial)));
            ASSERT_TRUE(device.start()) << device.log();
            const std::string instance = createLibrary(device, temp.path() / "empty");

            bool answered = false;
            const auto started = std::chrono::steady_clock::now();
            Task request = runTask([&] {
                try {
                    importShoot(device, instance);
                    answered = true;
                } catch (const InterruptedException&) {
                    throw;
                } catch (const std::exception&) {
                }
            });
            sleep(std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(delay)));
            device.kill();
            const double killedAt = elapsedMs(started);
            request.joinUninterruptible();
            const LibraryFiles atKill = libraryFiles(library);
            std::size_t copies = 0;
            for (const auto& [bytes, count] : atKill.photos)
                copies += static_cast<std::size_t>(count);
            inside += answered ? 0 : 1;

            ASSERT_TRUE(device.start()) << device.log();
            const std::string settled = settledLine(device.log());
            std::printf("kill %d of %d at %.0f ms (%.2f of the import)%s: %zu copies placed, %zu temporaries; "
                        "the restart: %s\n",
                        trial + 1, trials, killedAt, killedAt / importMs, answered ? ", after its end" : "", copies,
                        atKill.temporaries.size(), settled.c_str());
            importShoot(device, instance);

            const LibraryFiles after = libraryFiles(library);
            EXPECT_EQ(after.photos.size(), once.size()) << "photos on disk other than the shoot's";
            EXPECT_TRUE(after.photos == once) << "a photo is missing or on disk more than once";
            EXPECT_TRUE(after.temporaries.empty()) << after.temporaries.front();
            std::vector<std::string> onDisk = after.relativePhotos;
            std::sort(onDisk.begin(), onDisk.end());
            EXPECT_EQ(listedPhotos(device, instance), onDisk) << "the catalog does not list the photos on disk";
            device.kill();
            fs::remove_all(libraries);
        }
        std::printf("%d of %d kills landed inside the import\n", inside, trials);
        EXPECT_GT(inside, 0);
    });
}

} // namespace quillo::import_kill_test
