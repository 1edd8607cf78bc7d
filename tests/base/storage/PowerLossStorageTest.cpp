// The power-loss states of small writers, right and wrong: only a writer
// that syncs before renaming keeps the file old or new in every state.
#include <fcntl.h>

#include <set>

#include <gtest/gtest.h>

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

constexpr const char* missing = "(missing)";

TEST(PowerLossStorage, FindsTheStatesEachWriterCanLeave)
{
    const std::string before(10'000, 'o');
    const std::string after(12'000, 'n');
    const std::string small = "a new record";
    struct Case {
        const char* name;
        std::function<void(const fs::path& target)> write;
        std::set<std::string> contents; // of the target over all states
        bool lostAfterReturn;           // a state after the return is not what the disk held
    };
    const Case cases[] = {
        {"replaced durably", [&](const fs::path& target) { writeFileReplacing(target, after); }, {before, after}, false},
        {"renamed without a sync",
         [&](const fs::path& target) {
             writeTemporary(target.parent_path() / "t.tmp", after, false);
             renameReplacing(target.parent_path() / "t.tmp", target);
         },
         {before, after, ""},
         true},
        {"renamed, its folder never synced",
         [&](const fs::path& target) {
             writeTemporary(target.parent_path() / "t.tmp", after, true);
             ASSERT_EQ(::rename((target.parent_path() / "t.tmp").c_str(), target.c_str()), 0);
         },
         {before, after},
         true},
        {"synced without the sync call (fdatasync of another file)",
         [&](const fs::path& target) {
             writeTemporary(target.parent_path() / "t.tmp", after, false);
             Descriptor other(::open((target.parent_path() / "other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
             ::fdatasync(other.get());
             renameReplacing(target.parent_path() / "t.tmp", target);
         },
         {before, after, ""},
         true},
        {"rewritten in place",
         [&](const fs::path& target) { writeTemporary(target, after, true); },
         {before, "", std::string(4096, 'n'), std::string(8192, 'n'), after},
         false},
        {"small file rewritten in place",
         [&](const fs::path& target) { writeTemporary(target, small, true); },
         {before, "", small.substr(0, small.size() / 2), small},
         false},
        {"removed, its folder never synced",
         [&](const fs::path& target) { ASSERT_EQ(::unlink(target.c_str()), 0); },
         {before, missing},
         false},
        {"removed durably", [&](const fs::path& target) { removeFileDurably(target); }, {before, missing}, false},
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
            seen.insert(fs::exists(state / "f") ? test::readNative(state / "f") : std::string(missing));
        });
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(seen, c.contents) << storage.describeSteps();
        EXPECT_EQ(!result.lostAfterReturn.empty(), c.lostAfterReturn) << storage.describeSteps();
    }
}

TEST(PowerLossStorage, AFileRemovedDurablyAfterItsCopyIsSyncedIsNeverLostButOneRemovedFirstIs)
{
    const std::string photo(9'000, 'p');
    for (const bool syncCopy : {true, false}) {
        SCOPED_TRACE(syncCopy ? "copy synced" : "copy not synced");
        test::TempDir dir;
        const fs::path source = dir.write("card/p.jpg", photo);
        fs::create_directories(dir.path() / "lib");
        test::PowerLossStorage storage(dir.path());
        storage.start();
        copyFileContent(source, dir.path() / "lib/p.jpg", syncCopy);
        syncDirectory(dir.path() / "lib");
        removeFileDurably(source);
        storage.stop();
        test::TempDir scratch;
        bool lost = false;
        storage.forEachState(scratch.path() / "s", [&](const fs::path& state, const std::string&) {
            const bool atSource = fs::exists(state / "card/p.jpg") && test::readNative(state / "card/p.jpg") == photo;
            const bool atTarget = fs::exists(state / "lib/p.jpg") && test::readNative(state / "lib/p.jpg") == photo;
            lost = lost || !(atSource || atTarget);
        });
        EXPECT_EQ(lost, !syncCopy) << storage.describeSteps();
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
