// Power loss at every moment of a column-store flush and of a compaction:
// each state reopens, and every row holds its value from before or after
// the operation. A row the flush was writing may instead be freed (the
// journal names it as possibly torn); a row it did not touch keeps its value.
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "ColumnStoreRows.h"
#include "support/LoopTest.h"
#include "support/PowerLossStorage.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using test::BlobStore;
using test::rowId;
using test::TempDir;
using Rows = std::map<std::uint64_t, std::string>; // row to value; ids are rowId(row + 1)

const test::RowId emptyId{};

Rows readRows(const std::filesystem::path& folder)
{
    Rows rows;
    test::runOnVirtualTime([&] {
        BlobStore store(folder, 4, emptyId);
        for (std::uint64_t row = 0; row <= store.maxIndex(); ++row) {
            auto id = store.column<0>()[row];
            if (id == emptyId)
                continue;
            if (id != rowId(row + 1))
                throw std::runtime_error("row " + std::to_string(row) + " has another row's id");
            rows[row] = store.column<1>()[row];
        }
        store.close();
    });
    return rows;
}

void writeRows(BlobStore& store, const Rows& before, const Rows& after)
{
    for (const auto& [row, value] : before)
        if (!after.count(row))
            store.deallocRow(row);
    for (const auto& [row, value] : after) {
        auto found = before.find(row);
        if (found == before.end()) {
            if (store.allocRow(rowId(row + 1)) != row)
                throw std::runtime_error("rows are allocated out of order");
        }
        if (found == before.end() || found->second != value)
            store.column<1>().set(row, value);
    }
}

struct Case {
    const char* name;
    Rows before;
    Rows after;
    bool compact; // the operation compacts after writing the rows
};

std::string blob(char c, std::size_t length) { return std::string(length, c); }

TEST(ColumnStorePowerLoss, FlushAndCompactionLeaveOldOrNewRows)
{
    const Case cases[] = {
        {"flush of changed, freed and new rows",
         {{0, blob('a', 3000)}, {1, blob('b', 200)}, {2, blob('c', 7000)}, {3, blob('d', 50)}},
         {{0, blob('a', 3000)}, {1, blob('B', 9000)}, {3, blob('D', 60)}, {4, blob('e', 400)}, {5, blob('f', 500)}},
         false},
        {"compaction",
         {{0, blob('a', 3000)}, {1, blob('b', 200)}, {2, blob('c', 7000)}, {3, blob('d', 50)}},
         {{0, blob('a', 3000)}, {1, blob('b', 200)}, {2, blob('c', 7000)}, {3, blob('d', 50)}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto folder = dir.path() / "store";
        test::PowerLossStorage storage(dir.path());
        test::runOnVirtualTime([&] {
            BlobStore store(folder, 4, emptyId);
            writeRows(store, {}, c.before);
            if (c.compact) { // leave gaps behind in the value data
                store.column<1>().set(0, blob('x', 9000));
                store.column<1>().set(0, c.before.at(0));
            }
            store.close();
        });
        test::runOnVirtualTime([&] {
            BlobStore store(folder, 4, emptyId);
            storage.start();
            writeRows(store, c.before, c.after);
            if (c.compact) {
                EXPECT_TRUE(store.defragmentDynamic());
            }
            store.flush();
            store.close();
            storage.stop();
        });
        ASSERT_EQ(readRows(folder), c.after);
        TempDir scratch;
        auto result = storage.forEachState(scratch.path() / "state", [&](const auto& state, const std::string& what) {
            SCOPED_TRACE(what);
            Rows rows;
            try {
                rows = readRows(state / "store");
            } catch (const std::exception& error) {
                ADD_FAILURE() << "does not reopen: " << error.what();
                return;
            }
            for (const auto& [row, value] : rows) {
                auto old = c.before.find(row);
                auto now = c.after.find(row);
                bool matches = (old != c.before.end() && old->second == value) ||
                               (now != c.after.end() && now->second == value);
                EXPECT_TRUE(matches) << "row " << row << " holds " << value.size() << " bytes it never had";
            }
            for (const auto& [row, value] : c.before) {
                auto now = c.after.find(row);
                bool untouched = now != c.after.end() && now->second == value;
                if (untouched) {
                    EXPECT_TRUE(rows.count(row)) << "row " << row << " was lost";
                }
            }
        });
        test::reportPowerLossStates(std::string("column store ") + c.name, c.compact ? "compaction" : "flush", result,
                                    storage);
    }
}

} // namespace
} // namespace quillo
