/*
 * Exercises the two ways a column store is defragmented: `defragment` sorts used rows to the front
 * by id, and `defragmentDynamic` rewrites variable-length values so that they lie packed in row
 * order. The tests build a store in a temporary folder, punch holes in it with `deallocRow`, run
 * one or both, then compare rows, raw entries or file sizes with numbers worked out by hand.
 * Progress callbacks and the I/O trace observer also serve as hooks: they write to the store while
 * a run is under way. That observer is set through a free function, so a test that installs one
 * has to clear it again.
 */
#include <map>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ColumnStoreRows.h"
#include "base/columnstore/IoTrace.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo::test::defragmentation_test {
namespace {

using ::testing::ElementsAre;
using Progress = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Column 0 reads as this id once a row has been freed, which is how the tests recognise a free
// row.
const RowId emptyId{};
const auto byId = [](const RowId& a, const RowId& b) { return a < b; };

// The store's used rows as id number -> value, read row by row.
std::map<std::uint64_t, std::string> liveValues(BlobStore& store)
{
    // Keyed by id and not by row, so the map stays equal when a defragmentation moves rows. Two
    // used rows with the same id would collapse into one entry.
    std::map<std::uint64_t, std::string> values;
    store.forEachUsedRow([&](std::uint64_t row) {
        auto id = store.column<0>()[row];
        // The number sits in bytes 8 to 15 of the id, most significant first: with 1 and 2 in the
        // last two bytes and zeros before them, n becomes 1 * 256 + 2 = 258.
        std::uint64_t n = 0;
        for (int i = 0; i < 8; ++i)
            n = (n << 8) | id.bytes[8 + i];
        values[n] = store.column<1>()[row];
        return 0;
    });
    return values;
}

// Id 2 is allocated first and lands in row 0, id 1 in row 1, so sorting has to exchange them,
// values included.
TEST(RowDefragmentation, SortsUsedRowsToTheFront)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        store.column<1>().set(store.allocRow(rowId(2)), "B");
        store.column<1>().set(store.allocRow(rowId(1)), "A");
        std::vector<std::pair<RowId, std::uint64_t>> moves;
        Progress progress;
        EXPECT_TRUE(store.defragment(byId, [&](const RowId& id, std::uint64_t row) { moves.emplace_back(id, row); },
                                     [&](std::uint64_t done, std::uint64_t total) {
                                         progress.emplace_back(done, total);
                                         return true;
                                     }));
        // Each move is reported with the row the id ends up in, lowest row first.
        EXPECT_THAT(moves, ElementsAre(std::pair(rowId(1), 0u), std::pair(rowId(2), 1u)));
        // One exchange puts both rows in place, so done goes from 0 straight to 2.
        EXPECT_THAT(progress, ElementsAre(std::pair(0u, 2u), std::pair(2u, 2u)));
        EXPECT_EQ(store.column<1>()[0], "A");
        EXPECT_EQ(store.column<1>()[1], "B");
        store.close();
    });
}

// Freeing rows 0 and 2 leaves id 2 in row 1 and id 4 in row 3; they have to end up in rows 0 and
// 1.
TEST(RowDefragmentation, ClosesGapsAndMovesFirstFreeDown)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        // The value is as long as the id's number, so "vvvv" in row 1 later proves that the value
        // travelled with id 4.
        for (int i = 1; i <= 4; ++i)
            store.column<1>().set(store.allocRow(rowId(i)), std::string(i, 'v'));
        store.deallocRow(0);
        store.deallocRow(2);
        Progress progress;
        EXPECT_TRUE(store.defragment(byId, {}, [&](std::uint64_t done, std::uint64_t total) {
            progress.emplace_back(done, total);
            return true;
        }));
        // The total is 4 although two rows are used: free rows below the last used one count as
        // well.
        EXPECT_THAT(progress, ElementsAre(std::pair(0u, 4u), std::pair(1u, 4u), std::pair(2u, 4u), std::pair(4u, 4u)));
        EXPECT_EQ(store.column<0>()[0], rowId(2));
        EXPECT_EQ(store.column<1>()[1], "vvvv");
        EXPECT_EQ(store.column<0>()[2], emptyId);
        // The first free row comes down from 4 to 2, and the next allocation has to follow it.
        EXPECT_EQ(store.firstFree(), 2u);
        EXPECT_EQ(store.allocRow(rowId(9)), 2u);

        // Already in order: nothing moves, only the last progress call.
        progress.clear();
        EXPECT_TRUE(store.defragment(byId, [](const RowId&, std::uint64_t) { ADD_FAILURE(); },
                                     [&](std::uint64_t done, std::uint64_t total) {
                                         progress.emplace_back(done, total);
                                         return true;
                                     }));
        EXPECT_THAT(progress, ElementsAre(std::pair(3u, 3u)));
        store.close();
    });
}

