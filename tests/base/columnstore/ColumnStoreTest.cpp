#include "base/columnstore/ColumnStore.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ColumnStoreRows.h"
#include "base/columnstore/IoTrace.h"
#include "core/runtime/Task.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo::test {
namespace {

using ::testing::ElementsAre;

const RowId emptyId{};

std::string le64(std::uint64_t value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// Records the durable file steps as "step name" lines.
class IoTraceLog {
public:
    IoTraceLog()
    {
        columnstore::setIoTraceObserver([this](std::string_view step, const std::filesystem::path& path) {
            m_steps.push_back(std::string(step) + " " + path.filename().string());
        });
    }
    ~IoTraceLog() { columnstore::setIoTraceObserver({}); }
    const std::vector<std::string>& steps() const { return m_steps; }
    void clear() { m_steps.clear(); }
    long indexOf(const std::string& step) const
    {
        auto found = std::find(m_steps.begin(), m_steps.end(), step);
        return found == m_steps.end() ? -1 : found - m_steps.begin();
    }

private:
    std::vector<std::string> m_steps;
};

TEST(ColumnStore, NewStoreHasFormatAndJournalButNoFragment)
{
    TempDir dir;
    auto folder = dir.path() / "thumbnails";
    runOnVirtualTime([&] {
        BlobStore store(folder, 25000, emptyId);
        EXPECT_EQ(store.fragmentCount(), 0u);
        EXPECT_EQ(store.maxIndex(), std::uint64_t(-1));
        store.close();
    });
    EXPECT_EQ(readNative(folder / "format.json"),
              R"({"version":1,"bigEndian":false,"fragmentCapacity":25000,"fragmentCount":0,"firstFree":0,)"
              R"("columns":[{"name":"id","elementSize":16},{"name":"blob","elementSize":0}]})");
    EXPECT_THAT(listFiles(folder), ElementsAre("format.json", "journal"));
    EXPECT_EQ(std::filesystem::file_size(folder / "journal"), 0u);
}

TEST(ColumnStore, AllocationAppendsFragmentsAndNeverReusesFreedRows)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 25000, emptyId);
        EXPECT_EQ(store.allocRow(rowId(1)), 0u);
        EXPECT_EQ(store.firstFree(), 1u);
        store.flush();
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "0.cs"), 600000u);
        // The all-zero empty id needs no writing: the new file stays sparse.
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() / "0.cs").c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, 100000);
        for (std::uint64_t i = 2; i <= 25000; ++i)
            store.allocRow(rowId(i));
        EXPECT_EQ(store.fragmentCount(), 1u);
        EXPECT_EQ(store.allocRow(rowId(25001)), 25000u);
        EXPECT_EQ(store.fragmentCount(), 2u);
        store.deallocRow(3);
        EXPECT_EQ(store.column<0>()[3], emptyId);
        EXPECT_EQ(store.allocRow(rowId(25002)), 25001u);
        store.close();
    });
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 5000, emptyId);
        EXPECT_EQ(store.fragmentCapacity(), 25000u);
        EXPECT_EQ(store.fragmentCount(), 2u);
        EXPECT_EQ(store.firstFree(), 25002u);
        EXPECT_EQ(store.column<0>()[25001], rowId(25002));
        store.close();
    });
}

TEST(ColumnStore, AFragmentLeftOverByACrashDoesNotBlockTheNextAppend)
{
    // A crash between creating a fragment and counting it in "format.json".
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId, ColumnStoreMigrationMode::autoConvert);
        EXPECT_EQ(store.allocRow(rowId(1)), 0u);
        store.close();
    });
    dir.write("1.cs", std::string(64, 'x'));
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId, ColumnStoreMigrationMode::autoConvert);
        for (std::uint64_t i = 2; i <= 11; ++i)
            store.allocRow(rowId(i));
        EXPECT_EQ(store.fragmentCount(), 2u);
        EXPECT_EQ(store.column<0>()[10], rowId(11));
        store.close();
    });
}

TEST(ColumnStore, ANonZeroEmptyIdFillsNewFragments)
{
    TempDir dir;
    RowId empty;
    empty.bytes.fill(0xFF);
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 100, empty);
        EXPECT_EQ(store.allocRow(rowId(1)), 0u);
        EXPECT_EQ(store.allocRow(rowId(2)), 1u);
        EXPECT_EQ(store.column<0>()[99], empty);
        int used = 0;
        store.forEachUsedRow([&](std::uint64_t) { return ++used, 0; });
        EXPECT_EQ(used, 2);
        store.close();
    });
}

