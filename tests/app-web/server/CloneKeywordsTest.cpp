// A library whose photos carry keywords in their sidecars, cloned by a
// device that joins it: two test peers (quillo-peer with a libraries
// folder), the owner, whose keywords are added as a desktop keeps them (in
// each photo's XMP sidecar), and a home server that accepts its invitation,
// clones the library and fetches every file. Once the clone, its fetches
// and the keyword refreshes and revisions they bring have ended, both
// catalogs list every keyword on its photo at one HEAD, and the member holds
// every sidecar as the owner does. Runs as the CTest test CloneKeywords, in
// mount and network namespaces made for it (QUILLO_CLONE_KEYWORDS_NETNS,
// with QUILLO_PEER_BINARY naming the test peer); elsewhere it is skipped.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/app-web/server/KillablePeers.h"
#include "tests/app-web/server/PhotoFolders.h"

namespace quillo::clone_keywords_test {

using namespace kill_test;

constexpr int photoCount = 4;

using KeywordsByChecksum = std::map<std::string, std::vector<std::string>>;

// What a catalog the peer answered says once it settled.
struct CatalogState {
    std::string head;
    std::size_t files = 0;
    bool allHeld = true;
    // The library's tasks the scheduler still holds, by kind.
    std::vector<std::string> tasksPending{"(not read)"};
};

CatalogState catalogState(KillablePeer& peer, const std::string& instance)
{
    CatalogState state;
    peer.answers("/catalog?instance=" + instance, [&](const json& catalog) {
        state.head = catalog["head"];
        state.tasksPending = catalog["tasksPending"].get<std::vector<std::string>>();
        for (const json& file : catalog["files"]) {
            if (file["inTrash"].get<bool>())
                continue;
            ++state.files;
            state.allHeld = state.allHeld && !file["missing"].get<bool>();
        }
        return true;
    });
    return state;
}

// The contents of the sidecars below the library folder, outside its
// hidden folders, sorted.
std::vector<std::string> sidecarsOnDisk(const fs::path& library)
{
    std::vector<std::string> contents;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(library, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().extension() == ".xmp" && it->path().string().find("/.") == std::string::npos)
            contents.push_back(test::readFile(it->path()));
    std::sort(contents.begin(), contents.end());
    return contents;
}

// The photos' keywords only, those without any left out.
KeywordsByChecksum taggedPhotos(KillablePeer& peer, const std::string& instance)
{
    KeywordsByChecksum tagged;
    for (auto& [checksum, keywords] : keywordsByChecksum(peer, instance))
        if (!keywords.empty())
            tagged[checksum] = std::move(keywords);
    return tagged;
}

class CloneKeywords : public PeerKillTest {
protected:
    CloneKeywords() : PeerKillTest("QUILLO_CLONE_KEYWORDS_NETNS", "CloneKeywords") {}

    void SetUp() override
    {
        PeerKillTest::SetUp();
        if (IsSkipped())
            return;
        test::writePhotos(temp.path() / "photos", photoCount);
    }
};

TEST_F(CloneKeywords, EveryKeywordStaysListedOnBothDevicesAfterAMemberClonesTheLibrary)
{
    test::runInLoop([&] {
        PairedPeers d;
        ASSERT_NO_FATAL_FAILURE(startPaired(d, temp.path() / "devices"));
        ASSERT_NO_FATAL_FAILURE(createLibrary(d, temp.path() / "photos", photoCount, true));

        // Keywords on three of the four photos, one of them with two and a nested one.
        const KeywordsByChecksum photos = keywordsByChecksum(*d.owner, d.ownerInstance);
        ASSERT_EQ(photos.size(), static_cast<std::size_t>(photoCount));
        const std::vector<std::pair<int, std::string>> added = {
            {0, "Harbour"}, {1, "Harbour"}, {1, "Sea|Boat"}, {2, "Family"}};
        std::vector<std::string> checksums;
        for (const auto& [checksum, keywords] : photos)
            checksums.push_back(checksum);
        for (const auto& [photo, keyword] : added)
            d.owner->call("POST", "/keyword",
                          {{"instance", d.ownerInstance}, {"checksum", checksums[photo]}, {"keyword", keyword}});
        const KeywordsByChecksum expected = taggedPhotos(*d.owner, d.ownerInstance);
        ASSERT_EQ(expected.size(), 3u) << d.owner->log();
        ASSERT_EQ(expected.at(checksums[1]), (std::vector<std::string>{"Boat", "Harbour", "Sea"}));
        const std::size_t listedFiles = catalogState(*d.owner, d.ownerInstance).files;
        ASSERT_EQ(listedFiles, static_cast<std::size_t>(photoCount + 3));
        const fs::path ownerLibrary = d.owner->libraries() / "Holiday";
        const std::vector<std::string> sidecars = sidecarsOnDisk(ownerLibrary);
        ASSERT_EQ(sidecars.size(), 3u);

        // The member clones the library and fetches every file, the sidecars included.
        std::string memberInstance;
        ASSERT_NO_FATAL_FAILURE(inviteAndWaitForClone(d, memberInstance, [&] {
            const CatalogState member = catalogState(*d.member, memberInstance);
            return member.files == listedFiles && member.allHeld;
        }));
        const fs::path memberLibrary = d.member->libraries() / "Holiday";
        EXPECT_TRUE(waitUntil([&] { return sidecarsOnDisk(memberLibrary) == sidecars; }))
            << "the member holds every sidecar as the owner does" << d.member->logTail(100);

        // The devices synchronise by themselves until they agree on one HEAD
        // with no keyword refresh, organisation or revision left to store;
        // what the clone changed in the catalog reached every device by then.
        std::string head;
        std::string lastLook;
        const auto idle = [](const CatalogState& state) {
            return std::none_of(state.tasksPending.begin(), state.tasksPending.end(), [](const std::string& kind) {
                return kind == "updateKeywords" || kind == "updateFileRelations" || kind == "organize" ||
                       kind == "storeRevision";
            });
        };
        const bool calm = waitUntil(
            [&] {
                const CatalogState member = catalogState(*d.member, memberInstance);
                const CatalogState owner = catalogState(*d.owner, d.ownerInstance);
                const bool agreed = !member.head.empty() && member.head == owner.head && idle(member) && idle(owner);
                lastLook = "member HEAD " + member.head + ", tasks " + json(member.tasksPending).dump() +
                           "; owner HEAD " + owner.head + ", tasks " + json(owner.tasksPending).dump() + "\n";
                // The same HEAD over two rounds: nothing is still on its way.
                const bool stable = agreed && member.head == head;
                head = agreed ? member.head : std::string();
                if (!stable)
                    sleep(1s);
                return stable;
            },
            120s);
        // Then each synchronises once more before the keywords are read.
        d.member->answers("POST", "/sync", [](const json&) { return true; }, {{"instance", memberInstance}});
        d.owner->answers("POST", "/sync", [](const json&) { return true; }, {{"instance", d.ownerInstance}});
        EXPECT_TRUE(calm) << "the devices settle: " << lastLook << d.owner->logTail(100) << d.member->logTail(200);
        EXPECT_EQ(taggedPhotos(*d.member, memberInstance), expected) << "the member lists every keyword"
                                                                     << d.member->logTail(200);
        EXPECT_EQ(taggedPhotos(*d.owner, d.ownerInstance), expected) << "the owner lists every keyword"
                                                                     << d.owner->logTail(100);
        EXPECT_EQ(sidecarsOnDisk(memberLibrary), sidecars);
        EXPECT_EQ(sidecarsOnDisk(ownerLibrary), sidecars);
    });
}

} // namespace quillo::clone_keywords_test