// Refusing at the first progress call ends the run before a row has moved: `defragment` returns
// false and id 2 is still in row 0.
TEST(RowDefragmentation, StopsWhenProgressSaysSo)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        store.allocRow(rowId(2));
        store.allocRow(rowId(1));
        EXPECT_FALSE(store.defragment(byId, {}, [](std::uint64_t, std::uint64_t) { return false; }));
        EXPECT_EQ(store.column<0>()[0], rowId(2));
        store.close();
    });
}

// The scores fit a share of the rows up to the last used one. In "a gap", 10 of 30 rows are free,
// which gives 1/3; in "descending", 3 of 4 rows hold a smaller id than the row before, which gives
// 0.75. Without a predicate the order does not count.
TEST(FragmentationScore, MeasuresGapsAndOrder)
{
    struct Case {
        const char* name;
        std::vector<int> ids; // 0: free
        bool sorted;
        double score;
    };
    // Ids 1 to 10 go to rows 0 to 9 and ids 21 to 30 to rows 20 to 29; the zeros in between stay
    // as the gap.
    std::vector<int> gap(30, 0);
    for (int i = 0; i < 10; ++i)
        gap[i] = i + 1, gap[20 + i] = 21 + i;
    const Case cases[] = {
        {"in order", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true, 0},
        {"a gap", gap, true, 1.0 / 3},
        {"only row 0", {1}, true, 0},
        {"descending", {4, 3, 2, 1}, true, 0.75},
        {"any order without a predicate", {4, 3, 2, 1}, false, 0},
        {"no used row", {0, 0}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        runOnVirtualTime([&] {
            BlobStore store(dir.path(), 100, emptyId);
            EXPECT_EQ(store.computeFragmentationScore(byId), 0);
            for (std::size_t i = 0; i < c.ids.size(); ++i) {
                // A row freed here is not handed out again by the next allocation, so entry i of
                // the list lands in row i and the gaps last. The free ones get a passing id from
                // 1000 up, apart from the ids in the lists.
                auto row = store.allocRow(rowId(c.ids[i] ? c.ids[i] : 1000 + i));
                if (!c.ids[i])
                    store.deallocRow(row);
            }
            EXPECT_DOUBLE_EQ(c.sorted ? store.computeFragmentationScore(byId) : store.computeFragmentationScore(), c.score);
            store.close();
        });
    }
}

// Values are written out of row order, with a freed one and a shrunken one among them, and must
// come out in row order without holes.
TEST(DynamicCompaction, PacksLiveValuesInRowOrder)
{
    TempDir dir;
    columnstore::setIoTraceObserver({});
    std::vector<std::string> steps;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        for (int i = 0; i < 3; ++i)
            store.allocRow(rowId(i + 1));
        // Row 1 at 0, row 2 at 100, row 0 at 200.
        store.column<1>().set(1, std::string(100, 'b'));
        store.column<1>().set(2, std::string(100, 'c'));
        store.column<1>().set(0, std::string(100, 'a'));
        auto freed = store.allocRow(rowId(4));
        store.column<1>().set(freed, std::string(50, 'x'));
        store.deallocRow(freed);
        store.column<1>().set(2, std::string(30, 'C')); // leaves a gap
        // Installed after the setup, so that the steps hold the compaction's own file operations
        // and not those of the writes above.
        columnstore::setIoTraceObserver([&](std::string_view step, const std::filesystem::path& path) {
            steps.push_back(std::string(step) + " " + path.filename().string());
        });
        Progress progress;
        EXPECT_TRUE(store.defragmentDynamic([&](std::uint64_t done, std::uint64_t total) {
            progress.emplace_back(done, total);
            return true;
        }));
        columnstore::setIoTraceObserver({});
        // The total is 20 for a capacity of 10, though just three rows hold values; a completed
        // run ends with done equal to it.
        EXPECT_EQ(progress.front(), std::pair(std::uint64_t(0), std::uint64_t(20)));
        EXPECT_EQ(progress.back(), std::pair(std::uint64_t(20), std::uint64_t(20)));
        EXPECT_EQ(store.column<1>()[0], std::string(100, 'a'));
        EXPECT_EQ(store.column<1>()[1], std::string(100, 'b'));
        EXPECT_EQ(store.column<1>()[2], std::string(30, 'C'));
        auto& engine = store.engine();
        // Raw entries are read under the engine's mutex. The guard is declared after the store, so
        // it is released before the store's destructor runs; a `close()` in this scope would run
        // with the mutex still held.
        std::lock_guard lock(engine.mutex());
        // Entries are offset and length. The live values take 100 + 100 + 30 = 230 bytes, so row 2
        // starts at 200; the freed row 3 has an empty entry.
        EXPECT_EQ(engine.rawEntry(1, 0), (columnstore::DynamicEntry{0, 100}));
        EXPECT_EQ(engine.rawEntry(1, 1), (columnstore::DynamicEntry{100, 100}));
        EXPECT_EQ(engine.rawEntry(1, 2), (columnstore::DynamicEntry{200, 30}));
        EXPECT_EQ(engine.rawEntry(1, 3), (columnstore::DynamicEntry{}));
        // The fixed part takes 24 bytes for each row of capacity, 240 here, and the 230 live bytes
        // follow it.
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "0.cs"), 240u + 230u);
    });
    EXPECT_THAT(steps, ::testing::Contains("sync compact.tmp.cs"));
    // The journal has to be synced before the packed file takes the name 0.cs. A missing sync
    // yields `end()` and fails the less-than; a missing rename also yields `end()` but would pass
    // it, hence the separate check.
    auto synced = std::find(steps.begin(), steps.end(), "sync journal");
    auto renamed = std::find(steps.begin(), steps.end(), "rename 0.cs");
    EXPECT_LT(synced, renamed);
    EXPECT_NE(renamed, steps.end());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "compact.tmp.cs"));
}