TEST(ColumnStore, ValuesOfEveryKindRoundTrip)
{
    TempDir dir;
    runOnVirtualTime([&] {
        InfoStore store(dir.path(), 1000, emptyId);
        InfoRow row;
        row.id = rowId(5);
        row.captureTime = -1234567890123;
        std::uint32_t nanBits = 0x7FC01234;
        std::memcpy(&row.rating, &nanBits, 4);
        row.flags = 0xA5A5A5A5;
        row.keywords = "sun,sea";
        row.label = "";
        row.ingredients = {rowId(1), rowId(2)};
        auto r = store.allocRecord(row);
        InfoRow back = store.readRecord(r);
        EXPECT_EQ(back.id, row.id);
        EXPECT_EQ(back.captureTime, row.captureTime);
        std::uint32_t backBits = 0;
        std::memcpy(&backBits, &back.rating, 4);
        EXPECT_EQ(backBits, nanBits);
        EXPECT_EQ(back.flags, row.flags);
        EXPECT_EQ(back.keywords, "sun,sea");
        EXPECT_EQ(back.label, "");
        EXPECT_EQ(back.ingredients, row.ingredients);

        // Never written: zeros and empty values.
        auto fresh = store.readRecord(store.allocRow(rowId(6)));
        EXPECT_EQ(fresh.captureTime, 0);
        EXPECT_TRUE(fresh.keywords.empty());
        EXPECT_TRUE(fresh.ingredients.empty());

        store.close();
    });
}

TEST(ColumnStore, ListOfInvalidLengthReadsEmptyWithAWarning)
{
    TempDir dir;
    runOnVirtualTime([&] {
        InfoStore store(dir.path(), 10, emptyId);
        auto r = store.allocRow(rowId(1));
        store.column<4>().set(r, std::string(20, 'x')); // keywords: 20 bytes
        auto keywords = store.engine().rawEntry(4, r);
        store.close();
        // Point the ingredients at those 20 bytes.
        auto path = dir.path() / "0.cs";
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        std::uint64_t position = 10 * (16 + 8 + 4 + 4 + 8 + 8) + r * 8;
        ASSERT_EQ(::pwrite(fd, &keywords, 8, static_cast<off_t>(position)), 8);
        ::close(fd);
    });
    runOnVirtualTime([&] {
        InfoStore store(dir.path(), 10, emptyId);
        LogCapture log;
        EXPECT_TRUE(store.column<6>()[0].empty());
        EXPECT_TRUE(log.contains("Dynamic entry has invalid size (20 bytes) for array element size 16"));
        EXPECT_EQ(store.column<4>()[0], std::string(20, 'x'));
        store.close();
    });
}

TEST(ColumnStore, AnEntryPastTheFileFailsBeforeAllocating)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        store.column<1>().set(store.allocRow(rowId(1)), "abc");
        store.close();
    });
    auto path = dir.path() / "0.cs";
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    columnstore::DynamicEntry huge{0, 0xFFFFFFF0u};
    ASSERT_EQ(::pwrite(fd, &huge, 8, 160), 8);
    ::close(fd);
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        EXPECT_THROW(store.column<1>()[0], std::runtime_error);
        std::vector<std::string> values(3);
        EXPECT_THROW(store.column<1>().readRange(0, values), std::runtime_error);
        store.close();
    });
}

TEST(ColumnStore, RangesSpanFragments)
{
    TempDir dir;
    runOnVirtualTime([&] {
        InfoStore store(dir.path(), 1000, emptyId);
        for (std::uint64_t i = 0; i < 1010; ++i) {
            auto r = store.allocRow(rowId(i + 1));
            store.column<1>().set(r, std::int64_t(i * 3));
            store.column<5>().set(r, "label " + std::to_string(i));
        }
        std::vector<std::int64_t> times(20);
        std::vector<std::string> labels(20);
        store.column<1>().readRange(990, times);
        store.column<5>().readRange(990, labels);
        for (std::uint64_t i = 0; i < 20; ++i) {
            EXPECT_EQ(times[i], std::int64_t((990 + i) * 3));
            EXPECT_EQ(labels[i], "label " + std::to_string(990 + i));
        }
        std::vector<std::string> none;
        store.column<5>().readRange(5, none);
        store.close();
    });
}

