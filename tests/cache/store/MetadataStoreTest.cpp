/*
 * Tests the compact encoding of time zone offsets and a store of image metadata that is keyed by
 * ULID and kept in a directory on disk. The store tests write entries and call shutdown() before
 * the store leaves scope; some then open a second store on the same directory to check what
 * reached the disk. sampleMetadata() is the shared record, and tests that must tell rows apart
 * overwrite its fileSize with a number taken from the id. The last two tests reopen a store in a
 * new loop, to check where disk reads wait and what a preload does when another task changes the
 * store meanwhile.
 */
#include "cache/store/MetadataStore.h"

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "base/columnstore/ColumnStoreInfo.h"
#include "cache/store/TimeZoneEncoding.h"
#include "support/DiskWaitSpy.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::metadata_store_test {
namespace {

// Ids differ only in byte 15, so a test can turn an id back into its number by reading data[15],
// as one of the preload tests does.
ULID idOf(std::uint8_t n)
{
    ULID id;
    id.data[0] = 1;
    id.data[15] = n;
    return id;
}

TEST(TimeZoneEncoding, OffsetsStoreAsMinutesAndReadBack)
{
    struct Case {
        std::int64_t offsetSeconds;
        std::int32_t stored;
        std::int64_t readBackSeconds;
    };
    // Storing drops the seconds toward zero: 19845 s is 330 min 45 s and stores as 330, and -1230
    // s is -20.5 min and stores as -20. An offset of fewer than 15 whole minutes either way stores
    // as 0, so 600 s and -899 s both read back as 0, because stored values from -14 to 14 are read
    // as hours. 900 s stores as 15, the smallest value that is read as minutes.
    const Case cases[] = {
        {(5 * 60 + 30) * 60, 330, 330 * 60}, {-(3 * 60 + 30) * 60, -210, -210 * 60}, {3600, 60, 3600},
        {0, 0, 0},                            {10 * 60, 0, 0},                         {-(14 * 60 + 59), 0, 0},
        {15 * 60, 15, 15 * 60},               {(330 * 60) + 45, 330, 330 * 60},        {-(20 * 60 + 30), -20, -20 * 60},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tzOffsetToInt(c.offsetSeconds), c.stored) << c.offsetSeconds;
        EXPECT_EQ(intToTZOffset(c.stored), c.readBackSeconds) << c.offsetSeconds;
    }
    // Small stored values are whole hours.
    EXPECT_EQ(intToTZOffset(2), 2 * 3600);
    // The two readings meet between 14 and 15: -14 means hours and gives -50400 s, while 15 means
    // minutes and gives 900 s.
    EXPECT_EQ(intToTZOffset(-14), -14 * 3600);
    EXPECT_EQ(intToTZOffset(15), 15 * 60);
    // An offset of zero selects the UTC zone itself; 330 * 60 = 19800 s keeps a fixed offset of
    // 330 minutes.
    EXPECT_EQ(createTimeZone(100, 0).zone(), ZonedTime::Zone::utc);
    EXPECT_EQ(createTimeZone(100, 330 * 60).offsetMinutes(), 330);
    // A corrupt stored value never makes an impossible zone.
    EXPECT_EQ(createTimeZone(100, intToTZOffset(100000)).zone(), ZonedTime::Zone::utc);
}

