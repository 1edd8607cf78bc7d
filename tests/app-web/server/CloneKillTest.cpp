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
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "imageio/jpeg/JPEGEncoder.h"
#include "tests/app-web/server/KillablePeers.h"
#include "tests/support/KillSeed.h"

namespace quillo::clone_kill_test {

using namespace kill_test;

class CloneKillBase : public PeerKillTest {
protected:
    CloneKillBase() : PeerKillTest("QUILLO_CLONE_KILL_NETNS", "CloneKill") {}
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

class CloneKill : public CloneKillBase {
protected:
    struct Devices : PairedPeers {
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
        ASSERT_NO_FATAL_FAILURE(startPaired(d, base));
        ASSERT_NO_FATAL_FAILURE(createLibrary(d, temp.path() / "photos", photos, true));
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
            // At its start the member finishes loading its libraries: no folder keeps a clone mark.
            ASSERT_TRUE(d.member->startAndWait());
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
            ASSERT_TRUE(d.owner->startAndWait());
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