TEST(ColumnStore, TheDelayedFlushFollowsTheLastWriteAndIsBounded)
{
    TempDir dir;
    // A complete flush ends by emptying the journal.
    IoTraceLog trace;
    auto flushes = [&] { return std::count(trace.steps().begin(), trace.steps().end(), "truncate journal"); };
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 100, emptyId);
        auto r = store.allocRow(rowId(1));
        sleep(std::chrono::milliseconds(900));
        store.column<1>().set(r, "a");
        sleep(std::chrono::milliseconds(900));
        EXPECT_EQ(flushes(), 0);
        sleep(std::chrono::milliseconds(200));
        EXPECT_EQ(flushes(), 1);

        // Continuous writes: a flush at most 15 s after the first.
        auto start = currentTime();
        std::uint64_t n = 2;
        while (flushes() == 1) {
            store.allocRow(rowId(n++));
            sleep(std::chrono::milliseconds(500));
        }
        EXPECT_LE(currentTime() - start, std::chrono::milliseconds(15600));
        EXPECT_GE(currentTime() - start, std::chrono::milliseconds(14900));
        store.close();
    });
}

TEST(ColumnStore, JournalRowsAreFreedAtStartAndTheFreesPersistedFirst)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 100, emptyId);
        for (int i = 1; i <= 10; ++i)
            store.column<1>().set(store.allocRow(rowId(i)), "value " + std::to_string(i));
        store.close();
    });
    dir.write("journal", le64(7) + le64(1000));
    IoTraceLog trace;
    LogCapture log;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 100, emptyId);
        EXPECT_TRUE(log.contains("Discarding row 7 of " + dir.path().string() +
                                 " because it was not written properly in a previous run"));
        EXPECT_TRUE(log.contains("Discarding row 1000 of "));
        EXPECT_EQ(store.column<0>()[7], emptyId);
        EXPECT_EQ(store.column<0>()[6], rowId(7));
        EXPECT_EQ(store.column<1>()[6], "value 7");
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "journal"), 0u);
        store.close();
    });
    auto synced = trace.indexOf("sync 0.cs");
    auto truncated = trace.indexOf("truncate journal");
    ASSERT_GE(synced, 0);
    EXPECT_LT(synced, truncated);
    // And durable: a second start finds row 7 free without a journal.
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 100, emptyId);
        EXPECT_EQ(store.column<0>()[7], emptyId);
        store.close();
    });
}

TEST(ColumnStore, FlushWritesAheadInOrder)
{
    TempDir dir;
    IoTraceLog trace;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 400, emptyId);
        store.column<1>().set(store.allocRow(rowId(1)), "one");
        trace.clear();
        store.flush();
        EXPECT_THAT(trace.steps(), ElementsAre("sync journal", "write 0.cs", "sync 0.cs", "write format.json.tmp",
                                               "sync format.json.tmp", "rename format.json", "syncFolder " + dir.path().filename().string(),
                                               "truncate journal"));
        // Nothing changed: nothing to do.
        trace.clear();
        store.flush();
        EXPECT_TRUE(trace.steps().empty());

        // Blocks written back between flushes wait for the journal too.
        trace.clear();
        std::string blob(64 * 1024, 'b');
        for (int i = 2; i < 400; ++i)
            store.column<1>().set(store.allocRow(rowId(i)), blob);
        auto firstWrite = trace.indexOf("write 0.cs");
        ASSERT_GE(firstWrite, 1);
        EXPECT_EQ(trace.steps()[firstWrite - 1], "sync journal");
        store.close();
    });
}

TEST(ColumnStore, FlushRewritesFormatBeforeDroppingFragments)
{
    TempDir dir;
    IoTraceLog trace;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        for (int i = 1; i <= 30; ++i)
            store.allocRow(rowId(i));
        for (std::uint64_t r = 5; r < 30; ++r)
            store.deallocRow(r);
        store.flush();
        trace.clear();
        EXPECT_TRUE(store.defragment([](const RowId& a, const RowId& b) { return a < b; }, {}));
        EXPECT_EQ(store.fragmentCount(), 1u);
        auto renamed = trace.indexOf("rename format.json");
        ASSERT_GE(renamed, 0);
        EXPECT_LT(renamed, trace.indexOf("remove 1.cs"));
        EXPECT_LT(renamed, trace.indexOf("remove 2.cs"));
        store.close();
    });
    EXPECT_THAT(listFiles(dir.path()), ElementsAre("0.cs", "format.json", "journal"));
}

struct CorruptCase {
    const char* name;
    std::function<void(const TempDir&)> damage;
};