// Ten values of ten bytes, written in row order, leave nothing to gain: the run still returns true
// but must not replace 0.cs.
TEST(DynamicCompaction, LeavesAPackedFragmentAlone)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        for (int i = 0; i < 10; ++i)
            store.column<1>().set(store.allocRow(rowId(i + 1)), std::string(10, 'a' + i));
        std::vector<std::string> steps;
        columnstore::setIoTraceObserver([&](std::string_view step, const std::filesystem::path& path) {
            steps.push_back(std::string(step) + " " + path.filename().string());
        });
        EXPECT_TRUE(store.defragmentDynamic());
        // The observer refers to the local steps, so it has to be cleared before they go out of
        // scope.
        columnstore::setIoTraceObserver({});
        EXPECT_THAT(steps, ::testing::Not(::testing::Contains("rename 0.cs")));
        store.close();
    });
}

// Changes rows behind the copying position during a run; the new file must end up with the later
// values, not the copied ones.
TEST(DynamicCompaction, KeepsWritesMadeWhileItCopies)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10000, emptyId);
        std::string blob(4096, 'o');
        for (int i = 0; i < 5000; ++i)
            store.column<1>().set(store.allocRow(rowId(i + 1)), blob);
        for (int i = 0; i < 5000; i += 2)
            store.deallocRow(i);
        int calls = 0;
        EXPECT_TRUE(store.defragmentDynamic([&](std::uint64_t done, std::uint64_t) {
            // By the third call the run is well past rows 1, 3 and 5, which the check on done
            // confirms. A write to a row not yet copied would not test the case.
            if (++calls == 3) {
                // Rows already copied: one rewritten in place, one freed,
                // one grown, and a new row.
                store.column<1>().set(1, std::string(4096, 'N'));
                store.deallocRow(3);
                store.column<1>().set(5, std::string(5000, 'G'));
                // Even rows are free, yet the new row is 5000, the one after the last allocated.
                // It is below the capacity of 10000 and so belongs to the same fragment.
                store.column<1>().set(store.allocRow(rowId(9999)), "new");
                EXPECT_GT(done, 1000u);
            }
            return true;
        }));
        EXPECT_GE(calls, 3);
        EXPECT_EQ(store.column<1>()[1], std::string(4096, 'N'));
        EXPECT_EQ(store.column<0>()[3], emptyId);
        EXPECT_EQ(store.column<1>()[5], std::string(5000, 'G'));
        EXPECT_EQ(store.column<1>()[7], blob);
        EXPECT_EQ(store.column<1>()[5000], "new");
        // The three stale copies stay behind until the next run.
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "0.cs"), 240000u + (2498 + 3) * 4096u + 5000 + 3);
        store.close();
    });
}

