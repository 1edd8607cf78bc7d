/*
 * Checks that files can be found again by checksum, weak checksum or weak image ID, first on the
 * bare map and then through the detector that follows a library. The map tests pin a storage rule:
 * a key lists its nodes one entry each up to 50, then switches to an overflow form that counts as
 * one entry until its last node is gone. The detector tests build a small library, call
 * initialize, and then change keys or owners to see the lookups follow. An all-zero key means no
 * key, so a lookup by it finds nothing.
 */
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SearchFixture.h"
#include "librarybase/search/DuplicateDetector.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using FileNode = Node<FileNodeData>;
using Checksum = DuplicateDetector::Checksum;
using WeakChecksum = DuplicateDetector::WeakChecksum;

// Takes the range by value, so walking it to the end here leaves the caller's own range where it
// was.
std::vector<FileNode> collect(DuplicateRange range)
{
    std::vector<FileNode> nodes;
    for (const FileNode node : range)
        nodes.push_back(node);
    return nodes;
}

// Puts the seed in byte 27 and leaves the rest zero, so two of these keys differ only in a late
// byte; a comparison that stopped after 24 bytes would take checksum(1) for checksum(2). Seeds
// must not be 0, because that gives the key the map refuses.
Checksum checksum(std::uint8_t seed)
{
    Checksum value{};
    value[27] = seed;
    return value;
}

WeakChecksum weak(std::uint8_t seed)
{
    WeakChecksum value{};
    value[0] = seed;
    return value;
}

// ---- the map ------------------------------------------------------------------

class DuplicateMapTest : public test::LibraryFixture {
protected:
    // The nodes come back in the order they were made. The overflow test compares against that
    // order, so it must also be the order of their slots.
    std::vector<FileNode> files(std::size_t count)
    {
        std::vector<FileNode> made;
        for (std::size_t i = 0; i < count; ++i)
            made.push_back(makeFile());
        return made;
    }

    DuplicateMap<Checksum> map;
};
using DuplicateMapDeathTest = DuplicateMapTest;

// The map holds key and node pairs: only a repeat of both is refused, while either half may recur.
TEST_F(DuplicateMapTest, PairsAreHeldOnce)
{
    const auto a = makeFile();
    const auto b = makeFile();
    EXPECT_TRUE(map.addItem(checksum(1), a));
    EXPECT_FALSE(map.addItem(checksum(1), a));
    EXPECT_TRUE(map.addItem(checksum(2), a)) << "another key";
    EXPECT_TRUE(map.addItem(checksum(1), b));
    // The pairs are (1, a), (2, a) and (1, b); the refused repeat adds nothing.
    EXPECT_EQ(map.length(), 3u);
    EXPECT_THAT(collect(map.getDuplicates(checksum(1))), UnorderedElementsAreArray({a, b}));
    EXPECT_THAT(collect(map.getDuplicates(checksum(2))), ElementsAre(a));
    EXPECT_THAT(collect(map.getDuplicates(checksum(3))), IsEmpty());

    // Copies of a range walk on their own.
    DuplicateRange single = map.getDuplicates(checksum(2));
    // The copy has to be taken before popFront, which moves single past its only node.
    const DuplicateRange saved = single.save();
    single.popFront();
    EXPECT_TRUE(single.empty());
    EXPECT_THAT(collect(saved), ElementsAre(a));

    // The second removal of the same pair and the removal under a key that was never added must
    // both pass without effect.
    map.removeItem(checksum(1), a);
    map.removeItem(checksum(1), a);
    map.removeItem(checksum(3), a);
    EXPECT_THAT(collect(map.getDuplicates(checksum(1))), ElementsAre(b));
    map.removeItem(checksum(1), b);
    EXPECT_THAT(collect(map.getDuplicates(checksum(1))), IsEmpty());
    // Only the pair (2, a) is left.
    EXPECT_EQ(map.length(), 1u);
}

