// Kills of a member during its first synchronisation after a clone, once
// both devices made a sidecar for the same photo: two test peers
// (quillo-peer with a libraries folder), the owner of a library of photos
// and a device that accepted its invitation and holds every file. Each
// device adds a keyword to the same photo, which makes its sidecar; the
// member is asked to synchronise and killed with SIGKILL at a seeded moment
// after the merged catalog is saved (measured from the moment the record of
// the moves it owes appears on its disk, or from the ask when none
// appears), then started again. Afterwards each device's sidecar is on
// some disk byte for byte: in place, under a numbered name or in
// "remotely-deleted". Each kill prints where it landed and where the two
// versions were found. Runs as the CTest test SidecarKill, in mount and
// network namespaces made for it (QUILLO_SIDECAR_KILL_NETNS, with
// QUILLO_PEER_BINARY naming the test peer); elsewhere it is skipped.
// QUILLO_SIDECAR_KILL_TRIALS sets the trials, QUILLO_SIDECAR_KILL_WINDOW_MS
// the latest kill after the save (QUILLO_KILL_SEED replays a run).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/runtime/Task.h"
#include "librarystorage/sync/PendingMoves.h"
#include "tests/app-web/server/KillablePeers.h"
#include "tests/app-web/server/PhotoFolders.h"
#include "tests/support/KillSeed.h"

namespace quillo::sidecar_kill_test {

using namespace kill_test;

constexpr int photoCount = 4;

// The file on the devices' disks that holds exactly these bytes, as the
// device's name and the path below its library folder; empty when none does.
std::string placeHolding(const std::string& bytes, const std::map<std::string, fs::path>& libraries)
{
    for (const auto& [device, library] : libraries) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(library, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file() && it->file_size() == bytes.size() && test::readFile(it->path()) == bytes)
                return device + ":" + it->path().lexically_relative(library).string();
        }
    }
    return {};
}

// The bytes of the one sidecar below the library that names the keyword.
std::optional<std::string> sidecarNaming(const fs::path& library, const std::string& keyword)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(library, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() != ".xmp" || it->path().string().find("/.") != std::string::npos)
            continue;
        const std::string bytes = test::readFile(it->path());
        if (bytes.find(keyword) != std::string::npos)
            return bytes;
    }
    return std::nullopt;
}

// Whether a catalog file below the library names a sidecar under a
// numbered name: the merged catalog, which names one of the two so, is saved.
bool catalogNamesANumberedSidecar(const fs::path& library)
{
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(library, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().extension() == ".quillonode" && test::readFile(it->path()).find("(1).xmp") != std::string::npos)
            return true;
    }
    return false;
}

// Every file of the catalog that is not in the trash: path to checksum,
// and whether all of them are held here.
struct CatalogFiles {
    std::map<std::string, std::string> files;
    bool allHeld = true;
};

CatalogFiles catalogFiles(KillablePeer& peer, const std::string& instance)
{
    CatalogFiles listed;
    peer.answers("/catalog?instance=" + instance, [&](const json& catalog) {
        for (const json& file : catalog["files"]) {
            if (file["inTrash"].get<bool>())
                continue;
            listed.files[file["path"].get<std::string>()] = file["checksum"].get<std::string>();
            listed.allHeld = listed.allHeld && !file["missing"].get<bool>();
        }
        return true;
    });
    return listed;
}

class SidecarKill : public PeerKillTest {
protected:
    SidecarKill() : PeerKillTest("QUILLO_SIDECAR_KILL_NETNS", "SidecarKill") {}

    struct Devices : PairedPeers {
        std::string memberInstance;

        fs::path ownerLibrary() const { return owner->libraries() / "Holiday"; }
        fs::path memberLibrary() const { return member->libraries() / "Holiday"; }
    };

    // Paired devices, the owner's library cloned to the member, which holds every photo.
    void startCloned(Devices& d, const fs::path& base)
    {
        ASSERT_NO_FATAL_FAILURE(startPaired(d, base));
        ASSERT_NO_FATAL_FAILURE(createLibrary(d, temp.path() / "photos", photoCount, false));
        ASSERT_NO_FATAL_FAILURE(inviteAndWaitForClone(d, d.memberInstance, [&] {
            const CatalogFiles held = catalogFiles(*d.member, d.memberInstance);
            return held.files.size() == static_cast<std::size_t>(photoCount) && held.allHeld;
        }));
    }

    // Both catalogs list the same files, and the member holds each of them.
    bool settled(Devices& d)
    {
        const CatalogFiles member = catalogFiles(*d.member, d.memberInstance);
        const CatalogFiles owner = catalogFiles(*d.owner, d.ownerInstance);
        return member.allHeld && !member.files.empty() && member.files == owner.files &&
               member.files.size() > static_cast<std::size_t>(photoCount);
    }

    void SetUp() override
    {
        PeerKillTest::SetUp();
        if (IsSkipped())
            return;
        test::writePhotos(temp.path() / "photos", photoCount);
    }
};

