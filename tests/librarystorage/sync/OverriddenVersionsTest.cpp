// A sidecar changed here and on the other device, which renamed its event
// too, and took this device's HEAD in before this device pulls: this pull
// is a fast-forward over the other device's work. Where that device's
// merge kept its own version, the version made here was never seen
// elsewhere: it is set aside in "remotely-deleted" with one warning, and
// the other version is fetched into the renamed folder. Where the merge
// kept the version made here, or the other device changed the file after
// taking it in, nothing is set aside. This device keeps only the files it
// made (storage limit "manual"); its disk lists every file once, at a place
// holding its bytes. A damaged or endless history only ends the search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "librarybase/revision/RevisionStream.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarystorage/registry/FileFetcher.h"
#include "librarystorage/storage/StorageRules.h"
#include "librarystorage/sync/HeadUpdate.h"
#include "librarystorage/sync/OverriddenVersions.h"
#include "librarystorage/sync/RevisionFetching.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/librarystorage/support/DiskAgreement.h"
#include "tests/librarystorage/support/ForwardingRevStorage.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LogCapture.h"

namespace quillo::sync::overridden_versions_test {
namespace {

namespace fs = std::filesystem;
using world::SourcePeer;
using world::SyncPair;

const std::string hereText = "<x:xmpmeta>Trip, Beach</x:xmpmeta>";
const std::string thereText = "<x:xmpmeta>Trip, Sunset</x:xmpmeta>";

// The merge sees its snapshot of the library with the given "Date".
class DatedSnapshots final : public test::ForwardingRevStorage {
public:
    DatedSnapshots(LibraryRevStorage& inner, std::string date) : ForwardingRevStorage(inner), m_date(std::move(date)) {}
    using ForwardingRevStorage::storeNewHeadRevision;
    LibraryRevision storeNewHeadRevision(Library& library) override
    {
        LibraryRevision snapshot = ForwardingRevStorage::storeNewHeadRevision(library);
        snapshot.info.headers = test::withDate(snapshot.info, m_date);
        return snapshot;
    }

private:
    std::string m_date;
};

// The source takes the target's HEAD in, its own snapshot dated `sourceDate`
// against the target's HEAD at 09:00.
void sourceTakesIn(SyncPair& pair, const RevisionID& targetHead, const std::string& sourceDate)
{
    SourcePeer back(pair.target);
    ASSERT_TRUE(fetchRevision(*pair.source.revisions, back.getter(), pair.targetID, targetHead,
        [](std::uint64_t, std::uint64_t) { return true; }));
    DatedSnapshots dated(*pair.source.revisions, sourceDate);
    RevisionInfo head = *pair.source.revisions->getRevision(targetHead);
    head.headers = test::withDate(head, "Sat, 19 Dec 2026 09:00:00 +0000");
    OldFiles files;
    OldEvents events;
    OldShoeBoxFolders folders;
    updateHeadRevision(*pair.source.storage, dated, pair.targetID, head, files, events, folders, {},
        MergeAttempts{5, std::chrono::milliseconds(1)});
}

enum class Order {
    sourceEditsBeforeItsMerge,
    sourceEditsAfterItsMerge,
    sourceEditsAfterAFastForward,
    // As before its merge, which holds HEAD here as its second parent (made
    // by a device that had taken HEAD here in and then merged the source).
    sourceEditsBeforeAMergeHoldingHereSecond,
};

// The source's HEAD merge made again with its parents the other way round.
void swapHeadMergeParents(world::LibraryInstance& source)
{
    LibraryRevision merge = source.revisions->loadFullRevision(source.revisions->head());
    ASSERT_EQ(merge.info.parents.size(), 2u);
    merge.info.parents = SharedArray<RevisionID>({merge.info.parents[1], merge.info.parents[0]});
    merge.info.hash = computeRevisionID(merge.info, merge.nodes.span());
    source.revisions->storeNewHeadRevision(merge, false);
}

struct Case {
    const char* name;
    Order order;
    const char* sourceDate;
    bool setAside;
    const std::string* content;
};

// A sidecar made by the first pull with files; then a keyword added to it
// here (committed as HEAD here), and on the source the event renamed and
// another keyword, in the given order around the source taking HEAD here in.
// Returns HEAD here.
RevisionID editOnBoth(SyncPair& pair, test::TempDir& temp, Order order, const char* sourceDate)
{
    FileNodeData sidecarData;
    sidecarData.path = NodePath(Text("img1.xmp"));
    pair.source.event().files().add(pair.source.library().create(std::move(sidecarData)));
    world::takeFirstPullWithFiles(pair, SyncLimitMode::manual);
    EXPECT_EQ(test::diskDisagreements(pair.target.library(), temp.path() / "B"), "");

    // Here: a keyword in the sidecar, in the catalog and in HEAD.
    temp.write("B/2020/07-01 Trip/img1.xmp", hereText);
    pair.target.fileWithPath("img1.xmp").checksum(test::checksumOf(hereText));
    const RevisionID targetHead = pair.target.commit();

    // There: the event renamed and another keyword, merged with HEAD here.
    const auto editThere = [&] {
        pair.source.event().caption(Text("Trip renamed"));
        pair.source.fileWithPath("img1.xmp").checksum(test::checksumOf(thereText));
    };
    const bool editsBefore
        = order == Order::sourceEditsBeforeItsMerge || order == Order::sourceEditsBeforeAMergeHoldingHereSecond;
    if (editsBefore)
        editThere();
    else if (order == Order::sourceEditsAfterItsMerge)
        pair.source.event().caption(Text("Trip renamed"));
    sourceTakesIn(pair, targetHead, sourceDate);
    if (order == Order::sourceEditsBeforeAMergeHoldingHereSecond)
        swapHeadMergeParents(pair.source);
    if (!editsBefore) {
        editThere();
        pair.source.commit();
    }
    return targetHead;
}

TEST(OverriddenVersionsTest, AVersionMadeHereThatAMergeElsewhereReplacedIsSetAsideAtAFastForward)
{
    const Case cases[] = {
        {"the other device's merge kept its own version", Order::sourceEditsBeforeItsMerge,
            "Sat, 19 Dec 2026 11:00:00 +0000", true, &thereText},
        {"the other device's merge kept the version made here", Order::sourceEditsBeforeItsMerge,
            "Sat, 19 Dec 2026 08:00:00 +0000", false, &hereText},
        {"the other device changed it after a merge that kept the version made here", Order::sourceEditsAfterItsMerge,
            "Sat, 19 Dec 2026 11:00:00 +0000", false, &thereText},
        {"the other device changed it after taking the version made here", Order::sourceEditsAfterAFastForward,
            "Sat, 19 Dec 2026 11:00:00 +0000", false, &thereText},
        {"a merge elsewhere holding HEAD here as its other parent kept its own version",
            Order::sourceEditsBeforeAMergeHoldingHereSecond, "Sat, 19 Dec 2026 11:00:00 +0000", true, &thereText},
        {"a merge elsewhere holding HEAD here as its other parent kept the version made here",
            Order::sourceEditsBeforeAMergeHoldingHereSecond, "Sat, 19 Dec 2026 08:00:00 +0000", false, &hereText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            SyncPair pair(temp.path());
            const fs::path folder = temp.path() / "B";
            ASSERT_NO_FATAL_FAILURE(editOnBoth(pair, temp, c.order, c.sourceDate));
            const auto sidecar = pair.target.fileWithPath("img1.xmp");

            test::LogCapture log;
            world::pull(pair);
            EXPECT_EQ(sidecar.checksum(), test::checksumOf(*c.content));
            const fs::path place = folder / "2020/07-01 Trip renamed/img1.xmp";
            ASSERT_EQ(sidecar.tryGetURL().toNativePath(), place);
            if (sidecar.localFlags().missing()) {
                // The fetcher brings the other version.
                auto& handler = registry::fakes::FakeQuilloFileHandler::fresh();
                handler.sources[getQuilloFileURL(sidecar).toString()] = urlNode(temp.write("served", thereText)).url();
                EXPECT_TRUE(registry::FileFetcher::needsDownload(sidecar));
                EXPECT_TRUE(registry::FileFetcher::downloadFile(sidecar));
            }
            EXPECT_FALSE(sidecar.localFlags().missing());
            EXPECT_EQ(test::readNative(place), *c.content);
            EXPECT_EQ(test::readNative(folder / "2020/07-01 Trip renamed/img1.jpg"), "bytes of img1.jpg");

            const fs::path aside = folder / "remotely-deleted/2020/07-01 Trip/img1.xmp";
            const std::string warning = (folder / "2020/07-01 Trip/img1.xmp").string()
                + " changed here and on another device; the version made here was set aside as " + aside.string();
            const auto lines = log.lines();
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("set aside") != std::string::npos; }),
                c.setAside ? 1 : 0)
                << testing::PrintToString(lines);
            EXPECT_EQ(log.contains(warning), c.setAside);
            EXPECT_EQ(fs::exists(folder / "remotely-deleted"), c.setAside);
            if (c.setAside) {
                EXPECT_EQ(test::readNative(aside), hereText);
            }
            EXPECT_EQ(test::diskDisagreements(pair.target.library(), folder), "");
        });
    }
}

