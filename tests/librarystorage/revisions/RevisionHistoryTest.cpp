#include "librarystorage/revisions/RevisionHistory.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/revision/RevisionHeaders.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "tests/librarystorage/revisions/RevisionStoreSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

using test::runInLoop;

TEST(IterateTopologicallyTest, ParentsComeFirstAndCommonAncestorsOnce)
{
    // M has the parents A and B, whose histories meet in C.
    const std::map<std::string, std::vector<std::string>> parents{
        {"M", {"A", "B"}}, {"A", {"C"}}, {"B", {"C"}}, {"C", {}}};
    const auto parentsOf = [&](const std::string& id) { return parents.at(id); };
    std::vector<std::string> visited;
    EXPECT_TRUE(iterateTopologically(std::string("M"), parentsOf, [&](const std::string& id, const auto&) {
        visited.push_back(id);
        return true;
    }));
    EXPECT_EQ(visited, (std::vector<std::string>{"C", "B", "A", "M"}));

    visited.clear();
    EXPECT_FALSE(iterateTopologically(std::string("M"), parentsOf, [&](const std::string& id, const auto&) {
        visited.push_back(id);
        return false;
    }));
    EXPECT_EQ(visited.size(), 1u);
}

TEST(IterateTopologicallyTest, ACycleEndsTheWalk)
{
    const std::map<std::string, std::vector<std::string>> parents{{"A", {"B"}}, {"B", {"A"}}};
    std::vector<std::string> visited;
    EXPECT_TRUE(iterateTopologically(
        std::string("A"), [&](const std::string& id) { return parents.at(id); },
        [&](const std::string& id, const auto&) {
            visited.push_back(id);
            return true;
        }));
    EXPECT_EQ(visited, (std::vector<std::string>{"A", "B"}));
}

std::string dateOfYear(int year) { return fmt::format("Wed, 01 Jan {} 12:00:00 GMT", year); }

// A history in a folder store: revisions named by letters, each with a
// parent list and a year in its Date header (0: no Date header).
struct Made {
    std::string name;
    std::vector<std::string> parents;
    int year;
    bool head;
};

class PruneTest : public ::testing::Test {
protected:
    void make(const std::vector<Made>& history)
    {
        runInLoop([&] {
            store = openRevStorage(temp.path() / ".revs");
            int n = 0;
            for (const Made& made : history) {
                std::vector<RevisionID> parentIDs;
                for (const auto& parent : made.parents)
                    parentIDs.push_back(ids.at(parent));
                std::vector<RevisionHeader> headers;
                if (made.year)
                    headers.push_back({Text("Date"), Text(dateOfYear(made.year))});
                headers.push_back({Text("Name"), Text(made.name)});
                const LibraryRevision revision =
                    test::sampleRevision(4, parentIDs, headers, {{n % 4, made.name}});
                ++n;
                ids[made.name] = revision.info.hash;
                names[revision.info.hash] = made.name;
                if (made.head)
                    store->storeNewHeadRevision(revision, false);
                else
                    store->storeRevision(revision, false);
            }
        });
    }

    // The names deleted by one pruning run.
    std::vector<std::string> prune(const std::vector<std::string>& remote, int cutoffYear, std::uint64_t minCount,
                                   PruneProgress progress = {})
    {
        std::vector<std::string> deleted;
        runInLoop([&] {
            std::unordered_set<RevisionID> remoteHeads;
            for (const auto& name : remote)
                remoteHeads.insert(ids.contains(name) ? ids.at(name) : RevisionID::fromHexString(std::string(128, '7')));
            std::unordered_set<RevisionID> before;
            for (const auto& info : store->getRevisions())
                before.insert(info.hash);
            dropOldRevisions(*store, remoteHeads, *parseRfc5322Date(dateOfYear(cutoffYear)), minCount, progress);
            for (const auto& [id, name] : names)
                if (before.contains(id) && !store->getRevision(id))
                    deleted.push_back(name);
            // What is left still loads.
            for (const auto& info : store->getRevisions())
                EXPECT_EQ(store->loadFullRevision(info.hash).info.hash, info.hash);
        });
        std::sort(deleted.begin(), deleted.end());
        return deleted;
    }

    test::TempDir temp;
    // Open from the history's first store on, so that revisions HEAD does not
    // reach stay in its index.
    std::unique_ptr<FolderLibraryRevStorage> store;
    std::map<std::string, RevisionID> ids;
    std::map<RevisionID, std::string> names;
};

// a <- b <- c <- d <- e <- f (HEAD); a to d from 2020, e and f from 2026.
const std::vector<Made> line{{"a", {}, 2020, true},     {"b", {"a"}, 2020, true},
                                        {"c", {"b"}, 0, true},     {"d", {"c"}, 2020, true},
                                        {"e", {"d"}, 2026, true},  {"f", {"e"}, 2026, true}};

TEST_F(PruneTest, OldRevisionsGoFromTheFarEndUntilTheMinimum)
{
    make(line);
    test::LogCapture log;
    // c has no Date header: it counts as old.
    EXPECT_EQ(prune({}, 2025, 3), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(log.contains("Removed 3 outdated revisions"));
}

TEST_F(PruneTest, TheCutoffAndHeadProtect)
{
    make(line);
    // The cut-off itself does not protect: d is dated exactly on it.
    EXPECT_EQ(prune({}, 2020, 0), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(prune({}, 2030, 0), (std::vector<std::string>{"e"}));
}

TEST_F(PruneTest, NothingGoesAtTheMinimumOrForAnUnknownRemoteHead)
{
    make(line);
    int calls = 0;
    const PruneProgress count = [&](std::uint64_t, std::uint64_t) { return ++calls > 0; };
    test::LogCapture log;
    EXPECT_TRUE(prune({}, 2025, 6, count).empty());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(log.contains("Found no outdated revisions to delete"));
    EXPECT_TRUE(prune({"unknown"}, 2025, 0).empty());
}

TEST_F(PruneTest, ProgressMayStopTheRun)
{
    make(line);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    test::LogCapture log;
    EXPECT_EQ(prune({}, 2025, 0,
                    [&](std::uint64_t done, std::uint64_t most) {
                        calls.emplace_back(done, most);
                        return false;
                    }),
              (std::vector<std::string>{"a"}));
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 6}}));
    EXPECT_TRUE(log.contains("Removed 1 outdated revisions"));
}

TEST_F(PruneTest, ParentsOfWhatOnlySomeRemotesHaveStay)
{
    // a <- b <- c <- d (HEAD) and a branch b <- x that one remote has.
    make({{"a", {}, 2020, true},
          {"b", {"a"}, 2020, true},
          {"c", {"b"}, 2020, true},
          {"d", {"c"}, 2020, true},
          {"x", {"b"}, 2020, false}});
    // Common to HEAD and both remotes: a and b; b is x's and c's parent.
    EXPECT_EQ(prune({"d", "x"}, 2025, 0), (std::vector<std::string>{"a"}));
}

} // namespace
} // namespace quillo