TEST_F(SidecarKill, AMemberKilledRightAfterTheMergedCatalogIsSavedKeepsBothDevicesSidecars)
{
    const int trials = environmentNumber("QUILLO_SIDECAR_KILL_TRIALS", 3);
    const int window = environmentNumber("QUILLO_SIDECAR_KILL_WINDOW_MS", 8);
    const std::uint64_t seed = test::killTestSeed();
    std::mt19937_64 random(seed);
    std::map<std::string, int> landed;
    test::runInLoop([&] {
        for (int trial = 0; trial < trials; ++trial) {
            const int delay = std::uniform_int_distribution<int>(0, window)(random);
            SCOPED_TRACE("trial " + std::to_string(trial) + ", kill " + std::to_string(delay) + " ms after the save");
            Devices d;
            ASSERT_NO_FATAL_FAILURE(startCloned(d, temp.path() / ("trial-" + std::to_string(trial))));
            // One photo's sidecar, made on each device before either hears of the other's.
            const auto photos = keywordsByChecksum(*d.owner, d.ownerInstance);
            ASSERT_FALSE(photos.empty());
            const std::string photo = photos.begin()->first;
            d.member->call("POST", "/keyword", {{"instance", d.memberInstance}, {"checksum", photo}, {"keyword", "member-kw"}});
            d.owner->call("POST", "/keyword", {{"instance", d.ownerInstance}, {"checksum", photo}, {"keyword", "owner-kw"}});
            const auto memberVersion = sidecarNaming(d.memberLibrary(), "member-kw");
            const auto ownerVersion = sidecarNaming(d.ownerLibrary(), "owner-kw");
            ASSERT_TRUE(memberVersion && ownerVersion) << d.member->log() << d.owner->log();
            const std::string madeAt = placeHolding(*memberVersion, {{"member", d.memberLibrary()}});
            ASSERT_FALSE(madeAt.empty());
            const fs::path madePlace = d.memberLibrary() / madeAt.substr(std::string("member:").size());

            // The member synchronises on a task of its own; the moment one
            // of its catalog files names a numbered sidecar, its merged
            // catalog is saved, and the kill follows.
            const fs::path record = d.memberLibrary() / std::string(sync::pendingMovesName);
            Task asking = runTask([&] {
                try {
                    d.member->callAside("POST", "/sync", {{"instance", d.memberInstance}});
                } catch (const InterruptedException&) {
                    throw;
                } catch (const std::exception&) {
                    // The kill cut the call.
                }
            });
            const double asked = steadyNow();
            double saved = 0;
            bool recordSeen = false;
            while (steadyNow() < asked + 10 && asking.running()) {
                recordSeen = recordSeen || fs::exists(record);
                if (catalogNamesANumberedSidecar(d.memberLibrary())) {
                    saved = steadyNow();
                    break;
                }
                sleep(std::chrono::milliseconds(1));
            }
            sleepUntilSteady((saved > 0 ? saved : asked) + delay / 1000.0);
            d.member->kill();
            asking.join();
            // Where the kill landed, read from the member's disk.
            std::string phase;
            if (saved == 0)
                phase = "no numbered sidecar in the catalog; " +
                        std::to_string(static_cast<int>((steadyNow() - asked) * 1000)) + " ms after the ask";
            else if (fs::exists(record))
                phase = "between the save and the moves, the record of the moves on the disk";
            else if (test::readFile(madePlace) == *memberVersion && !fs::exists(record))
                phase = recordSeen ? "after the moves, the member's version still in place"
                                   : "between the save and the moves, no record of the moves";
            else
                phase = "after the moves";
            ++landed[phase];
            d.member->start();

            const bool calm = waitUntil([&] { return settled(d); }, 120s);
            const std::map<std::string, fs::path> disks = {{"member", d.memberLibrary()}, {"owner", d.ownerLibrary()}};
            const std::string memberFound = placeHolding(*memberVersion, disks);
            const std::string ownerFound = placeHolding(*ownerVersion, disks);
            EXPECT_TRUE(calm) << "the devices settle" << d.owner->log() << d.member->log();
            EXPECT_FALSE(memberFound.empty()) << "the member's sidecar is on no disk" << d.member->log();
            EXPECT_FALSE(ownerFound.empty()) << "the owner's sidecar is on no disk" << d.member->log();
            std::cout << "[sidecar kill] trial " << trial << ": killed " << delay << " ms after "
                      << (saved > 0 ? "the save" : "the ask") << ", " << phase << "; the member's version at "
                      << (memberFound.empty() ? "(lost)" : memberFound) << ", the owner's at "
                      << (ownerFound.empty() ? "(lost)" : ownerFound) << std::endl;
            if (::testing::Test::HasFailure())
                break;
        }
    });
    std::cout << "[sidecar kill] " << trials << " kills:";
    for (const auto& [phase, count] : landed)
        std::cout << " " << count << " " << phase << ";";
    std::cout << std::endl;
}

} // namespace quillo::sidecar_kill_test
