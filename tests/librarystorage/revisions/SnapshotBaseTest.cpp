// Finding the revision a library state that no revision holds descends
// from, in a history with a synchronisation's merge: the local line runs
// through the merge's second parent.
#include "librarystorage/revisions/SnapshotBase.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "librarybase/revision/RevisionHeaders.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "tests/librarystorage/revisions/RevisionStoreSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

using Items = std::map<int, std::string>;

// The records of a state: the items with their captions and a root listing them.
std::vector<SerializedNode> stateNodes(const Items& items)
{
    std::vector<SerializedNode> nodes;
    std::vector<NodeID> ids;
    for (const auto& [n, caption] : items) {
        nodes.push_back(test::itemNode(n, caption));
        ids.push_back(test::itemID(n));
    }
    SerializedNode root;
    root.type = Text("root");
    root.version_ = 1;
    root.id = test::rootID;
    root.fields = SharedArray<SerializedNodeField>{{Text("items"), SerializedValue(ids)}};
    nodes.push_back(root);
    return nodes;
}

LibraryRevision revisionOf(const Items& items, std::vector<RevisionID> parents, std::vector<RevisionHeader> headers = {})
{
    LibraryRevision revision;
    revision.info.parents = SharedArray<RevisionID>(std::move(parents));
    revision.info.headers = SharedArray<RevisionHeader>(std::move(headers));
    revision.nodes = SharedArray<SerializedNode>(stateNodes(items));
    revision.finalize(test::rootID);
    return revision;
}

// R0 {0, 1} -> R1 adds 2 -> R2 edits 0 (the local line); X1 adds 10 on
// another device; M merges X1 (first parent, the source) with R2; R3 adds 3
// and removes 1.
const Items r0{{0, "item 0"}, {1, "item 1"}};
const Items r1{{0, "item 0"}, {1, "item 1"}, {2, "item 2"}};
const Items r2{{0, "edited"}, {1, "item 1"}, {2, "item 2"}};
const Items x1{{0, "item 0"}, {1, "item 1"}, {10, "item 10"}};
const Items merged{{0, "edited"}, {1, "item 1"}, {2, "item 2"}, {10, "item 10"}};
const Items r3{{0, "edited"}, {2, "item 2"}, {3, "item 3"}, {10, "item 10"}};

Items with(Items items, int n, const std::string& caption)
{
    items[n] = caption;
    return items;
}

Items without(Items items, int n)
{
    items.erase(n);
    return items;
}

struct BaseCase {
    const char* name;
    Items state;
    std::vector<std::string> known;
    std::size_t limit;
    std::string expected; // "" for none
};

const BaseCase baseCases[] = {
    {"HEAD's state and a change of its own", with(r3, 4, "item 4"), {}, 64, "R3"},
    {"a node HEAD removed, still held", with(merged, 3, "item 3"), {}, 64, "M"},
    {"the local line's state before the merge", r2, {}, 64, "R2"},
    {"an earlier local state and a change of its own", with(r1, 5, "item 5"), {}, 64, "R1"},
    {"a node a later revision edits, edited otherwise", with(r1, 0, "mine"), {}, 64, "R1"},
    {"an old node removed after the last revision", without(r2, 1), {}, 64, "R2"},
    {"the first revision's state", with(r0, 7, "item 7"), {}, 64, "R0"},
    {"a state of another library", Items{{50, "item 50"}}, {}, 64, ""},
    {"a state of another library with a known ancestor", Items{{50, "item 50"}}, {"R1"}, 64, "R1"},
    {"a base beyond the limit", with(r1, 5, "item 5"), {}, 2, ""},
    {"a base beyond the limit with a known ancestor", with(r1, 5, "item 5"), {"R0"}, 2, "R0"},
};

// A state written at a known time (or at an unknown one) and the revision it descends from.
struct WrittenCase {
    const char* name;
    Items state;
    std::optional<std::int64_t> writtenAt;
    std::string expected; // "" for none
};

// The name of a revision found; "" for none, "?" for one not named.
std::string nameOf(const RevisionID& found, const std::unordered_map<RevisionID, std::string>& names)
{
    if (auto named = names.find(found); named != names.end())
        return named->second;
    return found.isZero() ? "" : "?";
}