// Adding under the zero key returns false, and looking it up or removing under it is harmless, so
// callers need not test for it first.
TEST_F(DuplicateMapTest, TheZeroKeyIsNeverStored)
{
    const auto a = makeFile();
    EXPECT_FALSE(map.addItem(Checksum{}, a));
    EXPECT_EQ(map.length(), 0u);
    EXPECT_THAT(collect(map.getDuplicates(Checksum{})), IsEmpty());
    map.removeItem(Checksum{}, a);

    // The same rule holds for plain integer keys, where zero is the number 0 and 7 is an ordinary
    // key.
    DuplicateMap<std::uint32_t> ids;
    EXPECT_FALSE(ids.addItem(0, a));
    EXPECT_THAT(collect(ids.getDuplicates(0)), IsEmpty());
    EXPECT_TRUE(ids.addItem(7, a));
}

// Of the 53 nodes, 0 to 50 take the key over the limit, 51 joins after the overflow, and 52 sits
// under another key to show that its entry is left alone.
TEST_F(DuplicateMapTest, OverflowAtTheFiftyFirstNodeAndBack)
{
    const auto nodes = files(53);
    const Checksum key = checksum(9);
    map.addItem(checksum(1), nodes[52]); // another key, listed throughout
    for (std::size_t i = 0; i < 50; ++i)
        ASSERT_TRUE(map.addItem(key, nodes[i]));
    EXPECT_EQ(map.length(), 51u) << "50 listed entries";
    // While the key is listed the order of its nodes is not promised, hence the unordered match;
    // after the overflow the order is checked too.
    EXPECT_THAT(collect(map.getDuplicates(key)), UnorderedElementsAreArray(nodes.begin(), nodes.begin() + 50));

    EXPECT_TRUE(map.addItem(key, nodes[50]));
    // One entry for the other key plus one for the overflowed key. The 50 listed entries must be
    // gone, or the length would be 52.
    EXPECT_EQ(map.length(), 2u) << "the overflowed key counts once";
    EXPECT_THAT(collect(map.getDuplicates(key)), ElementsAreArray(nodes.begin(), nodes.begin() + 51))
        << "all 51 in slot order";

    // Repeats are still refused in the overflow form, and a new node there leaves the length at 2.
    EXPECT_FALSE(map.addItem(key, nodes[7]));
    EXPECT_TRUE(map.addItem(key, nodes[51]));
    EXPECT_EQ(map.length(), 2u);
    EXPECT_EQ(collect(map.getDuplicates(key)).size(), 52u);

    // A range of an overflowed key is a copy.
    DuplicateRange before = map.getDuplicates(key);
    // The earlier range must still give 52 nodes, including the one removed here.
    map.removeItem(key, nodes[0]);
    EXPECT_EQ(collect(before).size(), 52u);

    // Node 0 is already gone, so this takes out 1 to 50 and leaves node 51 as the last one.
    for (std::size_t i = 1; i < 51; ++i)
        map.removeItem(key, nodes[i]);
    map.removeItem(key, nodes[52]); // not under this key
    EXPECT_THAT(collect(map.getDuplicates(key)), ElementsAre(nodes[51])) << "still overflowed";
    EXPECT_EQ(map.length(), 2u);

    map.removeItem(key, nodes[51]);
    EXPECT_THAT(collect(map.getDuplicates(key)), IsEmpty());
    EXPECT_EQ(map.length(), 1u) << "the key is absent";

    // Absent again, the key starts a new list.
    EXPECT_TRUE(map.addItem(key, nodes[3]));
    EXPECT_TRUE(map.addItem(key, nodes[4]));
    // One entry for the other key and two listed ones. Had the key stayed in the overflow form,
    // the length would be 2.
    EXPECT_EQ(map.length(), 3u);
    EXPECT_THAT(collect(map.getDuplicates(checksum(1))), ElementsAre(nodes[52]));
}

