// Two sides that each added a file, or a shoe-box folder, at one place since
// their common revision: a merge either way round holds the same records,
// and a merge of the two merges from either common revision changes nothing.
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/revision/RevisionMerge.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarystorage/sync/MergeSanitizing.h"
#include "librarystorage/sync/SyncMerge.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"

namespace quillo::sync::concurrent_additions {
namespace {

using test::rid;
using ::testing::ElementsAre;

// A library root (99) with its shoe-box (90), one event (91) and one file in it (5).
struct Side {
    // The defaults describe the common base; a side overrides just the lists it changed.
    std::vector<NodeID> events{rid(91)};
    std::vector<NodeID> eventFiles{rid(5)};
    std::vector<NodeID> folders;
    // Nodes beyond the fixed ones. An ID added to one of the lists above needs its node here,
    // since revisionOf makes none for it.
    std::vector<SerializedNode> more;
    std::string caption = "base";
};

SerializedNode fileNode(int n, const char* path)
{
    return test::makeNode("file", rid(n), {{Text("path"), SerializedValue(path)}});
}

SerializedNode folderNode(int n, const char* path, std::vector<NodeID> files)
{
    return test::makeNode("shoeBoxFolder", rid(n),
                          {{Text("files"), SerializedValue(files)}, {Text("path"), SerializedValue(path)}});
}

SerializedNode eventNode(int n, std::vector<NodeID> files)
{
    return test::makeNode("event", rid(n), {{Text("files"), SerializedValue(files)}});
}

// Nodes 5, 90, 91 and 99 are in each revision whatever the side says. File 5 thus stays a node
// even when eventFiles is empty, and a side that moves it has to list it in another event.
LibraryRevision revisionOf(const Side& side)
{
    std::vector<SerializedNode> nodes = side.more;
    nodes.push_back(fileNode(5, "a.jpg"));
    nodes.push_back(test::makeNode("shoeBox", rid(90), {{Text("folders"), SerializedValue(side.folders)}}));
    nodes.push_back(test::makeNode("event", rid(91), {{Text("caption"), SerializedValue(side.caption)},
                                                      {Text("files"), SerializedValue(side.eventFiles)}}));
    nodes.push_back(test::makeNode("root", rid(99), {{Text("events"), SerializedValue(side.events)},
                                                     {Text("shoeBox"), SerializedValue(rid(90))}}));
    return test::finalized(test::makeRevision(std::move(nodes)));
}

// A merge as one side runs it: the other side's revision into its own.
using MergeRun = std::function<LibraryRevision(const LibraryRevision& base, const LibraryRevision& theirs,
                                               const LibraryRevision& ours)>;

// The name also becomes the suffix of the test's name, where GoogleTest wants letters and digits.
struct NamedMerge {
    const char* name;
    MergeRun run;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the object's
// bytes.
void PrintTo(const NamedMerge& merge, std::ostream* out) { *out << merge.name; }

// A synchronisation: the source's HEAD into the target's.
LibraryRevision syncMerge(const LibraryRevision& base, const LibraryRevision& source, const LibraryRevision& target)
{
    // Both changes are measured from the same base. The two infos go along because the winner of a
    // conflict follows from the revisions' dates and IDs, not from which side runs the merge.
    return mergeSourceIntoTarget(base, diffRevisions(base, source), diffRevisions(base, target), source.info,
                                 target.info);
}

// A catalog that left HEAD's line, merged into HEAD on load as the registry
// does: HEAD's changes first, HEAD's side winning conflicts.
LibraryRevision catalogMerge(const LibraryRevision& base, const LibraryRevision& catalog, const LibraryRevision& head)
{
    // The changes are passed in the reverse order of this function's parameters: head, which is
    // "ours" in a MergeRun, comes first.
    return mergeRevisions(base, diffRevisions(base, head), diffRevisions(base, catalog), false, MergedNodeSanitizer());
}

class ConcurrentAdditionsMergeTest : public ::testing::TestWithParam<NamedMerge> {};

std::map<NodeID, SerializedNode> recordsOf(const LibraryRevision& revision)
{
    std::map<NodeID, SerializedNode> records;
    for (const SerializedNode& node : revision.nodes)
        records[node.id] = node;
    return records;
}

// Throws when the node is missing, so a merge that dropped the file fails the test here.
std::string pathIn(const std::map<NodeID, SerializedNode>& records, int n)
{
    return records.at(rid(n)).getField<Text>("path").str();
}

std::vector<NodeID> listIn(const std::map<NodeID, SerializedNode>& records, int n, const char* field)
{
    return records.at(rid(n)).getField<SerializedValue::NodeList>(field).toVector();
}

// Each file node is in exactly one list of an event or a shoe-box folder.
void expectEveryFileListedOnce(const std::map<NodeID, SerializedNode>& records)
{
    // Counting is finished before any file is judged, because the map runs by ID and a file such
    // as 5 comes before the event 91 that lists it.
    std::map<NodeID, int> listed;
    for (const auto& [id, node] : records)
        if (node.type == "event" || node.type == "shoeBoxFolder")
            for (const NodeID& file : node.getField<SerializedValue::NodeList>("files"))
                ++listed[file];
    for (const auto& [id, node] : records) {
        if (node.type == "file") {
            // A file that no list named gets a count of 0 from the map's operator[], so it fails
            // this check just as one listed twice does.
            EXPECT_EQ(listed[id], 1) << "file " << id.toString();
        }
    }
}

using Records = std::map<NodeID, SerializedNode>;

// One pair of additions to the base of a default Side. The check takes a single set of records
// because the test has already compared the two directions with each other.
struct AdditionCase {
    const char* name;
    Side ours;
    Side theirs;
    // Checks the agreed records.
    std::function<void(const Records&)> check;
};

// The expected results follow two rules: lists run by ascending ID, and where two additions
// compete, the smaller ID keeps the name or the contents. Both rest on the IDs alone, so neither
// depends on the side that merges.
std::vector<AdditionCase> additionCases()
{
    std::vector<AdditionCase> cases;
    {
        // The larger ID on the side whose changes a merge takes first.
        AdditionCase c{"AFileOfOneNameInOneEvent", {}, {}, {}};
        c.ours.eventFiles = {rid(5), rid(12)};
        c.ours.more = {fileNode(12, "IMG.JPG")};
        c.theirs.eventFiles = {rid(5), rid(11)};
        c.theirs.more = {fileNode(11, "IMG.JPG")};
        c.check = [](const Records& records) {
            // File 11 keeps the name though it came from theirs, and 12 gets its number before the
            // extension.
            EXPECT_THAT(listIn(records, 91, "files"), ElementsAre(rid(5), rid(11), rid(12)));
            EXPECT_EQ(pathIn(records, 11), "IMG.JPG");
            EXPECT_EQ(pathIn(records, 12), "IMG%20(1).JPG");
        };
        cases.push_back(std::move(c));
    }
    {
        AdditionCase c{"AShoeBoxFolderForOneDiskFolder", {}, {}, {}};
        // Crossed on purpose: folder 21 brings file 13 and folder 20 brings file 14, so the
        // surviving folder's own file is the one that has to be renamed.
        c.ours.folders = {rid(21)};
        c.ours.more = {fileNode(13, "N1.jpg"), folderNode(21, "2025/Individual Photos", {rid(13)})};
        c.theirs.folders = {rid(20)};
        c.theirs.more = {fileNode(14, "N1.jpg"), folderNode(20, "2025/Individual Photos", {rid(14)})};
        c.check = [](const Records& records) {
            EXPECT_THAT(listIn(records, 90, "folders"), ElementsAre(rid(20), rid(21)));
            EXPECT_THAT(listIn(records, 20, "files"), ElementsAre(rid(13), rid(14)));
            // The larger twin loses its file but stays in the shoe-box's list as an empty folder.
            EXPECT_THAT(listIn(records, 21, "files"), ElementsAre());
            EXPECT_EQ(pathIn(records, 13), "N1.jpg");
            EXPECT_EQ(pathIn(records, 14), "N1%20(1).jpg");
        };
        cases.push_back(std::move(c));
    }
    {
        AdditionCase c{"BothAtOnce", {}, {}, {}};
        // The added name a.jpg is already that of file 5 in the base, so both additions clash with
        // it as well as with each other.
        c.ours.eventFiles = {rid(5), rid(11)};
        c.ours.folders = {rid(20)};
        c.ours.more = {fileNode(11, "a.jpg"), fileNode(14, "N1.jpg"),
                       folderNode(20, "2025/Individual Photos", {rid(14)})};
        c.theirs.eventFiles = {rid(5), rid(12)};
        c.theirs.folders = {rid(21)};
        c.theirs.more = {fileNode(12, "a.jpg"), fileNode(13, "N1.jpg"),
                         folderNode(21, "2025/Individual Photos", {rid(13)})};
        c.check = [](const Records& records) {
            EXPECT_THAT(listIn(records, 91, "files"), ElementsAre(rid(5), rid(11), rid(12)));
            // With a.jpg taken by file 5, the numbers go out by ID: 11 gets (1) and 12 gets (2).
            EXPECT_EQ(pathIn(records, 11), "a%20(1).jpg");
            EXPECT_EQ(pathIn(records, 12), "a%20(2).jpg");
            // The same outcome as in the case before, although the twin folders have changed
            // sides.
            EXPECT_THAT(listIn(records, 20, "files"), ElementsAre(rid(13), rid(14)));
            EXPECT_THAT(listIn(records, 21, "files"), ElementsAre());
            EXPECT_EQ(pathIn(records, 13), "N1.jpg");
            EXPECT_EQ(pathIn(records, 14), "N1%20(1).jpg");
        };
        cases.push_back(std::move(c));
    }
    {
        // Each side moved file 5 into an event of its own.
        AdditionCase c{"AnEventEachThatTheFileMovedTo", {}, {}, {}};
        c.ours.events = {rid(91), rid(95)};
        // Both sides agree that the file left event 91 and differ on where it went, so joining
        // their changes as they stand would list it twice.
        c.ours.eventFiles = {};
        c.ours.more = {eventNode(95, {rid(5)})};
        c.theirs.events = {rid(91), rid(94)};
        c.theirs.eventFiles = {};
        c.theirs.more = {eventNode(94, {rid(5)})};
        c.check = [](const Records& records) {
            EXPECT_THAT(listIn(records, 99, "events"), ElementsAre(rid(91), rid(94), rid(95)));
            // The event with the smaller ID keeps the file; 95 remains as an event without files.
            EXPECT_THAT(listIn(records, 94, "files"), ElementsAre(rid(5)));
            EXPECT_THAT(listIn(records, 95, "files"), ElementsAre());
            EXPECT_THAT(listIn(records, 91, "files"), ElementsAre());
        };
        cases.push_back(std::move(c));
    }
    return cases;
}

TEST_P(ConcurrentAdditionsMergeTest, BothSidesMergeToOneStateThatTheirOwnMergeKeeps)
{
    const MergeRun& merge = GetParam().run;
    const LibraryRevision base = revisionOf(Side{});
    for (const AdditionCase& c : additionCases()) {
        SCOPED_TRACE(c.name);
        const LibraryRevision ours = revisionOf(c.ours);
        const LibraryRevision theirs = revisionOf(c.theirs);
        // A MergeRun takes the base, then theirs, then ours. The second call swaps the last two,
        // as the other side would run it.
        const LibraryRevision mergedHere = merge(base, theirs, ours);
        const LibraryRevision mergedThere = merge(base, ours, theirs);
        // One set is enough for the checks below, since the line after this compares it with the
        // other direction.
        const Records records = recordsOf(mergedHere);
        EXPECT_EQ(records, recordsOf(mergedThere)) << "the two merges differ";
        expectEveryFileListedOnce(records);
        c.check(records);
        // The merge of the two merges, from either side's revision and either way round.
        for (const LibraryRevision* common : {&ours, &theirs}) {
            // Both original revisions went into both merges, so either can serve as the common
            // one. Seen from there, the two sides hold the same additions and the same renames,
            // and none may be applied again: file 12 has to stay IMG%20(1).JPG and not get a
            // second number.
            EXPECT_EQ(recordsOf(merge(*common, mergedThere, mergedHere)), records);
            EXPECT_EQ(recordsOf(merge(*common, mergedHere, mergedThere)), records);
        }
    }
}

// Runs the one test body under both kinds of merge, so all the cases have to hold for each of
// them.
INSTANTIATE_TEST_SUITE_P(Merges, ConcurrentAdditionsMergeTest, ::testing::Values(
    NamedMerge{"Synchronization", &syncMerge},
    NamedMerge{"CatalogIntoHead", &catalogMerge}),
    [](const auto& info) { return std::string(info.param.name); });

// Both sides changed one caption: whichever side merges, the same one wins.
TEST(SyncMergeTest, AConflictGoesToTheSameSideWhicheverSideMerges)
{
    const LibraryRevision base = revisionOf(Side{});
    // Within a round both revisions have the same date or none, so the date cannot decide and the
    // choice falls to the revision ID.
    for (const char* date : {"", "Sat, 19 Dec 2026 09:00:00 +0000"}) {
        Side oneSide;
        oneSide.caption = "one";
        Side otherSide;
        otherSide.caption = "other";
        LibraryRevision one = revisionOf(oneSide);
        LibraryRevision other = revisionOf(otherSide);
        if (*date) {
            for (LibraryRevision* revision : {&one, &other}) {
                revision->info.headers = SharedArray<RevisionHeader>({{Text("Date"), Text(date)}});
                // The headers changed after revisionOf had finalized the revision, so it is
                // finalized again with its root, 99, before its hash is used.
                revision->finalize(rid(99));
            }
        }
        const Records records = recordsOf(syncMerge(base, one, other));
        EXPECT_EQ(records, recordsOf(syncMerge(base, other, one))) << date;
        // The test does not fix the hashes, so the expected caption is worked out from them: the
        // larger one wins.
        EXPECT_EQ(records.at(rid(91)).getField<Text>("caption").view(),
                  one.info.hash > other.info.hash ? "one" : "other");
    }
}

// Every pair of dates and revision IDs names one winner, whichever side asks.
TEST(SyncMergeTest, BothSidesAgreeWhichOneWinsTheConflicts)
{
    // Fills the whole ID with one byte, so the larger n is the larger ID. An empty date leaves the
    // revision without headers.
    const auto info = [](int n, const char* date) {
        RevisionInfo info;
        info.hash.bytes.fill(static_cast<std::uint8_t>(n));
        if (*date)
            info.headers = SharedArray<RevisionHeader>({{Text("Date"), Text(date)}});
        return info;
    };
    // In UTC these are 09:00, 10:00 and again 09:00. The last one reads as later than the first
    // but names the same instant.
    const char* earlier = "Sat, 19 Dec 2026 09:00:00 +0000";
    const char* later = "Sat, 19 Dec 2026 11:00:00 +0100";
    const char* sameInstant = "Sat, 19 Dec 2026 10:00:00 +0100";
    struct Case {
        const char* name;
        RevisionInfo first;
        RevisionInfo second;
        bool firstWins;
    };
    // The later date wins even against a larger ID (1 against 2). With equal instants or no dates
    // the larger ID wins, so in the two zones 2 beats 1, where comparing the clock times as
    // written would pick the other. A date that cannot be read loses to a readable one, in spite
    // of ID 9 against 1.
    const Case cases[] = {
        {"later date", info(1, later), info(2, earlier), true},
        {"equal dates, larger id", info(2, earlier), info(1, earlier), true},
        {"one instant in two zones", info(1, sameInstant), info(2, earlier), false},
        {"no dates", info(7, ""), info(3, ""), true},
        {"unreadable date", info(9, "the day after tomorrow"), info(1, earlier), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(targetWinsConflicts(c.first, c.second), c.firstWins) << c.name;
        // Each side asks with itself as the target, so the swapped question must give the opposite
        // answer; otherwise both sides, or neither, would claim the conflict.
        EXPECT_EQ(targetWinsConflicts(c.second, c.first), !c.firstWins) << c.name;
    }
}

} // namespace
} // namespace quillo::sync::concurrent_additions