TEST(ColumnStore, ACorruptStoreIsPurgedKeepingForeignFiles)
{
    const std::string columns = R"("columns":[{"name":"id","elementSize":16},{"name":"blob","elementSize":0}]})";
    const CorruptCase cases[] = {
        {"not JSON", [](const TempDir& d) { d.write("format.json", "not json"); }},
        {"capacity 0", [&](const TempDir& d) {
             d.write("format.json", R"({"version":1,"bigEndian":false,"fragmentCapacity":0,"fragmentCount":0,"firstFree":0,)" + columns);
         }},
        {"2^32 rows", [&](const TempDir& d) {
             d.write("format.json", R"({"version":1,"bigEndian":false,"fragmentCapacity":65536,"fragmentCount":65536,"firstFree":0,)" + columns);
         }},
        {"a missing fragment", [&](const TempDir& d) {
             d.write("format.json", R"({"version":1,"bigEndian":false,"fragmentCapacity":10,"fragmentCount":2,"firstFree":0,)" + columns);
             d.write("0.cs", std::string(240, '\0'));
         }},
        {"a short fragment", [&](const TempDir& d) {
             d.write("format.json", R"({"version":1,"bigEndian":false,"fragmentCapacity":10,"fragmentCount":1,"firstFree":0,)" + columns);
             d.write("0.cs", std::string(239, '\0'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.damage(dir);
        dir.write("12.cs", "x");
        dir.write("journal", le64(3));
        dir.write("a.cs", "foreign");
        dir.write("convert.tmp.cs", "foreign");
        dir.write("notes.txt", "foreign");
        LogCapture log;
        runOnVirtualTime([&] {
            BlobStore store(dir.path(), 7, emptyId);
            EXPECT_EQ(store.fragmentCapacity(), 7u);
            EXPECT_EQ(store.fragmentCount(), 0u);
            store.close();
        });
        EXPECT_TRUE(log.contains("Failed to load column store at " + dir.path().string()));
        EXPECT_TRUE(log.contains("Discarding corrupted column store at " + dir.path().string()));
        EXPECT_THAT(listFiles(dir.path()), ElementsAre("a.cs", "convert.tmp.cs", "format.json", "journal", "notes.txt"));
        EXPECT_EQ(std::filesystem::file_size(dir.path() / "journal"), 0u);

        TempDir again;
        c.damage(again);
        runOnVirtualTime([&] {
            EXPECT_ANY_THROW(BlobStore(again.path(), 7, emptyId, ColumnStoreMigrationMode::autoConvert));
        });
    }
}

TEST(ColumnStore, AForeignByteOrderPurgesTheFragments)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        for (int i = 1; i <= 15; ++i)
            store.allocRow(rowId(i));
        store.close();
    });
    auto text = readNative(dir.path() / "format.json");
    text.replace(text.find("false"), 5, "true");
    dir.write("format.json", text);
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        EXPECT_EQ(store.fragmentCount(), 0u);
        EXPECT_EQ(store.allocRow(rowId(99)), 0u);
        store.close();
    });
    EXPECT_THAT(readNative(dir.path() / "format.json"), ::testing::HasSubstr(R"("bigEndian":false)"));
}

TEST(ColumnStore, RecordsAreWrittenWholeUnderTheMutex)
{
    TempDir dir;
    runOnVirtualTime([&] {
        InfoStore store(dir.path(), 100, emptyId);
        InfoRow row;
        row.id = rowId(1);
        row.keywords = "k";
        auto r = store.allocRecord(row);
        bool sawHalf = false;
        auto reader = runTask([&] {
            for (int i = 0; i < 50; ++i) {
                auto back = store.readRecord(r);
                sawHalf |= (back.keywords == "new" ? 1 : 0) != (back.label == "new" ? 1 : 0);
                yield();
            }
        });
        for (int i = 0; i < 50; ++i) {
            row.keywords = row.label = (i % 2 ? "new" : "old");
            store.writeRecord(r, row);
            yield();
        }
        reader.join();
        EXPECT_FALSE(sawHalf);
        store.close();
    });
}

TEST(ColumnStore, ClosedStoreRefusesAccess)
{
    TempDir dir;
    runOnVirtualTime([&] {
        BlobStore store(dir.path(), 10, emptyId);
        store.close();
        EXPECT_EQ(messageOf([&] { store.allocRow(rowId(1)); }), "Accessing disposed column store.");
        EXPECT_EQ(messageOf([&] { store.getFragmentPath(0); }), "Accessing disposed column store.");
    });
}

} // namespace
} // namespace quillo::test
