// Which instance holds which container: the sync-limit rules, shoe-box
// folder dates, running container sizes and the flags they set.
#include "librarystorage/storage/StorageRules.h"

#include <chrono>

#include <gtest/gtest.h>

#include "base/math/CivilDate.h"
#include "cache/imagecache/ImageCache.h"
#include "tests/librarystorage/storage/FileWorld.h"

namespace quillo {
namespace {

// A calendar time the given number of seconds before now (UTC).
DateTime secondsAgo(std::int64_t seconds)
{
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::int64_t total = daysFromCivil(1970, 1, 1) * 86400 + sinceEpoch - seconds;
    const CivilDate date = civilFromDays(total / 86400);
    const std::int64_t second = total % 86400;
    return {static_cast<std::int16_t>(date.year), static_cast<std::uint8_t>(date.month),
            static_cast<std::uint8_t>(date.day), static_cast<std::uint8_t>(second / 3600),
            static_cast<std::uint8_t>(second / 60 % 60), static_cast<std::uint8_t>(second % 60)};
}

class StorageRulesTest : public ::testing::Test {
protected:
    // This instance and one other, both with the given limits.
    struct Instances {
        Node<InstanceNodeData> self;
        Node<InstanceNodeData> other;
    };
    Instances addInstances(test::FileWorld& world)
    {
        Library& library = world.storage->library();
        const auto root = library.rootNode();
        Instances made{library.create(InstanceNodeData{}, NodeID::generate()),
                       library.create(InstanceNodeData{}, NodeID::generate())};
        root.instances().add(made.self);
        root.instances().add(made.other);
        root.instance(made.self);
        return made;
    }

    test::TempDir temp;
};

TEST_F(StorageRulesTest, EventsFollowTheInstancesLimits)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        auto [self, other] = addInstances(world);
        const auto event = world.nodes.event;
        struct Case {
            const char* name;
            SyncLimitMode mode;
            DateTime keyTime;
            bool keepLocally;
            bool forSelf;
            bool forOther;
        };
        const DateTime rangeEnd{2020, 12, 31, 0, 0, 0};
        const Case cases[] = {
            {"none", SyncLimitMode::none, {2001, 1, 1}, false, true, true},
            {"manual", SyncLimitMode::manual, {2001, 1, 1}, false, false, false},
            {"manual, kept locally", SyncLimitMode::manual, {2001, 1, 1}, true, true, false},
            {"age: 29 days 23 hours", SyncLimitMode::age, secondsAgo(29 * 86400 + 23 * 3600), false, true, true},
            {"age: exactly 30 days", SyncLimitMode::age, secondsAgo(30 * 86400), false, false, false},
            {"range: its last instant", SyncLimitMode::dateRange, rangeEnd, false, true, true},
            {"range: a minute after", SyncLimitMode::dateRange, {2020, 12, 31, 0, 1, 0}, false, false, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            for (const auto instance : {self, other}) {
                instance.syncLimitMode(c.mode);
                instance.syncMaxDays(30);
                instance.syncMinDate(DateTime{2020, 1, 1, 0, 0, 0});
                instance.syncMaxDate(rangeEnd);
            }
            event.keyTime(c.keyTime);
            event.localFlags().keepLocally(c.keepLocally);
            EXPECT_EQ(matchesStorageRules(event, *world.storage, self, nullptr), c.forSelf);
            EXPECT_EQ(matchesStorageRules(event, *world.storage, other, nullptr), c.forOther);
        }

        // The size rule reads the running total; without one the event counts as too large.
        self.syncLimitMode(SyncLimitMode::size);
        self.syncSizeLimit(1000);
        event.localFlags().keepLocally(false);
        const ContainerSizes fits{{event.runtimeID().asInteger(), 1000}};
        const ContainerSizes tooLarge{{event.runtimeID().asInteger(), 1001}};
        EXPECT_TRUE(matchesStorageRules(event, *world.storage, self, &fits));
        EXPECT_FALSE(matchesStorageRules(event, *world.storage, self, &tooLarge));
        EXPECT_FALSE(matchesStorageRules(event, *world.storage, self, nullptr));
    });
}