enum class Damage { none, unreadableMerge, baseNotHeld, lineLoops, lineLeavesHistory, lineNeverEnds };

// The target's revision store, with the source's first-parent line or the
// revisions of its merge damaged.
class DamagedHistory final : public test::ForwardingRevStorage {
public:
    DamagedHistory(LibraryRevStorage& inner, Damage damage, const RevisionID& merge)
        : ForwardingRevStorage(inner), m_damage(damage), m_merge(merge), m_mergeInfo(*inner.getRevision(merge))
    {}

    std::optional<RevisionInfo> getRevision(const RevisionID& revision) const override
    {
        if (m_damage == Damage::baseNotHeld && revision == m_mergeInfo.parents[1])
            return std::nullopt;
        if (revision == m_merge && m_damage == Damage::lineLoops)
            return withFirstParent(m_merge);
        if (revision == m_merge && (m_damage == Damage::lineLeavesHistory || m_damage == Damage::lineNeverEnds))
            return withFirstParent(made(1));
        if (m_damage == Damage::lineNeverEnds && isMade(revision)) {
            // Each made revision has a further one as its parent.
            RevisionInfo info;
            info.hash = revision;
            info.parents = SharedArray<RevisionID>({made(numberOf(revision) + 1)});
            return info;
        }
        return ForwardingRevStorage::getRevision(revision);
    }
    LibraryRevision loadFullRevision(const RevisionID& revision) override
    {
        if (m_damage == Damage::unreadableMerge && revision == m_mergeInfo.parents[1])
            throw std::runtime_error("The revision file is damaged");
        return ForwardingRevStorage::loadFullRevision(revision);
    }

private:
    static constexpr std::uint8_t madeMark = 0xEE;
    static RevisionID made(std::uint64_t number)
    {
        RevisionID id;
        id.bytes.fill(madeMark);
        std::memcpy(id.bytes.data(), &number, sizeof number);
        return id;
    }
    static bool isMade(const RevisionID& id)
    {
        return std::all_of(id.bytes.begin() + sizeof(std::uint64_t), id.bytes.end(),
            [](std::uint8_t byte) { return byte == madeMark; });
    }
    static std::uint64_t numberOf(const RevisionID& id)
    {
        std::uint64_t number = 0;
        std::memcpy(&number, id.bytes.data(), sizeof number);
        return number;
    }
    RevisionInfo withFirstParent(const RevisionID& parent) const
    {
        RevisionInfo info = m_mergeInfo;
        info.parents = SharedArray<RevisionID>({parent, m_mergeInfo.parents[1]});
        return info;
    }