TEST_F(DuplicateMapTest, DisposeEmptiesEverything)
{
    // Sixty nodes push the first key past the limit of 50 while the second stays listed, so
    // dispose has to clear both forms.
    const auto nodes = files(60);
    for (const auto node : nodes)
        map.addItem(checksum(1), node);
    map.addItem(checksum(2), nodes[0]);
    map.dispose();
    EXPECT_EQ(map.length(), 0u);
    EXPECT_THAT(collect(map.getDuplicates(checksum(1))), IsEmpty());
    EXPECT_THAT(collect(map.getDuplicates(checksum(2))), IsEmpty());
    EXPECT_TRUE(map.addItem(checksum(1), nodes[0])) << "usable again";
}

TEST(DuplicateKeyHashTest, ChecksumsCraftedToCollideUnderAFixedWordMixHashApart)
{
    // The former hash folded words as (hash ^ word) * G: choosing the second
    // word to cancel the first gives every checksum one value.
    constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;
    constexpr std::size_t count = 20'000;
    // A set keeps equal hashes once, so its size equals count only if no two crafted checksums
    // collide. With a 64-bit size_t, evenly spread values would collide by chance about once in
    // 10^11 runs.
    std::set<std::size_t> hashes;
    for (std::uint64_t i = 1; i <= count; ++i) {
        // A fold that starts from the size turns the first word into (size ^ i) * golden. Xor with
        // this second word cancels that and leaves 0x5eed for each i, and the remaining bytes are
        // zero, so such a fold ends in the same value every time.
        const std::uint64_t second = 0x5eedull ^ ((Checksum().size() ^ i) * golden);
        Checksum crafted{};
        std::memcpy(crafted.data(), &i, 8);
        std::memcpy(crafted.data() + 8, &second, 8);
        hashes.insert(detail::DuplicateKeyHash{}(crafted));
    }
    EXPECT_EQ(hashes.size(), count);
}

// A suite whose name ends in DeathTest is run by GoogleTest ahead of the others; the alias gives
// it that name with the same fixture.
TEST_F(DuplicateMapDeathTest, NullItemsAreRefused)
{
    EXPECT_DEATH(map.addItem(checksum(1), FileNode()), "Adding null node to duplicate map.");
}

// ---- the detector ----------------------------------------------------------------

class DuplicateDetectorTest : public test::SearchFixture {
protected:
    // One file lies in a folder and two with equal keys lie in an event, so both kinds of owner
    // are covered. The detector is left uninitialized, so that a test can still alter the library
    // first.
    void SetUp() override
    {
        shoeBoxFile = file("/s.jpg");
        eventFile = file("/e.jpg");
        sameAsEvent = file("/e2.jpg");
        set(shoeBoxFile, checksum(1), weak(1), 11);
        set(eventFile, checksum(2), weak(2), 22);
        set(sameAsEvent, checksum(2), weak(2), 22);
        folder({shoeBoxFile});
        trip = event("Trip", {eventFile, sameAsEvent});
        finish();
    }
    void TearDown() override
    {
        // Shutting down an uninitialized detector aborts, and some tests never start it or have
        // already stopped it.
        if (detector.initialized())
            detector.shutdown();
    }

    // Sets the keys through the record, announcing nothing.
    void set(FileNode node, Checksum strong, WeakChecksum weakSum, std::uint32_t imageID)
    {
        // A running detector would not notice these writes, so they belong before initialize.
        // Later changes go through the node's own setters.
        FileNodeData& record = library.getData<FileNodeData>(node.runtimeID());
        record.checksum = strong;
        record.weakChecksum = weakSum;
        record.weakImageID = imageID;
    }

    std::vector<FileNode> files(Checksum key) const { return collect(detector.getFiles(key)); }
    std::vector<FileNode> weakFiles(WeakChecksum key) const { return collect(detector.getWeakFiles(key)); }
    std::vector<FileNode> byImageID(std::uint32_t id) const { return collect(detector.getFilesByWeakImageID(id)); }