TEST(DynamicCompaction, SyncsWithoutTheStoresMutexAndCopiesWhatIsWrittenMeanwhile)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 100, emptyId);
        for (int i = 0; i < 60; ++i)
            store.column<1>().set(store.allocRow(rowId(i + 1)), std::string(100, static_cast<char>('a' + i % 26)));
        for (int i = 0; i < 60; i += 3)
            store.deallocRow(i);
        auto& engine = store.engine();
        // At each sync of the new file: whether another task could have
        // taken the mutex; at the first, another task rewrites and frees rows.
        std::vector<bool> freeAtSync;
        columnstore::setIoTraceObserver([&](std::string_view step, const std::filesystem::path& path) {
            if (step != "sync" || path.filename() != "compact.tmp.cs")
                return;
            // Probes without waiting and gives the mutex back at once, before the writes below go
            // through the store.
            const bool free = engine.mutex().try_lock();
            if (free)
                engine.mutex().unlock();
            // The result is recorded after the writes, so the list is empty at the first sync
            // alone and the rows are changed once.
            if (free && freeAtSync.empty()) {
                store.column<1>().set(1, std::string(300, 'N'));
                store.column<1>().set(2, "short");
                store.deallocRow(4);
                store.column<1>().set(store.allocRow(rowId(99)), "new");
            }
            freeAtSync.push_back(free);
        });
        EXPECT_TRUE(store.defragmentDynamic());
        columnstore::setIoTraceObserver({});
        // `Each` also accepts an empty list, so at least one sync has to be demanded first.
        ASSERT_FALSE(freeAtSync.empty());
        EXPECT_THAT(freeAtSync, ::testing::Each(true));
        EXPECT_EQ(store.column<1>()[1], std::string(300, 'N'));
        EXPECT_EQ(store.column<1>()[2], "short");
        EXPECT_EQ(store.column<0>()[4], emptyId);
        EXPECT_EQ(store.column<1>()[60], "new");
        // Row 5 was left alone during the run and shows that plain copying works too: 'a' + 5 is
        // 'f'.
        EXPECT_EQ(store.column<1>()[5], std::string(100, 'f'));
        store.close();
    });
    // Reopened, the store holds what was written.
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 100, emptyId);
        EXPECT_EQ(store.column<1>()[1], std::string(300, 'N'));
        EXPECT_EQ(store.column<1>()[2], "short");
        EXPECT_EQ(store.column<1>()[60], "new");
        store.close();
    });
}

TEST(Defragmentation, OneRunAtATime)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        store.column<1>().set(store.allocRow(rowId(2)), "x");
        store.column<1>().set(store.allocRow(rowId(1)), std::string(20, 'y'));
        // Growing row 0 from 1 to 30 bytes takes its value out of its old place ahead of row 1's,
        // so the compaction has work to do.
        store.column<1>().set(0, std::string(30, 'z'));
        std::string inner;
        store.defragmentDynamic([&](std::uint64_t, std::uint64_t) {
            if (inner.empty()) {
                // Both kinds exclude each other: a sort and a second compaction are refused from
                // inside the running one, which itself carries on.
                inner = messageOf([&] { store.defragment(byId, {}); });
                EXPECT_EQ(messageOf([&] { store.defragmentDynamic(); }), "Another defragmentation is in progress.");
            }
            return true;
        });
        EXPECT_EQ(inner, "Another defragmentation is in progress.");
        // The refusal ends with the run that caused it, so the same sort now succeeds.
        EXPECT_TRUE(store.defragment(byId, {}));
        store.close();
    });
}

// 60000 rows at 25000 to a fragment fill three; the 10000 left after random frees fit into one, so
// two must go.
TEST(Defragmentation, DropsSurplusFragmentsAndKeepsEveryLiveValue)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 25000, emptyId);
        // A fixed seed gives the same ids on every run.
        std::mt19937 random(7);
        std::vector<std::uint64_t> rows;
        for (std::uint64_t i = 0; i < 60000; ++i) {
            auto row = store.allocRow(rowId(random()));
            store.column<1>().set(row, std::string(1 + i % 40, static_cast<char>('a' + i % 26)));
            rows.push_back(row);
        }
        std::shuffle(rows.begin(), rows.end(), random);
        for (std::size_t i = 0; i < 50000; ++i)
            store.deallocRow(rows[i]);
        store.flush();
        EXPECT_EQ(store.fragmentCount(), 3u);
        EXPECT_GT(store.computeFragmentationScore(byId), 0.5);
        auto before = liveValues(store);
        // Also shows that no two surviving rows share an id, as a duplicate would make the map
        // smaller.
        ASSERT_EQ(before.size(), 10000u);

        EXPECT_TRUE(store.defragment(byId, {}));
        EXPECT_TRUE(store.defragmentDynamic());
        EXPECT_EQ(store.fragmentCount(), 1u);
        EXPECT_EQ(store.firstFree(), 10000u);
        EXPECT_EQ(store.computeFragmentationScore(byId), 0);
        EXPECT_EQ(liveValues(store), before);
        store.close();
    });
    // After closing, neither the dropped fragments' files nor the temporary compaction file may
    // remain.
    EXPECT_THAT(listFiles(dir.path()), ElementsAre("0.cs", "format.json", "journal"));
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 25000, emptyId);
        EXPECT_EQ(store.computeFragmentationScore(byId), 0);
        EXPECT_EQ(liveValues(store).size(), 10000u);
        store.close();
    });
}

} // namespace
} // namespace quillo::test::defragmentation_test
