// The power-loss states of small writers, right and wrong: only a writer
// that syncs before renaming keeps the file old or new in every state.
#include <fcntl.h>

#include <set>

#include <gtest/gtest.h>

#include "base/storage/DiskSteps.h"
#include "base/storage/NativeFiles.h"
#include "support/PowerLossStorage.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

void writeTemporary(const fs::path& temporary, const std::string& bytes, bool sync)
{
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    writeAll(fd.get(), bytes);
    if (sync)
        syncDescriptor(fd.get());
    fd.close();
}

TEST(PowerLossStorage, FindsTheStatesEachWriterCanLeave)
{
    const std::string before(10'000, 'o');
    const std::string after(12'000, 'n');
    struct Case {
        const char* name;
        std::function<void(const fs::path& target)> write;
        std::set<std::string> contents; // of the target over all states
    };
    const Case cases[] = {
        {"replaced durably", [&](const fs::path& target) { writeFileReplacing(target, after); }, {before, after}},
        {"renamed without a sync",
         [&](const fs::path& target) {
             writeTemporary(target.parent_path() / "t.tmp", after, false);
             renameReplacing(target.parent_path() / "t.tmp", target);
         },
         {before, after, ""}},
        {"rewritten in place",
         [&](const fs::path& target) { writeTemporary(target, after, true); },
         {before, after, std::string(4096, 'n') + std::string(10'000 - 4096, 'o'),
          std::string(8192, 'n') + std::string(10'000 - 8192, 'o')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path target = dir.write("f", before);
        test::PowerLossStorage storage(dir.path());
        storage.start();
        c.write(target);
        storage.stop();
        test::TempDir scratch;
        std::set<std::string> seen;
        auto result = storage.forEachState(scratch.path() / "s", [&](const fs::path& state, const std::string&) {
            seen.insert(test::readNative(state / "f"));
        });
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(seen, c.contents) << storage.describeSteps();
    }
}

TEST(PowerLossStorage, StopsAtItsLimit)
{
    test::TempDir dir;
    const fs::path target = dir.write("f", "old");
    test::PowerLossStorage storage(dir.path());
    storage.start();
    writeFileReplacing(target, "new");
    storage.stop();
    test::TempDir scratch;
    std::size_t checked = 0;
    auto result = storage.forEachState(scratch.path() / "s", [&](const fs::path&, const std::string&) { ++checked; }, 1);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.states, 1u);
    EXPECT_EQ(checked, 1u);
}

} // namespace
} // namespace quillo