    FileNode shoeBoxFile;
    FileNode eventFile;
    FileNode sameAsEvent;
    Node<EventNodeData> trip;
    DuplicateDetector detector;
};
using DuplicateDetectorDeathTest = DuplicateDetectorTest;

// The library already holds two files with checksum(2), so the empty result comes from the
// detector not having read it yet.
TEST_F(DuplicateDetectorTest, QueriesBeforeInitializeFindNothing)
{
    EXPECT_FALSE(detector.initialized());
    EXPECT_FALSE(detector.hasAnyFiles());
    EXPECT_THAT(files(checksum(2)), IsEmpty());
}

TEST_F(DuplicateDetectorTest, InitializeIndexesFoldersAndEvents)
{
    detector.initialize(library);
    EXPECT_TRUE(detector.initialized());
    EXPECT_TRUE(detector.hasAnyFiles());
    EXPECT_THAT(files(checksum(1)), ElementsAre(shoeBoxFile));
    EXPECT_THAT(files(checksum(2)), UnorderedElementsAreArray({eventFile, sameAsEvent}));
    EXPECT_THAT(weakFiles(weak(2)), UnorderedElementsAreArray({eventFile, sameAsEvent}));
    EXPECT_THAT(byImageID(11), ElementsAre(shoeBoxFile));
    EXPECT_THAT(files(checksum(3)), IsEmpty());

    detector.shutdown();
    EXPECT_FALSE(detector.initialized());
    EXPECT_THAT(files(checksum(1)), IsEmpty());
    // The file now has the key that is looked up next, so a listener left behind by shutdown would
    // make it appear.
    eventFile.checksum(checksum(1));
    EXPECT_THAT(files(checksum(1)), IsEmpty()) << "no longer listening";
}

TEST_F(DuplicateDetectorTest, FilesWithoutKeysAreNeverIndexedNorFound)
{
    const auto fresh = file("/new.jpg");
    detector.initialize(library);
    // Gaining an owner is what gets a file indexed, but all its keys are zero, so there is nothing
    // to store it under.
    trip.files().add(fresh);
    EXPECT_THAT(files(Checksum{}), IsEmpty());
    EXPECT_THAT(weakFiles(WeakChecksum{}), IsEmpty());
    EXPECT_THAT(byImageID(0), IsEmpty());

    fresh.checksum(Checksum{}); // a write of zero over zero
    EXPECT_THAT(files(Checksum{}), IsEmpty());
    trip.files().remove(fresh);
    EXPECT_THAT(files(Checksum{}), IsEmpty());
}

TEST_F(DuplicateDetectorTest, KeyChangesMoveTheFile)
{
    detector.initialize(library);
    struct Step {
        Checksum value;
        std::vector<FileNode> underOne;
        std::vector<FileNode> underTwo;
        std::vector<FileNode> underThree;
    };
    // The steps build on each other: the checksum of eventFile goes from 2 to 3, 3 again, zero,
    // then 1. Each row lists what the three keys must hold after its step, so a file left behind
    // under its old key shows up.
    const std::vector<Step> steps = {
        {checksum(3), {shoeBoxFile}, {sameAsEvent}, {eventFile}}, // one value to another
        {checksum(3), {shoeBoxFile}, {sameAsEvent}, {eventFile}}, // the same value again
        {Checksum{}, {shoeBoxFile}, {sameAsEvent}, {}},           // a value to zero
        {checksum(1), {shoeBoxFile, eventFile}, {sameAsEvent}, {}}, // zero to a value
    };
    for (const Step& step : steps) {
        eventFile.checksum(step.value);
        EXPECT_THAT(files(checksum(1)), UnorderedElementsAreArray(step.underOne));
        EXPECT_THAT(files(checksum(2)), UnorderedElementsAreArray(step.underTwo));
        EXPECT_THAT(files(checksum(3)), UnorderedElementsAreArray(step.underThree));
    }

    // Each kind of key moves by itself; the strong checksum stays at 1 while the weak one goes
    // from 2 to 9.
    eventFile.weakChecksum(weak(9));
    EXPECT_THAT(weakFiles(weak(2)), ElementsAre(sameAsEvent));
    EXPECT_THAT(weakFiles(weak(9)), ElementsAre(eventFile));
    // Zero takes the file out from under 22 without filing it anywhere else.
    eventFile.weakImageID(0);
    EXPECT_THAT(byImageID(22), ElementsAre(sameAsEvent));
    EXPECT_THAT(byImageID(0), IsEmpty());

    eventFile.caption(Text("other field")); // touches no map
    EXPECT_THAT(files(checksum(1)), UnorderedElementsAreArray({shoeBoxFile, eventFile}));
}

