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
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/runtime/Task.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "tests/app-web/server/KillablePeers.h"
#include "tests/support/KillSeed.h"

namespace quillo::import_kill_test {

using namespace kill_test;

constexpr int photoCount = 100;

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
std::vector<std::string> listedPhotos(KillablePeer& device, const std::string& instance)
{
    std::vector<std::string> paths = presentPhotos(device.call("GET", "/catalog?instance=" + instance));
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

class ImportKill : public PeerKillTest {
protected:
    ImportKill() : PeerKillTest("QUILLO_IMPORT_KILL_NETNS", "ImportKill") {}

    void SetUp() override
    {
        PeerKillTest::SetUp();
        if (IsSkipped())
            return;
        binary = std::getenv("QUILLO_PEER_BINARY");
        trials = environmentNumber("QUILLO_IMPORT_KILL_TRIALS", 3);
    }

    // A new library of no photos on a device; its instance.
    static std::string createLibrary(KillablePeer& device, const fs::path& empty)
    {
        fs::create_directories(empty);
        return device.call("POST", "/libraries", {{"name", "Holiday"}, {"photos", empty.string()}})["instance"];
    }
    json importShoot(KillablePeer& device, const std::string& instance)
    {
        return device.call("POST", "/import", {{"instance", instance}, {"photos", shoot.string()}});
    }

    std::string binary;
    int trials = 0;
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
            KillablePeer device(binary, PeerFolders{temp.path() / "identity", libraries, temp.path() / "logs/measure"},
                                false);
            ASSERT_TRUE(device.startAndWait()) << device.log();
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
            KillablePeer device(
                binary, PeerFolders{temp.path() / "identity", libraries, temp.path() / ("logs/" + std::to_string(trial))},
                false);
            ASSERT_TRUE(device.startAndWait()) << device.log();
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

            ASSERT_TRUE(device.startAndWait()) << device.log();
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