TEST_F(StorageRulesTest, ShoeBoxFoldersDateFromTheirEarliestCapture)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        auto [self, other] = addInstances(world);
        const auto folder = world.nodes.folder;
        // Without capture times the folder dates from 1 January of year 1.
        EXPECT_EQ(determineShoeBoxFolderDate(*world.storage, folder), DateTime{});
        self.syncLimitMode(SyncLimitMode::age);
        self.syncMaxDays(36500);
        EXPECT_FALSE(matchesStorageRules(folder, *world.storage, self, nullptr));
        self.syncLimitMode(SyncLimitMode::dateRange);
        self.syncMinDate(DateTime{});
        self.syncMaxDate(DateTime{2000, 1, 1});
        EXPECT_TRUE(matchesStorageRules(folder, *world.storage, self, nullptr));

        Library& library = world.storage->library();
        for (const auto& [name, stdTime] : {std::pair{"a.jpg", 637'000'000'000'000'000LL},
                                            std::pair{"b.jpg", 636'000'000'000'000'000LL},
                                            std::pair{"c.jpg", 0LL}}) {
            const auto file = world.add(folder, name, name);
            Metadata metadata = Metadata::createEmpty();
            metadata.captureTime = ZonedTime::withOffset(stdTime, 120);
            metadata.fileSize = 10;
            world.cache->setMetadata(library.getNodeID(file.runtimeID()).id, metadata, {});
        }
        // b.jpg's capture time, 2016-05-28 02:40 UTC, in its own zone (+02:00); c.jpg has none.
        EXPECT_EQ(determineShoeBoxFolderDate(*world.storage, folder), (DateTime{2016, 5, 28, 4, 40, 0}));

        // A referenced folder outside the library folder stays here; one inside follows the rules.
        self.syncLimitMode(SyncLimitMode::manual);
        folder.flags().referenced(true);
        EXPECT_FALSE(matchesStorageRules(folder, *world.storage, self, nullptr));
    });
}

TEST_F(StorageRulesTest, FlagsAndRemoteInstancesFollowTheRulesAndSizesRunNewestFirst)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        auto [self, other] = addInstances(world);
        Library& library = world.storage->library();
        const auto older = world.nodes.event;
        older.keyTime(DateTime{2019, 5, 1});
        const auto newer = library.create(EventNodeData{}, NodeID::generate());
        newer.keyTime(DateTime{2021, 5, 1});
        library.rootNode().events().add(newer);
        for (const auto& [event, size] : {std::pair{older, 300ULL}, std::pair{newer, 200ULL}}) {
            Metadata metadata = Metadata::createEmpty();
            metadata.fileSize = size;
            const auto file = library.create(FileNodeData{}, NodeID::generate());
            event.files().add(file);
            world.cache->setMetadata(library.getNodeID(file.runtimeID()).id, metadata, {});
        }
        const ContainerSizes sizes = computeCummulativeContainerSizes(*world.storage);
        EXPECT_EQ(sizes.at(newer.runtimeID().asInteger()), 200u);
        EXPECT_EQ(sizes.at(older.runtimeID().asInteger()), 500u);

        // This instance keeps what fits in 250 bytes; the other takes 2020 onwards.
        self.syncLimitMode(SyncLimitMode::size);
        self.syncSizeLimit(250);
        other.syncLimitMode(SyncLimitMode::dateRange);
        other.syncMinDate(DateTime{2020, 1, 1});
        updateLocalStorageFlags(*world.storage);
        EXPECT_TRUE(newer.runtimeFlags().storeLocally());
        EXPECT_FALSE(older.runtimeFlags().storeLocally());
        EXPECT_TRUE(newer.remoteInstances().get().contains(other));
        EXPECT_TRUE(newer.runtimeFlags().storeRemotely());
        EXPECT_FALSE(older.remoteInstances().get().contains(other));
        EXPECT_FALSE(older.runtimeFlags().storeRemotely());

        // A change of the other's range moves the remote copy.
        other.syncMinDate(DateTime{});
        other.syncMaxDate(DateTime{2020, 1, 1});
        updateLocalStorageFlags(*world.storage);
        EXPECT_FALSE(newer.remoteInstances().get().contains(other));
        EXPECT_TRUE(older.remoteInstances().get().contains(other));
        EXPECT_TRUE(older.runtimeFlags().storeRemotely());
    });
}

} // namespace
} // namespace quillo