// Losing its owner takes a file out of all three lookups although it keeps its keys, which is why
// adding it back finds it under them again.
TEST_F(DuplicateDetectorTest, OwnersDecideMembership)
{
    detector.initialize(library);
    trip.files().remove(eventFile);
    EXPECT_THAT(files(checksum(2)), ElementsAre(sameAsEvent)) << "removed under its keys when it loses its owner";
    EXPECT_THAT(weakFiles(weak(2)), ElementsAre(sameAsEvent));
    EXPECT_THAT(byImageID(22), ElementsAre(sameAsEvent));
    trip.files().add(eventFile);
    EXPECT_THAT(files(checksum(2)), UnorderedElementsAreArray({eventFile, sameAsEvent}));

    // Given a checksum before it has an owner: indexed at the change, once.
    const auto fresh = file("/fresh.jpg");
    fresh.checksum(checksum(5));
    EXPECT_THAT(files(checksum(5)), ElementsAre(fresh));
    // The file is already indexed, so gaining an owner offers the same pair again; the map's
    // refusal of repeats keeps it listed once.
    trip.files().add(fresh);
    EXPECT_THAT(files(checksum(5)), ElementsAre(fresh));
    trip.files().remove(fresh);
    EXPECT_THAT(files(checksum(5)), IsEmpty());
}

TEST_F(DuplicateDetectorTest, OnlyWeakImageIDsDoNotCountAsFiles)
{
    set(shoeBoxFile, {}, {}, 11);
    set(eventFile, {}, {}, 22);
    set(sameAsEvent, {}, {}, 22);
    // With both checksums zero, hasAnyFiles must answer false even though the image IDs are
    // indexed and can be looked up.
    detector.initialize(library);
    EXPECT_FALSE(detector.hasAnyFiles());
    EXPECT_THAT(byImageID(22), UnorderedElementsAreArray({eventFile, sameAsEvent}));
}

TEST_F(DuplicateDetectorTest, FiftyOneFilesWithOneWeakImageID)
{
    std::vector<FileNode> many;
    for (int i = 0; i < 51; ++i) {
        many.push_back(file(fmt::format("/m{}.jpg", i).c_str()));
        // The files have no owner yet and the detector is not running, so each is indexed only
        // when it joins the event below.
        many.back().weakImageID(77);
    }
    detector.initialize(library);
    for (const auto node : many)
        trip.files().add(node);
    // The 51st file takes the ID past the limit of 50, so the result comes back in slot order,
    // which is the order in which the files were made.
    EXPECT_THAT(byImageID(77), ElementsAreArray(many));
}

// EXPECT_DEATH runs its statement in a child process, so the detector here is unchanged by the
// aborts. It stays initialized after the second check, and TearDown shuts it down.
TEST_F(DuplicateDetectorDeathTest, ContractViolations)
{
    EXPECT_DEATH(detector.shutdown(), "Shutting down uninitialized duplicate detector");
    detector.initialize(library);
    EXPECT_DEATH(detector.initialize(library), "Already initialized");
    EXPECT_DEATH(detector.addFile(FileNode()), "Accessing null node");
}

} // namespace
} // namespace quillo
