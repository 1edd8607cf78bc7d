// Merges in which a file one side lists in an event or a shoe-box folder,
// and no side removed, would be left in none: a twin folder one side emptied
// by a join and removed while the other gave it a file, a container both
// sides added with different files, a container one side removed while the
// other added to it; and a sidecar one side made beside a photo the other
// moved, which follows the photo. Either way round, and merged again, both
// sides keep the file in one container; files a side deleted stay deleted.
// Then three devices that import into twin folders and pull from each
// other in the order of a failing run keep every import.
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/revision/RevisionPatch.h"
#include "librarystorage/sync/MergeSanitizing.h"
#include "librarystorage/sync/SyncMerge.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"

namespace quillo::sync::detached_files {
namespace {

using test::rid;
using ::testing::ElementsAre;
using Records = std::map<NodeID, SerializedNode>;

constexpr const char* twinPath = "2025/Individual%20Photos";
constexpr const char* otherPath = "2024/Individual%20Photos";

// A catalog by numbers: shoe-box folders 20 to 29 have twinPath, others
// otherPath; files by path (a path with a counter is flagged deduplicated);
// import records naming files, as a catalog keeps for each import.
struct Catalog {
    std::map<int, std::vector<int>> folders;
    std::map<int, std::vector<int>> events;
    std::map<int, std::string> files;
    std::map<int, std::vector<int>> imports;
    // Files in the trash, flagged so.
    std::vector<int> trash;
};

std::vector<NodeID> ids(const std::vector<int>& numbers)
{
    std::vector<NodeID> out;
    for (int n : numbers)
        out.push_back(rid(n));
    return out;
}

std::vector<NodeID> keysOf(const std::map<int, std::vector<int>>& lists)
{
    std::vector<NodeID> out;
    for (const auto& [n, list] : lists)
        out.push_back(rid(n));
    return out;
}

SerializedNode fileNode(int n, const std::string& path, bool inTrash = false)
{
    std::vector<SerializedNodeField> fields;
    std::vector<Text> flags;
    if (path.find("%20(") != std::string::npos)
        flags.push_back(Text("deduplicatedFilename"));
    if (inTrash)
        flags.push_back(Text("inTrash"));
    if (!flags.empty())
        fields.push_back({Text("flags"), SerializedValue(flags)});
    fields.push_back({Text("path"), SerializedValue(path)});
    return test::makeNode("file", rid(n), std::move(fields));
}

LibraryRevision revisionOf(const Catalog& catalog)
{
    std::vector<SerializedNode> nodes;
    for (const auto& [n, path] : catalog.files)
        nodes.push_back(fileNode(n, path, std::find(catalog.trash.begin(), catalog.trash.end(), n) != catalog.trash.end()));
    for (const auto& [n, files] : catalog.folders)
        nodes.push_back(test::makeNode("shoeBoxFolder", rid(n),
            {{Text("files"), SerializedValue(ids(files))},
                {Text("path"), SerializedValue(n >= 20 && n < 30 ? twinPath : otherPath)}}));
    for (const auto& [n, files] : catalog.events)
        nodes.push_back(test::makeNode("event", rid(n), {{Text("files"), SerializedValue(ids(files))}}));
    for (const auto& [n, files] : catalog.imports)
        nodes.push_back(test::makeNode("import", rid(n), {{Text("files"), SerializedValue(ids(files))}}));
    nodes.push_back(test::makeNode("shoeBox", rid(90), {{Text("folders"), SerializedValue(keysOf(catalog.folders))}}));
    nodes.push_back(test::makeNode("trashCan", rid(91), {{Text("files"), SerializedValue(ids(catalog.trash))}}));
    nodes.push_back(test::makeNode("root", rid(99),
        {{Text("events"), SerializedValue(keysOf(catalog.events))},
            {Text("imports"), SerializedValue(keysOf(catalog.imports))}, {Text("shoeBox"), SerializedValue(rid(90))},
            {Text("trashCan"), SerializedValue(rid(91))}}));
    return test::finalized(test::makeRevision(std::move(nodes)));
}

Records recordsOf(const LibraryRevision& revision)
{
    Records records;
    for (const SerializedNode& node : revision.nodes)
        records[node.id] = node;
    return records;
}

// "20" for rid(20).
std::string numberOf(const NodeID& id)
{
    const std::string text = id.toString();
    const std::size_t digits = text.find_first_not_of('0', 1);
    return digits == std::string::npos ? "0" : text.substr(digits);
}

// One line per node: its type, number and fields, for readable failures.
std::string describe(const Records& records)
{
    std::string out;
    for (const auto& [id, node] : records) {
        out += "\n  " + node.type.str() + " " + numberOf(id);
        for (const SerializedNodeField& field : node.fields) {
            out += " " + field.name.str() + "=";
            if (field.value.kind() == SerializedValue::Kind::text) {
                out += field.value.get<Text>().str();
            } else if (field.value.kind() == SerializedValue::Kind::node) {
                out += numberOf(field.value.get<NodeID>());
            } else if (field.value.kind() == SerializedValue::Kind::nodeList) {
                out += "[";
                for (const NodeID& item : field.value.get<SerializedValue::NodeList>())
                    out += " " + numberOf(item);
                out += " ]";
            } else if (field.value.kind() == SerializedValue::Kind::stringList) {
                for (const Text& item : field.value.get<SerializedValue::StringList>())
                    out += item.str() + ";";
            }
        }
    }
    return out;
}

void expectSameRecords(const Records& actual, const Records& expected, const char* what)
{
    EXPECT_TRUE(actual == expected) << what << " holds" << describe(actual) << "\ninstead of" << describe(expected);
}

// Empty for a node the records lack.
std::vector<NodeID> listIn(const Records& records, int n, const char* field)
{
    const auto found = records.find(rid(n));
    return found == records.end() ? std::vector<NodeID>()
                                  : found->second.getField<SerializedValue::NodeList>(field).toVector();
}

// The numbers of listIn, for readable expectations.
std::vector<int> numbersIn(const Records& records, int n, const char* field)
{
    std::vector<int> numbers;
    for (const NodeID& id : listIn(records, n, field))
        numbers.push_back(std::stoi(numberOf(id)));
    return numbers;
}

std::string pathIn(const Records& records, int n)
{
    const auto found = records.find(rid(n));
    return found == records.end() ? "(no node)" : found->second.getField<Text>("path").str();
}

// Every file is in exactly one event, shoe-box folder or the trash, whose paths are unique.
void expectEveryFileListedOnce(const Records& records)
{
    std::map<NodeID, int> listed;
    for (const auto& [id, node] : records) {
        if (node.type != "event" && node.type != "shoeBoxFolder" && node.type != "trashCan")
            continue;
        std::set<std::string> paths;
        for (const NodeID& file : node.getField<SerializedValue::NodeList>("files")) {
            ++listed[file];
            EXPECT_TRUE(paths.insert(records.at(file).getField<Text>("path").str()).second)
                << "two files of " << id.toString() << " at " << records.at(file).getField<Text>("path").str();
        }
    }
    for (const auto& [id, node] : records) {
        if (node.type == "file") {
            EXPECT_EQ(listed[id], 1) << "file " << id.toString();
        }
    }
}

// A merge as one side runs it: the other side's revision into its own.
using MergeRun = std::function<LibraryRevision(
    const LibraryRevision& base, const LibraryRevision& theirs, const LibraryRevision& ours)>;

struct NamedMerge {
    const char* name;
    MergeRun run;
};

void PrintTo(const NamedMerge& merge, std::ostream* out) { *out << merge.name; }

LibraryRevision syncMerge(const LibraryRevision& base, const LibraryRevision& source, const LibraryRevision& target)
{
    return mergeSourceIntoTarget(
        base, diffRevisions(base, source), diffRevisions(base, target), source.info, target.info);
}

// HEAD's side wins every conflict, as when a catalog is brought up to HEAD.
LibraryRevision catalogMerge(const LibraryRevision& base, const LibraryRevision& catalog, const LibraryRevision& head)
{
    return mergeSanitized(base, diffRevisions(base, head), diffRevisions(base, catalog), false);
}

struct DetachedCase {
    const char* name;
    Catalog base;
    Catalog one;
    Catalog other;
    std::function<void(const Records&)> check;
};

// Member's folder 20 with its photo 11, owner's 21 with 12, third's 22 with
// 13: each device imported a photo "S1.jpg" into a twin folder of its own.
std::vector<DetachedCase> detachedCases()
{
    std::vector<DetachedCase> cases;
    const auto keptTwinHoldsAllThree = [](const Records& records) {
        EXPECT_THAT(numbersIn(records, 20, "files"), ElementsAre(11, 12, 13));
        EXPECT_EQ(pathIn(records, 11), "S1.jpg");
        EXPECT_EQ(pathIn(records, 12), "S1%20(1).jpg");
        EXPECT_EQ(pathIn(records, 13), "S1%20(2).jpg");
        EXPECT_FALSE(records.count(rid(21))) << "the twin removed once emptied stays removed";
    };
    for (const bool recorded : {true, false}) {
        // The owner joined its folder 21 into the member's 20 and removed it;
        // the third joined its 22 into the owner's 21, not removed yet.
        DetachedCase c{
            recorded ? "ATwinOneSideRemovedGainedAFileOnTheOther" : "ATwinOneSideRemovedGainedAFileNoImportRecordNames",
            {}, {}, {}, {}};
        c.base.folders = {{21, {12}}};
        c.base.files = {{12, "S1.jpg"}};
        c.one.folders = {{20, {11, 12}}};
        c.one.files = {{11, "S1.jpg"}, {12, "S1%20(1).jpg"}};
        c.other.folders = {{21, {12, 13}}, {22, {}}};
        c.other.files = {{12, "S1.jpg"}, {13, "S1%20(1).jpg"}};
        if (recorded) {
            c.base.imports = {{81, {12}}};
            c.one.imports = {{80, {11}}, {81, {12}}};
            c.other.imports = {{81, {12}}, {82, {13}}};
        }
        c.check = [keptTwinHoldsAllThree](const Records& records) {
            keptTwinHoldsAllThree(records);
            EXPECT_THAT(numbersIn(records, 90, "folders"), ElementsAre(20, 22));
            EXPECT_THAT(numbersIn(records, 22, "files"), ElementsAre());
        };
        cases.push_back(std::move(c));
    }
    {
        // Both sides hold the kept twin 20, one without photo 13, which only
        // an import record names there.
        DetachedCase c{"BothSidesAddedTheKeptTwinOneWithAFileTheOtherNamesNowhere", {}, {}, {}, {}};
        c.base.folders = {{21, {12, 13}}, {22, {}}};
        c.base.files = {{12, "S1.jpg"}, {13, "S1%20(1).jpg"}};
        c.base.imports = {{81, {12}}, {82, {13}}};
        c.one.folders = {{20, {11, 12}}, {22, {}}};
        c.one.files = {{11, "S1.jpg"}, {12, "S1%20(1).jpg"}, {13, "S1%20(1).jpg"}};
        c.one.imports = {{80, {11}}, {81, {12}}, {82, {13}}};
        c.other.folders = {{20, {11, 12, 13}}};
        c.other.files = {{11, "S1.jpg"}, {12, "S1%20(1).jpg"}, {13, "S1%20(2).jpg"}};
        c.other.imports = c.one.imports;
        c.check = [keptTwinHoldsAllThree](const Records& records) {
            keptTwinHoldsAllThree(records);
            EXPECT_THAT(numbersIn(records, 90, "folders"), ElementsAre(20));
        };
        cases.push_back(std::move(c));
    }
    {
        DetachedCase c{"BothSidesAddedTheKeptTwinOneWithAFileTheOtherDoesNotKnow", {}, {}, {}, {}};
        c.one.folders = {{20, {11, 12}}};
        c.one.files = {{11, "S1.jpg"}, {12, "S1%20(1).jpg"}};
        c.other.folders = {{20, {11, 12, 13}}};
        c.other.files = {{11, "S1.jpg"}, {12, "S1%20(1).jpg"}, {13, "S1%20(2).jpg"}};
        c.check = keptTwinHoldsAllThree;
        cases.push_back(std::move(c));
    }
    {
        // One side removed the empty event 30; the other put photo 14 into it.
        DetachedCase c{"AnEventOneSideRemovedGainedAFileOnTheOther", {}, {}, {}, {}};
        c.base.events = {{30, {}}};
        c.other.events = {{30, {14}}};
        c.other.files = {{14, "a.jpg"}};
        c.check = [](const Records& records) {
            EXPECT_THAT(numbersIn(records, 99, "events"), ElementsAre(30));
            EXPECT_THAT(numbersIn(records, 30, "files"), ElementsAre(14));
        };
        cases.push_back(std::move(c));
    }
    {
        // One side made an event of folder 40 and removed the folder; the
        // other imported photo 16 into the folder meanwhile.
        DetachedCase c{"AFolderOneSideTurnedIntoAnEventGainedAFileOnTheOther", {}, {}, {}, {}};
        c.base.folders = {{40, {15}}};
        c.base.files = {{15, "b.jpg"}};
        c.one.events = {{31, {15}}};
        c.one.files = c.base.files;
        c.other.folders = {{40, {15, 16}}};
        c.other.files = {{15, "b.jpg"}, {16, "b.jpg"}};
        c.check = [](const Records& records) {
            EXPECT_THAT(numbersIn(records, 31, "files"), ElementsAre(15));
            EXPECT_THAT(numbersIn(records, 90, "folders"), ElementsAre(40));
            EXPECT_THAT(numbersIn(records, 40, "files"), ElementsAre(16));
            EXPECT_EQ(pathIn(records, 16), "b.jpg");
        };
        cases.push_back(std::move(c));
    }
    {
        // Both sides hold event 50 from before the base; one moved photo 15
        // into it from folder 40, which the other gave photo 16.
        DetachedCase c{"APhotoMovedIntoAContainerBothSidesAddedStaysWhereItWasMoved", {}, {}, {}, {}};
        c.base.folders = {{40, {15}}};
        c.base.files = {{15, "b.jpg"}};
        c.one.folders = {{40, {}}};
        c.one.events = {{50, {15}}};
        c.one.files = c.base.files;
        c.other.folders = {{40, {15, 16}}};
        c.other.events = {{50, {}}};
        c.other.files = {{15, "b.jpg"}, {16, "c.jpg"}};
        c.check = [](const Records& records) {
            EXPECT_THAT(numbersIn(records, 50, "files"), ElementsAre(15));
            EXPECT_THAT(numbersIn(records, 40, "files"), ElementsAre(16));
        };
        cases.push_back(std::move(c));
    }
    {
        // One side moved photo 15 into its new event 50; the other made its
        // sidecar 17 in folder 40 meanwhile.
        DetachedCase c{"ASidecarMadeBesideAPhotoTheOtherSideMovedFollowsThePhoto", {}, {}, {}, {}};
        c.base.folders = {{40, {15}}};
        c.base.files = {{15, "p.jpg"}};
        c.one.folders = {{40, {}}};
        c.one.events = {{50, {15}}};
        c.one.files = c.base.files;
        c.other.folders = {{40, {15, 17}}};
        c.other.files = {{15, "p.jpg"}, {17, "P.xmp"}};
        c.check = [](const Records& records) {
            EXPECT_THAT(numbersIn(records, 50, "files"), ElementsAre(15, 17));
            EXPECT_THAT(numbersIn(records, 40, "files"), ElementsAre());
        };
        cases.push_back(std::move(c));
    }
    {
        // The sidecar stays where the photo's new container holds a sidecar
        // of its stem already (18, taken along), and where another media
        // file of its stem (16) stays beside it.
        DetachedCase c{"ASidecarStaysWhereThePhotoHasOneOrAnotherMediaFileOfItsStemStays", {}, {}, {}, {}};
        c.base.folders = {{40, {15}}};
        c.base.events = {{52, {19, 16}}};
        c.base.files = {{15, "p.jpg"}, {19, "q.jpg"}, {16, "q.mov"}};
        c.one.folders = {{40, {}}};
        c.one.events = {{50, {15, 18}}, {51, {19}}, {52, {16}}};
        c.one.files = {{15, "p.jpg"}, {18, "p.xmp"}, {19, "q.jpg"}, {16, "q.mov"}};
        c.other.folders = {{40, {15, 17}}};
        c.other.events = {{52, {19, 16, 20}}};
        c.other.files = {{15, "p.jpg"}, {17, "p.xmp"}, {19, "q.jpg"}, {16, "q.mov"}, {20, "q.xmp"}};
        c.check = [](const Records& records) {
            EXPECT_THAT(numbersIn(records, 50, "files"), ElementsAre(15, 18));
            EXPECT_THAT(numbersIn(records, 40, "files"), ElementsAre(17));
            EXPECT_THAT(numbersIn(records, 51, "files"), ElementsAre(19));
            EXPECT_THAT(numbersIn(records, 52, "files"), ElementsAre(16, 20));
        };
        cases.push_back(std::move(c));
    }
    {
        // One side sent photo 15 to the trash; the other captioned it and
        // gave folder 40 photo 16.
        DetachedCase c{"APhotoOneSideSentToTheTrashStaysThere", {}, {}, {}, {}};
        c.base.folders = {{40, {15}}};
        c.base.files = {{15, "b.jpg"}};
        c.one.folders = {{40, {}}};
        c.one.files = c.base.files;
        c.one.trash = {15};
        c.other.folders = {{40, {15, 16}}};
        c.other.files = {{15, "b.jpg"}, {16, "c.jpg"}};
        c.check = [](const Records& records) {
            EXPECT_THAT(numbersIn(records, 40, "files"), ElementsAre(16));
            EXPECT_THAT(numbersIn(records, 91, "files"), ElementsAre(15));
        };
        cases.push_back(std::move(c));
    }
    {
        // Nothing to place: a file one side deleted while the other renamed
        // it, and a folder one side removed once it had moved its file out.
        DetachedCase c{"DeletedFilesAndEmptiedContainersStayRemoved", {}, {}, {}, {}};
        c.base.folders = {{40, {15, 16}}, {41, {17}}};
        c.base.files = {{15, "b.jpg"}, {16, "c.jpg"}, {17, "d.jpg"}};
        c.one.folders = {{40, {15}}};
        c.one.events = {{31, {17}}};
        c.one.files = {{15, "b.jpg"}, {17, "d.jpg"}};
        c.other.folders = c.base.folders;
        c.other.files = {{15, "b.jpg"}, {16, "renamed.jpg"}, {17, "d.jpg"}};
        c.check = [](const Records& records) {
            EXPECT_FALSE(records.count(rid(16)));
            EXPECT_FALSE(records.count(rid(41)));
            EXPECT_THAT(numbersIn(records, 90, "folders"), ElementsAre(40));
            EXPECT_THAT(numbersIn(records, 40, "files"), ElementsAre(15));
            EXPECT_THAT(numbersIn(records, 31, "files"), ElementsAre(17));
        };
        cases.push_back(std::move(c));
    }
    return cases;
}

class DetachedFilesMergeTest : public ::testing::TestWithParam<NamedMerge> {};

TEST_P(DetachedFilesMergeTest, AFileASideListsAndNoSideRemovedStaysInOneContainerEitherWayRound)
{
    const MergeRun& merge = GetParam().run;
    for (const DetachedCase& c : detachedCases()) {
        SCOPED_TRACE(c.name);
        const LibraryRevision base = revisionOf(c.base);
        const LibraryRevision one = revisionOf(c.one);
        const LibraryRevision other = revisionOf(c.other);
        const LibraryRevision mergedHere = merge(base, other, one);
        const LibraryRevision mergedThere = merge(base, one, other);
        const Records records = recordsOf(mergedHere);
        expectSameRecords(recordsOf(mergedThere), records, "the other side's merge");
        expectEveryFileListedOnce(records);
        c.check(records);
        for (const LibraryRevision* common : {&one, &other}) {
            expectSameRecords(recordsOf(merge(*common, mergedThere, mergedHere)), records, "a merge of the merges");
            expectSameRecords(recordsOf(merge(*common, mergedHere, mergedThere)), records, "a merge of the merges");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Merges, DetachedFilesMergeTest,
    ::testing::Values(NamedMerge{"Synchronization", &syncMerge}, NamedMerge{"CatalogIntoHead", &catalogMerge}),
    [](const auto& info) { return std::string(info.param.name); });

// One device's history: every revision it holds, and its HEAD.
struct Device {
    const char* name;
    std::map<RevisionID, LibraryRevision> revisions;
    RevisionID head;

    const LibraryRevision& headRevision() const { return revisions.at(head); }
    void commit(LibraryRevision revision)
    {
        revision.info.parents = SharedArray<RevisionID>({head});
        revision.finalize(rid(99));
        head = revision.info.hash;
        revisions.emplace(head, std::move(revision));
    }
};

std::unordered_set<RevisionID> ancestry(const Device& device, const RevisionID& head)
{
    std::unordered_set<RevisionID> seen;
    std::vector<RevisionID> stack{head};
    while (!stack.empty()) {
        const RevisionID id = stack.back();
        stack.pop_back();
        if (!seen.insert(id).second)
            continue;
        for (const RevisionID& parent : device.revisions.at(id).info.parents)
            stack.push_back(parent);
    }
    return seen;
}

// A pull as synchronisation runs it: the base is the first revision on the
// source HEAD's first-parent line that the target's HEAD holds.
void pull(Device& target, const Device& source)
{
    target.revisions.insert(source.revisions.begin(), source.revisions.end());
    const std::unordered_set<RevisionID> held = ancestry(target, target.head);
    RevisionID base = source.head;
    while (!held.count(base))
        base = target.revisions.at(base).info.parents[0];
    if (base == source.head)
        return;
    if (base == target.head) {
        target.head = source.head;
        return;
    }
    LibraryRevision merged = syncMerge(target.revisions.at(base), source.headRevision(), target.headRevision());
    SCOPED_TRACE(std::string(target.name) + " pulls " + source.name);
    expectEveryFileListedOnce(recordsOf(merged));
    target.head = merged.info.hash;
    target.revisions.emplace(target.head, std::move(merged));
}

// What the organiser commits: empty shoe-box folders leave the shoe box.
void removeEmptyFolders(Device& device)
{
    const Records records = recordsOf(device.headRevision());
    std::vector<NodeID> kept;
    for (const NodeID& folder : listIn(records, 90, "folders"))
        if (!records.at(folder).getField<SerializedValue::NodeList>("files").empty())
            kept.push_back(folder);
    if (kept.size() == listIn(records, 90, "folders").size())
        return;
    std::vector<SerializedNode> nodes = device.headRevision().nodes.toVector();
    for (SerializedNode& node : nodes)
        if (node.id == rid(90))
            node.setField("folders", SerializedValue(kept));
    device.commit(test::makeRevision(std::move(nodes)));
}

// A photo S1.jpg imported into a new twin folder of the device's own.
void importIntoOwnFolder(Device& device, int folder, int file, int import)
{
    std::vector<SerializedNode> nodes = device.headRevision().nodes.toVector();
    nodes.insert(nodes.begin(),
        {fileNode(file, "S1.jpg"),
            test::makeNode("shoeBoxFolder", rid(folder),
                {{Text("files"), SerializedValue(ids({file}))}, {Text("path"), SerializedValue(twinPath)}}),
            test::makeNode("import", rid(import), {{Text("files"), SerializedValue(ids({file}))}})});
    for (SerializedNode& node : nodes) {
        if (node.id == rid(90)) {
            std::vector<NodeID> folders = node.getField<SerializedValue::NodeList>("folders").toVector();
            folders.push_back(rid(folder));
            node.setField("folders", SerializedValue(folders));
        } else if (node.id == rid(99)) {
            std::vector<NodeID> imports = node.getField<SerializedValue::NodeList>("imports").toVector();
            imports.push_back(rid(import));
            node.setField("imports", SerializedValue(imports));
        }
    }
    device.commit(test::makeRevision(std::move(nodes)));
}

TEST(DetachedFilesMergeTest, ThreeDevicesThatImportIntoTwinFoldersAndPullFromEachOtherKeepEveryImport)
{
    const LibraryRevision common = revisionOf(Catalog{});
    Device member{"member", {{common.info.hash, common}}, common.info.hash};
    Device owner{"owner", member.revisions, common.info.hash};
    Device third{"third", member.revisions, common.info.hash};
    importIntoOwnFolder(member, 20, 11, 80);
    importIntoOwnFolder(owner, 21, 12, 81);
    importIntoOwnFolder(third, 22, 13, 82);

    // The order of a run that lost the third device's photo. They pull at
    // once: each takes what the other held before its own pull. Each joins
    // the twins it meets; the organiser removes the emptied ones, the
    // third's only after the owner pulled from it.
    const Device memberImported = member;
    const Device ownerImported = owner;
    pull(owner, memberImported);
    removeEmptyFolders(owner);
    pull(member, ownerImported);
    const Device memberJoined = member;
    removeEmptyFolders(member);
    pull(third, ownerImported);
    const Device thirdJoined = third;
    pull(owner, thirdJoined);
    pull(member, thirdJoined);
    removeEmptyFolders(third);
    pull(third, memberJoined);
    pull(third, owner);
    for (int round = 0; round < 3; ++round) {
        for (Device* target : {&owner, &member, &third}) {
            for (const Device* source : {&owner, &member, &third}) {
                if (target != source)
                    pull(*target, *source);
            }
            removeEmptyFolders(*target);
        }
    }
    EXPECT_EQ(member.head, owner.head);
    EXPECT_EQ(third.head, owner.head);
    const Records records = recordsOf(owner.headRevision());
    expectEveryFileListedOnce(records);
    EXPECT_THAT(numbersIn(records, 90, "folders"), ElementsAre(20));
    EXPECT_THAT(numbersIn(records, 20, "files"), ElementsAre(11, 12, 13));
    EXPECT_EQ(pathIn(records, 13), "S1%20(2).jpg");
}

} // namespace
} // namespace quillo::sync::detached_files