    Damage m_damage;
    RevisionID m_merge;
    RevisionInfo m_mergeInfo;
};

TEST(OverriddenVersionsTest, ADamagedOrEndlessHistoryEndsTheSearchWithoutFailingTheUpdate)
{
    struct DamageCase {
        const char* name;
        Damage damage;
        bool found;
        const char* warning;
    };
    const DamageCase cases[] = {
        {"an intact history", Damage::none, true, nullptr},
        {"a revision of the merge cannot be read", Damage::unreadableMerge, false, "The revision file is damaged"},
        {"the merge's other parent is not held here", Damage::baseNotHeld, false,
            "Failed to read the merges of the history taken in"},
        {"the line comes back on itself", Damage::lineLoops, false, nullptr},
        {"the line names a revision not held here", Damage::lineLeavesHistory, false, nullptr},
        {"the line never reaches HEAD here", Damage::lineNeverEnds, false, nullptr},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            SyncPair pair(temp.path());
            RevisionID targetHead;
            ASSERT_NO_FATAL_FAILURE(targetHead
                = editOnBoth(pair, temp, Order::sourceEditsBeforeItsMerge, "Sat, 19 Dec 2026 11:00:00 +0000"));
            const RevisionID sourceHead = pair.source.revisions->head();
            ASSERT_TRUE(fetchRevision(*pair.target.revisions, pair.peer.getter(), pair.sourceID, sourceHead,
                [](std::uint64_t, std::uint64_t) { return true; }));
            const LibraryRevision target = pair.target.revisions->loadFullRevision(targetHead);
            const LibraryRevision source = pair.target.revisions->loadFullRevision(sourceHead);
            ASSERT_EQ(source.info.parents.size(), 2u);
            ASSERT_EQ(source.info.parents[0], targetHead);
            DamagedHistory damaged(*pair.target.revisions, c.damage, sourceHead);

            test::LogCapture log;
            std::unordered_map<NodeID, StrongChecksum> bases;
            EXPECT_NO_THROW(bases = overriddenVersionBases(damaged, target, source));
            const auto sidecar = pair.target.fileWithPath("img1.xmp");
            using Bases = std::unordered_map<NodeID, StrongChecksum>;
            const Bases found{
                {pair.target.library().getNodeID(sidecar.runtimeID()), test::checksumOf("bytes of img1.xmp")}};
            EXPECT_EQ(bases, c.found ? found : Bases{});
            if (c.warning) {
                EXPECT_TRUE(log.contains(c.warning)) << testing::PrintToString(log.lines());
            }
        });
    }
}

} // namespace
} // namespace quillo::sync::overridden_versions_test