// The 330-minute offset is one the stored form holds exactly, so the capture time can be compared
// after a reopen. Tests compare against a second call of this function, so it must return equal
// values on each call.
Metadata sampleMetadata()
{
    Metadata metadata;
    metadata.imageSize = Vector2i(6000, 4000);
    metadata.captureTime = ZonedTime::withOffset(637'000'000'000'000'000, 330);
    metadata.orientation = static_cast<ExifOrientation>(6);
    metadata.modifiedStdTime = 637'100'000'000'000'000;
    metadata.fileSize = 12345;
    metadata.rgbHistogramBits = 0xabcdef;
    metadata.flags = MetadataFlags::haveKeyColors;
    metadata.representativeColor = WeightedColor(1, 0, 0, 1);
    return metadata;
}

TEST(MetadataStore, EntriesSurviveReopeningWithZoneAndExtendedFields)
{
    TempDir dir;
    ExtendedMetadataFields extended;
    extended.isoRating = 400;
    extended.duration = {50'000'000, 25};
    // The length is passed because the text holds a zero byte. Built from the literal alone, the
    // string would end after "a" and embedded zeros would go untested.
    extended.keywords = std::string("a\0b", 3);
    // The byte 0xff cannot occur in UTF-8, so this label shows where text is cleaned and where it
    // is kept as given.
    extended.label = "red\xff";
    extended.make = "Maker";
    extended.ingredients = {MetadataBytes16{1}, MetadataBytes16{2}};
    extended.weakImageID = 77;
    runOnVirtualTime([&] {
        MetadataStore store(dir.path() / "metadata");
        store.set(idOf(1), sampleMetadata(), extended);
        // A second set() with the same id replaces the entry, so together with idOf(2) the count
        // is 2 and not 3.
        store.set(idOf(1), sampleMetadata(), extended);
        store.set(idOf(2), Metadata::createEmpty(), {});
        EXPECT_EQ(store.itemCount(), 2u);
        store.remove(idOf(2));
        // idOf(3) was never stored, and removing it must do no harm.
        store.remove(idOf(3));
        store.shutdown();
        // After shutdown() the object still answers, but like an empty store. The entry itself is
        // on disk, as the second run shows.
        EXPECT_FALSE(store.contains(idOf(1)));
        EXPECT_EQ(store.itemCount(), 0u);
    });
    runOnVirtualTime([&] {
        MetadataStore store(dir.path() / "metadata");
        // idOf(2) must stay away as well: its removal has to reach the disk, or the id would come
        // back here.
        ASSERT_EQ(store.getAllIDs(), std::vector<ULID>{idOf(1)});
        Metadata back = store.get(idOf(1));
        EXPECT_EQ(back, sampleMetadata());
        EXPECT_EQ(back.captureTime.offsetMinutes(), 330);
        EXPECT_EQ(static_cast<int>(back.orientation), 6);
        ExtendedMetadataFields fields = store.getExtendedFields(idOf(1));
        // EF BF BD is U+FFFD, the replacement character, standing where the stray 0xff was in the
        // record given to set().
        EXPECT_EQ(fields.label, "red\xEF\xBF\xBD");
        // The label is the one field allowed to differ from what was written, so the expected copy
        // takes it over. The rest must match exactly, including the zero byte in the keywords.
        auto sanitised = extended;
        sanitised.label = fields.label;
        EXPECT_EQ(fields, sanitised);
        // A single-field update stores the text unchanged.
        EXPECT_TRUE(store.update(idOf(1), toExtendedMetadataField<ExtendedMetadataField::Kind::label>("red\xff")));
        auto label = store.getExtendedField(idOf(1), ExtendedMetadataField::Kind::label);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->get<ExtendedMetadataField::Kind::label>(), "red\xff");
        // Updating the label must leave the other fields of the entry alone, so the value given to
        // set() in the first run is still there.
        auto id = store.getExtendedField(idOf(1), ExtendedMetadataField::Kind::weakImageID);
        EXPECT_EQ(id->get<ExtendedMetadataField::Kind::weakImageID>(), 77u);
        store.shutdown();
    });
}

// The layout is read from the format.json in the store's directory after shutdown(). Names are
// compared by position, so a renamed, moved or inserted column fails the test as much as a missing
// one.
TEST(MetadataStore, ColumnsAreTheFixedFieldsThenTheExtendedFieldsInOrder)
{
    TempDir dir;
    runOnVirtualTime([&] {
        MetadataStore store(dir.path() / "metadata");
        store.set(idOf(1), sampleMetadata(), {});
        store.shutdown();
    });
    // A size of 0 marks a column whose element size is not checked here, such as keywords. The
    // first ten entries, id to flags, are the fixed part, and isoRating begins the extended
    // fields.
    const std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"id", 16},           {"imageSize", 8},       {"captureTime", 8},      {"timeZone", 4},
        {"orientation", 1},   {"modifiedTime", 8},    {"fileSize", 8},         {"representativeColor", 4},
        {"rgbHistogramBits", 8}, {"flags", 4},        {"isoRating", 4},        {"exposureTime", 4},
        {"aperture", 4},      {"exposureBias", 4},    {"focalLength", 4},      {"focalLength35", 4},
        {"rating", 4},        {"duration", 16},       {"keywords", 0},         {"label", 0},
        {"urgency", 4},       {"make", 0},            {"model", 0},            {"lensModel", 0},
        {"keyColors", 112},   {"documentID", 16},     {"originalDocumentID", 16}, {"instanceID", 16},
        {"derivedFrom", 16},  {"ingredients", 0},     {"renditionClass", 0},   {"weakChecksum", 16},
        {"weakImageID", 4},   {"userFields", 0},
    };
    auto info = readJsonFile(dir.path() / "metadata" / "format.json");
    // The counts must agree before the loop, which uses the same index for both lists.
    ASSERT_EQ(info.columns.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info.columns[i].name, expected[i].first) << i;
        if (expected[i].second != 0) {
            EXPECT_EQ(info.columns[i].elementSize, expected[i].second) << expected[i].first;
        }
    }
}