TEST(SnapshotBaseTest, TheStateDescendsFromTheNewestRevisionWhoseChangesItShows)
{
    test::TempDir temp;
    test::runInLoop([&] {
        auto store = openRevStorage(temp.path() / ".revs");
        std::map<std::string, RevisionID> ids;
        const auto add = [&](const std::string& name, const Items& items, std::vector<std::string> parents) {
            std::vector<RevisionID> parentIDs;
            for (const std::string& parent : parents)
                parentIDs.push_back(ids.at(parent));
            const LibraryRevision revision = revisionOf(items, parentIDs);
            store->storeRevision(revision, false);
            ids[name] = revision.info.hash;
        };
        add("R0", r0, {});
        add("R1", r1, {"R0"});
        add("R2", r2, {"R1"});
        add("X1", x1, {"R0"});
        add("M", merged, {"X1", "R2"});
        add("R3", r3, {"M"});
        store->resetHead(ids.at("R3"));
        ASSERT_TRUE(store->isStoredAsDiff(ids.at("M")));
        for (const BaseCase& c : baseCases) {
            SCOPED_TRACE(c.name);
            const std::vector<SerializedNode> nodes = stateNodes(c.state);
            std::vector<RevisionID> known;
            for (const std::string& name : c.known)
                known.push_back(ids.at(name));
            const RevisionID base = findSnapshotBase(*store, indexSnapshot(nodes), SnapshotOrigin{known, {}}, c.limit);
            std::string found = base.isZero() ? "" : "?";
            for (const auto& [name, id] : ids)
                if (id == base)
                    found = name;
            EXPECT_EQ(found, c.expected);
        }
    });
}

// HEAD made at a known second; a state that holds every node HEAD holds
// and other values of what HEAD set descends from HEAD when it was written
// later, and from the revision before otherwise.
TEST(SnapshotBaseTest, AStateWrittenAfterHeadSetsAgainWhatHeadSet)
{
    constexpr std::int64_t headMade = 1'800'000'000;
    const WrittenCase cases[] = {
        {"written after HEAD", Items{{0, "B"}, {1, "item 1"}}, headMade + 1, "R1"},
        {"written in HEAD's second", Items{{0, "B"}, {1, "item 1"}}, headMade, "R0"},
        {"written at an unknown time", Items{{0, "B"}, {1, "item 1"}}, std::nullopt, "R0"},
        {"written after HEAD, lacking a node of HEAD", Items{{0, "B"}}, headMade + 1, ""},
    };
    test::TempDir temp;
    test::runInLoop([&] {
        auto store = openRevStorage(temp.path() / ".revs");
        const LibraryRevision r0 = revisionOf(Items{{0, "item 0"}, {1, "item 1"}}, {});
        const LibraryRevision r1 = revisionOf(Items{{0, "A"}, {1, "item 1"}}, {r0.info.hash},
                                              {{Text("Date"), Text(formatRfc5322Date(headMade, 0))}});
        store->storeRevision(r0, false);
        store->storeRevision(r1, false);
        store->resetHead(r1.info.hash);
        const std::unordered_map<RevisionID, std::string> names{{r0.info.hash, "R0"}, {r1.info.hash, "R1"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::vector<SerializedNode> nodes = stateNodes(c.state);
            const RevisionID base = findSnapshotBase(*store, indexSnapshot(nodes), SnapshotOrigin{{}, c.writtenAt});
            EXPECT_EQ(nameOf(base, names), c.expected);
        }
    });
}

// R0 -> R1 -> R2, each setting item 0; HEAD R2 made at a known second. A
// state written after HEAD whose records are an earlier revision's is that
// revision (a copy of its catalog with a fresh file time), however many
// revisions lie between; one that holds other values descends from HEAD.
TEST(SnapshotBaseTest, AStateWrittenAfterHeadThatIsAnEarlierRevisionDescendsFromThatRevision)
{
    constexpr std::int64_t headMade = 1'800'000'000;
    const Items first{{0, "item 0"}, {1, "item 1"}};
    const Items second{{0, "A"}, {1, "item 1"}};
    const Items third{{0, "B"}, {1, "item 1"}};
    const WrittenCase cases[] = {
        {"HEAD's parent, copied back", second, headMade + 5, "R1"},
        {"HEAD's grandparent, copied back", first, headMade + 5, "R0"},
        {"HEAD's parent, written before HEAD", second, headMade - 5, "R1"},
        {"HEAD's state with its field set again", Items{{0, "C"}, {1, "item 1"}}, headMade + 5, "R2"},
        {"HEAD's parent with a node of its own", with(second, 5, "item 5"), headMade + 5, "R2"},
    };
    test::TempDir temp;
    test::runInLoop([&] {
        auto store = openRevStorage(temp.path() / ".revs");
        const LibraryRevision r0 = revisionOf(first, {});
        const LibraryRevision r1 = revisionOf(second, {r0.info.hash});
        const LibraryRevision r2 = revisionOf(third, {r1.info.hash}, {{Text("Date"), Text(formatRfc5322Date(headMade, 0))}});
        for (const LibraryRevision* revision : {&r0, &r1, &r2})
            store->storeRevision(*revision, false);
        store->resetHead(r2.info.hash);
        const std::unordered_map<RevisionID, std::string> names{{r0.info.hash, "R0"}, {r1.info.hash, "R1"}, {r2.info.hash, "R2"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Ordered as a catalog's records are when compared with revisions.
            const LibraryRevision state = revisionOf(c.state, {});
            const std::span<const SerializedNode> records = state.nodes.span();
            const RevisionID base
                = findSnapshotBase(*store, indexSnapshot(records), SnapshotOrigin{{}, c.writtenAt, records});
            EXPECT_EQ(nameOf(base, names), c.expected);
        }
    });
}

} // namespace
} // namespace quillo
