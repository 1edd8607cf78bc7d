/*
 * Writes a store with one row layout, opens the same folder with another and checks which data
 * survives. The tests share writeExtraStore, which leaves three fragments on disk, and reopen the
 * folder either with autoConvert or without a mode. Columns are matched by name and not by
 * position, which the other two row structs make visible. Store work runs inside runOnVirtualTime,
 * and the files are inspected after that call has returned.
 */
#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ColumnStoreRows.h"
#include "base/columnstore/IoTrace.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo::test::format_conversion_test {

struct BlobRowWithExtra {
    RowId id;
    std::string blob;
    std::uint32_t extra = 0;
};
BOOST_DESCRIBE_STRUCT(BlobRowWithExtra, (), (id, blob, extra))

struct RatedBlobRow {
    RowId id;
    std::uint32_t width = 0;
    std::string blob;
    // A store converted from a layout without this column reads NaN here and not the 0 of the
    // initializer.
    float rating = 0;
};
BOOST_DESCRIBE_STRUCT(RatedBlobRow, (), (id, width, blob, rating))

struct KeyedBlobRow {
    // The type equals that of the stored "id" column but the name does not, so nothing is carried
    // over into it.
    RowId key;
    std::string blob;
};
BOOST_DESCRIBE_STRUCT(KeyedBlobRow, (), (key, blob))

namespace {

using ::testing::ElementsAre;
// A row that holds this id counts as free.
const RowId emptyId{};
constexpr auto autoConvert = ColumnStoreMigrationMode::autoConvert;

// Three fragments of four rows, with scattered values and an extra column.
void writeExtraStore(const std::filesystem::path& folder)
{
    runOnVirtualTime([&] {
        ColumnStore<BlobRowWithExtra> store(folder, 4, emptyId, autoConvert);
        for (int i = 0; i < 10; ++i) {
            auto row = store.allocRow(rowId(i + 1));
            store.column<1>().set(row, std::string(3, 'a' + i));
            store.column<2>().set(row, 100 + i);
        }
        // Row 2 already has three letters. The 14 bytes do not fit in their place, so the stored
        // texts no longer lie in row order.
        store.column<1>().set(2, "a longer value");
        store.close();
    });
}

TEST(FormatConversion, CarriesMatchingColumnsOverAndDropsTheRest)
{
    TempDir dir;
    writeExtraStore(dir.path());
    std::vector<std::string> steps;
    columnstore::setIoTraceObserver([&](std::string_view step, const std::filesystem::path& path) {
        steps.push_back(std::string(step) + " " + path.filename().string());
    });
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 4, emptyId, autoConvert);
        EXPECT_EQ(store.fragmentCount(), 3u);
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(store.column<0>()[i], rowId(i + 1));
            EXPECT_EQ(store.column<1>()[i], i == 2 ? "a longer value" : std::string(3, 'a' + i));
        }
        // Packed in row order.
        std::lock_guard lock(store.engine().mutex());
        // Row 3 starts behind rows 0 and 1 with 3 bytes each and row 2 with 14, so at offset 20.
        // The lock is held while the raw entry is read.
        EXPECT_EQ(store.engine().rawEntry(1, 3), (columnstore::DynamicEntry{3 + 3 + 14, 3}));
    });
    // The observer refers to the local steps, so it has to be taken out before that vector goes.
    columnstore::setIoTraceObserver({});
    EXPECT_THAT(readNative(dir.path() / "format.json"),
                ::testing::HasSubstr(R"("columns":[{"name":"id","elementSize":16},{"name":"blob","elementSize":0}])"));
    // Each converted file replaced its source in one rename; no source was deleted first.
    EXPECT_THAT(steps, ::testing::IsSupersetOf({"rename 0.cs", "rename 1.cs", "rename 2.cs"}));
    EXPECT_THAT(steps, ::testing::Not(::testing::Contains("remove 0.cs")));
    // The list is exact, so a temporary file left by the conversion would fail here.
    EXPECT_THAT(listFiles(dir.path()), ElementsAre("0.cs", "1.cs", "2.cs", "format.json", "journal"));
}

TEST(FormatConversion, NewColumnsGetTheirDefaults)
{
    TempDir dir;
    writeExtraStore(dir.path());
    runOnVirtualTime([&] {
        ColumnStore<RatedBlobRow> store(dir.path(), 4, emptyId, autoConvert);
        EXPECT_EQ(store.column<0>()[5], rowId(6));
        EXPECT_EQ(store.column<1>()[5], 0u);
        // The text moved from column 1 to column 2 between the layouts and still arrives: row 5
        // holds 'a' + 5 three times.
        EXPECT_EQ(store.column<2>()[5], "fff");
        EXPECT_TRUE(std::isnan(store.column<3>()[5]));
        // Row 11 is the last slot of the third fragment and was never allocated, yet it has the
        // default as well.
        EXPECT_TRUE(std::isnan(store.column<3>()[11]));
        store.close();
    });
}

TEST(FormatConversion, WithoutAnIdColumnEveryRowIsFree)
{
    TempDir dir;
    writeExtraStore(dir.path());
    runOnVirtualTime([&] {
        ColumnStore<KeyedBlobRow> store(dir.path(), 4, emptyId, autoConvert);
        int used = 0;
        // The comma expression counts the row and then returns 0.
        store.forEachUsedRow([&](std::uint64_t) { return ++used, 0; });
        EXPECT_EQ(used, 0);
        store.close();
    });
}

TEST(FormatConversion, ALeftOverTemporaryStopsTheLoad)
{
    TempDir dir;
    writeExtraStore(dir.path());
    auto source = readNative(dir.path() / "0.cs");
    // Conversion writes to this name, so an existing file blocks it before any source is replaced.
    auto leftOver = dir.write("convert.tmp.cs", "left over");
    runOnVirtualTime([&] {
        EXPECT_EQ(messageOf([&] { BlobStore(dir.path(), 4, emptyId, autoConvert); }),
                  "Fragment " + leftOver.string() + " already exists. Please remove manually.");
    });
    EXPECT_EQ(readNative(dir.path() / "0.cs"), source);
    EXPECT_EQ(readNative(leftOver), "left over");
}

TEST(FormatConversion, PurgeModeDeletesTheFragments)
{
    TempDir dir;
    writeExtraStore(dir.path());
    runOnVirtualTime([&] {
        // With the mode left out, fragments of another layout are dropped instead of converted.
        BlobStore store(dir.path(), 4, emptyId);
        EXPECT_EQ(store.fragmentCount(), 0u);
        EXPECT_EQ(store.allocRow(rowId(1)), 0u);
        store.close();
    });
    // 0.cs is the new fragment made for the row allocated above; 1.cs and 2.cs are gone.
    EXPECT_THAT(listFiles(dir.path()), ElementsAre("0.cs", "format.json", "journal"));
}

} // namespace
} // namespace quillo::test::format_conversion_test