TEST(MetadataStore, MissingIdsGiveEmptyValues)
{
    TempDir dir;
    runOnVirtualTime([&] {
        MetadataStore store(dir.path());
        int calls = 0;
        store.preload([&](const ULID&, const Metadata&) { ++calls; });
        EXPECT_EQ(calls, 0);
        store.set(idOf(1), sampleMetadata(), {});
        // One id that was never stored and the default id. The entry under idOf(1) makes sure that
        // a failed lookup does not hand out some existing row instead.
        for (const ULID& id : {idOf(9), ULID{}}) {
            EXPECT_FALSE(store.contains(id));
            EXPECT_EQ(store.get(id), Metadata::createEmpty());
            EXPECT_EQ(static_cast<int>(store.get(id).orientation), 1);
            EXPECT_EQ(store.getExtendedFields(id), ExtendedMetadataFields{});
            EXPECT_FALSE(store.getExtendedField(id, ExtendedMetadataField::Kind::rating));
            // update() reports an unknown id by returning false, so an entry has to be made with
            // set() first.
            EXPECT_FALSE(store.update(id, toExtendedMetadataField<ExtendedMetadataField::Kind::rating>(3.0f)));
        }
        store.shutdown();
    });
}

TEST(MetadataStore, PreloadAndDefragmentKeepEveryEntryAddressable)
{
    TempDir dir;
    runOnVirtualTime([&] {
        MetadataStore store(dir.path());
        // Entries go in from 10 down to 1, so the rows start out in the reverse of their numeric
        // order and defragment(less) has something to move. fileSize repeats the number of the id,
        // which exposes a row that ends up under the wrong id.
        for (std::uint8_t n = 10; n > 0; --n) {
            Metadata metadata = sampleMetadata();
            metadata.fileSize = n;
            store.set(idOf(n), metadata, {});
        }
        store.remove(idOf(4));
        std::map<std::uint8_t, std::uint64_t> seen;
        store.preload([&](const ULID& id, const Metadata& metadata) { seen[id.data[15]] = metadata.fileSize; });
        // Ten entries less the removed one. The size is checked before seen[7], because operator[]
        // on a map adds a key that is missing.
        EXPECT_EQ(seen.size(), 9u);
        EXPECT_EQ(seen[7], 7u);
        EXPECT_EQ(seen.count(4), 0u);

        auto less = [](const ULID& a, const ULID& b) { return a < b; };
        int calls = 0;
        // Returning false from the progress callback stops the run, and defragment() then returns
        // false too. The store must stay usable after that: the next call runs to its end and the
        // remaining entries are still found.
        EXPECT_FALSE(store.defragment(less, [&](std::uint32_t stage, std::uint64_t, std::uint64_t) {
            EXPECT_EQ(stage, 0u);
            ++calls;
            return false;
        }));
        EXPECT_TRUE(store.defragment(less));
        for (std::uint8_t n = 1; n <= 10; ++n) {
            if (n != 4) {
                EXPECT_EQ(store.get(idOf(n)).fileSize, n);
            }
        }
        store.shutdown();
    });
}

TEST(MetadataStore, PreloadReadsEveryRowAcrossItsBatchesOnceInRowOrder)
{
    // Rows on both sides of two batch boundaries, with a gap in the middle one.
    constexpr std::uint32_t count = 2 * MetadataStore::preloadBatchRows + 3;
    // The number is spread over two bytes because one would repeat after 255; ids are distinct for
    // n up to 65535.
    auto numbered = [](std::uint32_t n) {
        ULID id;
        id.data[0] = 2;
        id.data[14] = static_cast<std::uint8_t>(n >> 8);
        id.data[15] = static_cast<std::uint8_t>(n);
        return id;
    };
    TempDir dir;
    runOnVirtualTime([&] {
        MetadataStore store(dir.path());
        for (std::uint32_t n = 0; n < count; ++n) {
            Metadata metadata = sampleMetadata();
            metadata.fileSize = n;
            store.set(numbered(n), metadata, {});
        }
        // Row B + 5 lies in the second batch as long as a batch holds more than five rows.
        const std::uint32_t removed = MetadataStore::preloadBatchRows + 5;
        store.remove(numbered(removed));
        std::vector<std::uint64_t> seen;
        // fileSize carries the number of the row, so the callback can check that id and record
        // belong together, and the collected list shows a row that is skipped, repeated or out of
        // order.
        store.preload([&](const ULID& id, const Metadata& metadata) {
            EXPECT_EQ(id, numbered(static_cast<std::uint32_t>(metadata.fileSize)));
            seen.push_back(metadata.fileSize);
        });
        std::vector<std::uint64_t> expected;
        for (std::uint32_t n = 0; n < count; ++n)
            if (n != removed)
                expected.push_back(n);
        EXPECT_EQ(seen, expected);
        store.shutdown();
    });
}

