#include "base/columnstore/ColumnStoreInfo.h"

#include <gtest/gtest.h>

#include "core/runtime/Task.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

ColumnStoreInfo thumbnailInfo()
{
    ColumnStoreInfo info;
    info.fragmentCapacity = 25000;
    info.fragmentCount = 2;
    info.firstFree = 25003;
    info.columns = {{"id", 16}, {"thumbnail", 0}};
    return info;
}

TEST(ColumnStoreInfo, WritesCompactJsonInFixedKeyOrder)
{
    EXPECT_EQ(formatJsonText(thumbnailInfo()),
              R"({"version":1,"bigEndian":false,"fragmentCapacity":25000,"fragmentCount":2,"firstFree":25003,)"
              R"("columns":[{"name":"id","elementSize":16},{"name":"thumbnail","elementSize":0}]})");
    EXPECT_EQ(formatJsonText(ColumnStoreInfo{}),
              R"({"version":1,"bigEndian":false,"fragmentCapacity":0,"fragmentCount":0,"firstFree":0,"columns":[]})");
}

TEST(ColumnStoreInfo, ReadsWhatItWritesThroughItsFile)
{
    test::TempDir dir;
    auto path = dir.path() / "format.json";
    writeJsonFile(path, thumbnailInfo());
    EXPECT_EQ(readJsonFile(path), thumbnailInfo());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "format.json.tmp"));
    EXPECT_EQ(test::readNative(path), formatJsonText(thumbnailInfo()));
}

struct ParseCase {
    const char* name;
    std::string text;
    bool valid;
};

const std::string columns = R"("columns":[{"name":"id","elementSize":16}])";

TEST(ColumnStoreInfo, ParsesOnlyCompleteDocuments)
{
    const ParseCase cases[] = {
        {"keys in another order", "{" + columns + R"(,"firstFree":3,"fragmentCount":1,"fragmentCapacity":5,"bigEndian":true,"version":1})", true},
        {"an additional key", R"({"extra":[1,{"a":2}],"version":1,"bigEndian":false,"fragmentCapacity":5,"fragmentCount":1,"firstFree":3,)" + columns + "}", true},
        {"version 2", R"({"version":2,"bigEndian":false,"fragmentCapacity":5,"fragmentCount":1,"firstFree":3,)" + columns + "}", true},
        {"a byte order mark", "\xEF\xBB\xBF" R"({"version":1,"bigEndian":false,"fragmentCapacity":5,"fragmentCount":1,"firstFree":3,)" + columns + "}", true},
        {"no firstFree", R"({"version":1,"bigEndian":false,"fragmentCapacity":5,"fragmentCount":1,)" + columns + "}", false},
        {"no elementSize", R"({"version":1,"bigEndian":false,"fragmentCapacity":5,"fragmentCount":1,"firstFree":3,"columns":[{"name":"id"}]})", false},
        {"a fraction", R"({"version":1,"bigEndian":false,"fragmentCapacity":5.0,"fragmentCount":1,"firstFree":3,)" + columns + "}", false},
        {"an exponent", R"({"version":1,"bigEndian":false,"fragmentCapacity":5e0,"fragmentCount":1,"firstFree":3,)" + columns + "}", false},
        {"a negative count", R"({"version":1,"bigEndian":false,"fragmentCapacity":5,"fragmentCount":-1,"firstFree":3,)" + columns + "}", false},
        {"a capacity beyond 32 bits", R"({"version":1,"bigEndian":false,"fragmentCapacity":4294967296,"fragmentCount":1,"firstFree":3,)" + columns + "}", false},
        {"a string for a number", R"({"version":1,"bigEndian":false,"fragmentCapacity":"5","fragmentCount":1,"firstFree":3,)" + columns + "}", false},
        {"a number for bigEndian", R"({"version":1,"bigEndian":0,"fragmentCapacity":5,"fragmentCount":1,"firstFree":3,)" + columns + "}", false},
        {"invalid UTF-8", R"({"version":1,"bigEndian":false,"fragmentCapacity":5,"fragmentCount":1,"firstFree":3,"columns":[{"name":"i)" "\xFF" R"(","elementSize":16}]})", false},
        {"an array", "[1,2]", false},
        {"not JSON", "fragments!", false},
        {"empty", "", false},
        {"deep nesting", R"({"extra":)" + std::string(1000, '[') + std::string(1000, ']') + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.valid) {
            auto info = parseFormatJson(c.text);
            EXPECT_EQ(info.fragmentCapacity, 5u);
            EXPECT_EQ(info.fragmentCount, 1u);
            EXPECT_EQ(info.firstFree, 3u);
            ASSERT_EQ(info.columns.size(), 1u);
            EXPECT_EQ(info.columns[0], (ColumnInfo{"id", 16}));
        } else {
            EXPECT_THROW(parseFormatJson(c.text), std::runtime_error);
        }
    }
}

TEST(MoveWithRetry, TriesThreeTimesAHundredMillisecondsApart)
{
    struct Case {
        const char* name;
        // When the source appears, in milliseconds after the first attempt;
        // negative: never.
        int sourceAfter;
        int failedAttempts;
        bool moved;
    };
    const Case cases[] = {
        {"at once", 0, 0, true},
        {"on the second attempt", 50, 1, true},
        {"on the third attempt", 150, 2, true},
        {"never", -1, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto from = dir.path() / "from";
        const auto to = dir.path() / "to";
        dir.write("to", "old");
        if (c.sourceAfter == 0)
            dir.write("from", "new");
        test::LogCapture log;
        std::string failure;
        test::runOnVirtualTime([&] {
            Task creator;
            if (c.sourceAfter > 0)
                creator = runTask([&] {
                    sleep(std::chrono::milliseconds(c.sourceAfter));
                    dir.write("from", "new");
                });
            try {
                moveWithRetry(from, to);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            if (creator)
                creator.join();
        });
        EXPECT_EQ(failure.empty(), c.moved) << failure;
        EXPECT_EQ(test::readNative(to), c.moved ? "new" : "old");
        int warnings = 0, retries = 0;
        for (const auto& line : log.lines()) {
            warnings += line.find("Failed to rename '" + from.string() + "' to '" + to.string() + "': ") != std::string::npos;
            retries += line.find("Retrying...") != std::string::npos;
        }
        // The third failure is passed on, not logged.
        EXPECT_EQ(warnings, std::min(c.failedAttempts, 2));
        EXPECT_EQ(retries, std::min(c.failedAttempts, 2));
    }
}

} // namespace
} // namespace quillo
