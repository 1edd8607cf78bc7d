/*
 * Checks durable appends and replacements against a storage in memory that counts its steps and
 * can be told to fail one of them. The test bodies run in a loop and address that storage through
 * the URLs that mem() builds. Failures are set up after a first append has succeeded, which shows
 * what becomes of earlier content.
 */
#include "base/storage/DurableWrites.h"

#include <optional>

#include <gtest/gtest.h>

#include "support/LoopTest.h"
#include "support/MemoryStorage.h"

namespace quillo {
namespace {

using test::StorageStep;

URL mem(const char* path) { return URL::parse(std::string("mem:") + path); }

TEST(DurableWrites, AppendsAreSyncedAndAFailureKeepsWhatCameBefore)
{
    struct Case {
        const char* name;
        std::optional<StorageStep> failing; // from the second append on
        const char* content;
    };
    // A failed write leaves the file at its old content. A failed sync comes after the write, so
    // the new text is already there although the caller gets an exception.
    const Case cases[] = {
        {"both appended", std::nullopt, "first second"},
        {"write fails", StorageStep::write, "first "},
        {"sync fails", StorageStep::sync, "first second"},
    };
    test::runInLoop([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            test::MemoryStorage& memory = test::MemoryStorage::fresh();
            appendFileDurably(mem("/log"), "first ");
            EXPECT_EQ(memory.calls(StorageStep::sync), 1u);
            // One sync has been counted by now, so with a limit of 1 the sync of the second append
            // is the one to fail.
            if (c.failing)
                memory.failAfterCalls(*c.failing, 1);
            if (c.failing)
                EXPECT_THROW(appendFileDurably(mem("/log"), "second"), std::system_error);
            else
                appendFileDurably(mem("/log"), "second");
            EXPECT_EQ(memory.get("/log")->content, c.content);
        }
    });
}

TEST(DurableWrites, ReplacingThroughAHandlerLeavesOnlyTheTarget)
{
    test::runInLoop([&] {
        test::MemoryStorage& memory = test::MemoryStorage::fresh();
        memory.put("/f", "old");
        replaceFileDurably(mem("/f"), mem("/.f.tmp"), [](FileStream& out) { out.write("new"); });
        EXPECT_EQ(memory.get("/f")->content, "new");
        // The temporary /.f.tmp must not be left beside the target.
        EXPECT_EQ(memory.paths(), std::vector<std::string>{"/f"});

        // A URL that cannot be written to must fail with an exception instead of passing silently.
        EXPECT_THROW(replaceFileDurably(URL::parse("nothing:/f"), URL::parse("nothing:/.f.tmp"), [](FileStream&) {}),
                     std::runtime_error);
    });
}

} // namespace
} // namespace quillo