// The first run only writes. Each case then opens its own store on the same directory, so it
// cannot profit from what an earlier case's store had loaded.
TEST(MetadataStore, ReadsOfAStoreNotInMemoryWaitOffTheEventLoop)
{
    TempDir dir;
    ExtendedMetadataFields extended;
    extended.weakChecksum = MetadataBytes16{9};
    extended.make = "Maker";
    runInLoop([&] {
        MetadataStore store(dir.path());
        for (std::uint8_t n = 1; n <= 3; ++n)
            store.set(idOf(n), sampleMetadata(), extended);
        store.shutdown();
    });

    using Read = std::function<void(MetadataStore&)>;
    const std::pair<const char*, Read> cases[] = {
        {"opening", [](MetadataStore& store) { EXPECT_EQ(store.itemCount(), 3u); }},
        {"record", [](MetadataStore& store) { EXPECT_EQ(store.get(idOf(2)).fileSize, 12345u); }},
        {"one field",
         [](MetadataStore& store) {
             const auto field = store.getExtendedField(idOf(2), ExtendedMetadataField::Kind::weakChecksum);
             ASSERT_TRUE(field);
             // The alternative is chosen by the numeric value of Kind, so the order of the
             // variant's alternatives has to match the order of the enum.
             EXPECT_EQ(std::get<static_cast<std::size_t>(ExtendedMetadataField::Kind::weakChecksum)>(field->value),
                       MetadataBytes16{9});
         }},
        {"all fields", [](MetadataStore& store) { EXPECT_EQ(store.getExtendedFields(idOf(3)).make, "Maker"); }},
        {"preload",
         [](MetadataStore& store) {
             int calls = 0;
             // The comparison adds 1 only for a row with the right file size, so 3 stands for
             // three correct rows and not just three calls.
             store.preload([&](const ULID&, const Metadata& metadata) { calls += metadata.fileSize == 12345u; });
             EXPECT_EQ(calls, 3);
         }},
    };
    for (const auto& [name, read] : cases) {
        DiskWaitSpy reads;
        // The structured bindings are captured through init-captures, since a lambda cannot
        // capture them directly before C++20.
        runInLoop([&, name = name, &read = read] {
            MetadataStore store(dir.path());
            // Opening the store waits for the disk as well. Clearing the counts keeps those waits
            // out of the other cases, while "opening" needs them because the open is what it
            // measures. The string_view compares the text, not the pointers.
            if (std::string_view(name) != "opening")
                reads.reset();
            read(store);
            store.shutdown();
        });
        EXPECT_GT(reads.onWorkers(), 0) << name;
        EXPECT_EQ(reads.elsewhere(), 0) << name;
    }
}

// Another task runs while the preload waits for the disk; what it removes
// then is not handed over.
TEST(MetadataStore, PreloadLeavesOutARowRemovedWhileItWaitsForTheDisk)
{
    TempDir dir;
    runInLoop([&] {
        MetadataStore store(dir.path());
        for (std::uint8_t n = 1; n <= 5; ++n) {
            Metadata metadata = sampleMetadata();
            metadata.fileSize = n;
            store.set(idOf(n), metadata, {});
        }
        store.shutdown();
    });
    const DiskWaitSpy coldReads;
    std::vector<std::uint64_t> seen;
    runInLoop([&] {
        MetadataStore store(dir.path());
        bool removed = false;
        Task remover = runTask([&] {
            yield();
            store.remove(idOf(3));
            removed = true;
        });
        store.preload([&](const ULID& id, const Metadata& metadata) {
            EXPECT_EQ(id, idOf(static_cast<std::uint8_t>(metadata.fileSize)));
            seen.push_back(metadata.fileSize);
        });
        // The task uses store and removed by reference, so it must have ended before shutdown()
        // and before both go out of scope. The flag then proves that the removal really ran.
        remover.join();
        EXPECT_TRUE(removed);
        EXPECT_FALSE(store.contains(idOf(3)));
        store.shutdown();
    });
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 4, 5}));
}

} // namespace
} // namespace quillo::test::metadata_store_test
