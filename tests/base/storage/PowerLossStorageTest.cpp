// The power-loss states of small writers, right and wrong: only a writer
// that syncs before renaming keeps the file old or new in every state.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/storage/NativeFiles.h"
#include "support/PowerLossStorage.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// With sync false the bytes are written but nothing forces them to disk, which is what the wrong
// writers below rely on. O_TRUNC also lets it rewrite an existing target in place, and that makes
// an empty target one of the possible states.
void writeTemporary(const fs::path& temporary, const std::string& bytes, bool sync)
{
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    writeAll(fd.get(), bytes);
    if (sync)
        syncDescriptor(fd.get());
    fd.close();
}

// Stands for an absent file in the sets of contents, so that it differs from an empty file, which
// reads as "".
constexpr const char* missing = "(missing)";

TEST(PowerLossStorage, FindsTheStatesEachWriterCanLeave)
{
    // The sizes decide the expected partial states: 12,000 bytes span two whole blocks of 4096 and
    // a rest, so an in-place rewrite can leave 0, 4096, 8192 or 12,000 new bytes. The 12 bytes of
    // the small record can be cut at half, leaving "a new ".
    const std::string before(10'000, 'o');
    const std::string after(12'000, 'n');
    const std::string small = "a new record";
    struct Case {
        const char* name;
        std::function<void(const fs::path& target)> write;
        std::set<std::string> contents; // of the target over all states
        // Losing a removal does not count here: the case that unlinks without syncing the folder
        // expects false although both contents are possible.
        bool lostAfterReturn;           // a state after the return is not what the disk held
    };
    const Case cases[] = {
        {"replaced durably", [&](const fs::path& target) { writeFileReplacing(target, after); }, {before, after}, false},
        {"renamed without a sync",
         [&](const fs::path& target) {
             // The new name can reach the disk before the data does, which adds the empty content
             // to the old and the new one.
             writeTemporary(target.parent_path() / "t.tmp", after, false);
             renameReplacing(target.parent_path() / "t.tmp", target);
         },
         {before, after, ""},
         true},
        {"renamed, its folder never synced",
         [&](const fs::path& target) {
             writeTemporary(target.parent_path() / "t.tmp", after, true);
             // The plain rename leaves the folder unsynced. The data was synced, so the content is
             // old or new and never empty, but the old one may come back after the writer has
             // returned.
             ASSERT_EQ(::rename((target.parent_path() / "t.tmp").c_str(), target.c_str()), 0);
         },
         {before, after},
         true},
        {"synced without the sync call (fdatasync of another file)",
         [&](const fs::path& target) {
             writeTemporary(target.parent_path() / "t.tmp", after, false);
             // A sync of an unrelated file must not count for the temporary, so this case expects
             // the same contents as the one without a sync.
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
        // The old content is written before start(), so it belongs to the state the recorded steps
        // begin from.
        const fs::path target = dir.write("f", before);
        test::PowerLossStorage storage(dir.path());
        storage.start();
        c.write(target);
        storage.stop();
        // The states are built in a second folder, outside the one that was recorded.
        test::TempDir scratch;
        // Different steps can lead to the same content, and the set folds them. Comparing whole
        // sets fails both on a state that should not occur and on an expected one that is never
        // produced.
        std::set<std::string> seen;
        auto result = storage.forEachState(scratch.path() / "s", [&](const fs::path& state, const std::string&) {
            seen.insert(fs::exists(state / "f") ? test::readNative(state / "f") : std::string(missing));
        });
        // Without a complete run the set could lack states simply because the enumeration stopped
        // early.
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(seen, c.contents) << storage.describeSteps();
        EXPECT_EQ(!result.lostAfterReturn.empty(), c.lostAfterReturn) << storage.describeSteps();
    }
}

TEST(PowerLossStorage, AFileRemovedDurablyAfterItsCopyIsSyncedIsNeverLostButOneRemovedFirstIs)
{
    const std::string photo(9'000, 'p');
    // Both runs sync the target folder and remove the source durably; only the sync of the copy's
    // content differs, so a loss can be put down to that one step.
    for (const bool syncCopy : {true, false}) {
        SCOPED_TRACE(syncCopy ? "copy synced" : "copy not synced");
        test::TempDir dir;
        const fs::path source = dir.write("card/p.jpg", photo);
        fs::create_directories(dir.path() / "lib");
        test::PowerLossStorage storage(dir.path());
        storage.start();
        // The order matters: content, then the name in "lib", and the source goes last, so that
        // one full copy exists at each moment.
        copyFileContent(source, dir.path() / "lib/p.jpg", syncCopy);
        syncDirectory(dir.path() / "lib");
        removeFileDurably(source);
        storage.stop();
        test::TempDir scratch;
        bool lost = false;
        storage.forEachState(scratch.path() / "s", [&](const fs::path& state, const std::string&) {
            // The content is compared as well as the name, because an empty or partial copy under
            // the right name is still a lost photo.
            const bool atSource = fs::exists(state / "card/p.jpg") && test::readNative(state / "card/p.jpg") == photo;
            const bool atTarget = fs::exists(state / "lib/p.jpg") && test::readNative(state / "lib/p.jpg") == photo;
            // One bad state is enough, so the flag stays set once it is true.
            lost = lost || !(atSource || atTarget);
        });
        EXPECT_EQ(lost, !syncCopy) << storage.describeSteps();
    }
}

// A state as one line: "a/ a/f=new b=old", names sorted, folders with "/".
std::string layoutOf(const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().lexically_relative(root).string();
        // The content is part of the entry: an empty file shows as "f=" and a missing one does not
        // show at all. An empty root gives an empty line.
        names.insert(entry.is_directory() ? name + "/" : name + "=" + test::readNative(entry.path()));
    }
    std::string line;
    for (const auto& name : names)
        line += (line.empty() ? "" : " ") + name;
    return line;
}

TEST(PowerLossStorage, FollowsFoldersMadeRemovedAndRenamed)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& root)> before;
        std::function<void(const fs::path& root)> operation;
        std::set<std::string> layouts; // over all states
        bool lostAfterReturn;
    };
    // ASSERT_EQ needs a function returning void and leaves just this lambda on failure; the
    // operation that called it goes on.
    const auto mkdir = [](const fs::path& folder) { ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0); };
    const auto nothing = [](const fs::path&) {};
    const Case cases[] = {
        {"a folder made, never synced in its parent",
         nothing,
         [&](const fs::path& root) {
             mkdir(root / "a");
             // The file itself is replaced durably, passing through ".f.tmp", yet it can vanish
             // together with "a", whose name was never synced in the root.
             writeFileReplacing(root / "a/f", "new");
         },
         {"", "a/", "a/ a/.f.tmp=", "a/ a/.f.tmp=new", "a/ a/f=new"},
         true},
        {"a folder made durably", nothing,
         [&](const fs::path& root) {
             // Both new folders are made durable before the file is written, so the states with
             // fewer folders belong to the time before the return and nothing is lost afterwards.
             createFoldersDurably(root / "a/b");
             writeFileReplacing(root / "a/b/f", "new");
         },
         {"", "a/", "a/ a/b/", "a/ a/b/ a/b/.f.tmp=", "a/ a/b/ a/b/.f.tmp=new", "a/ a/b/ a/b/f=new"},
         false},
        {"a folder removed, its parent never synced",
         [](const fs::path& root) { fs::create_directories(root / "a"); },
         [&](const fs::path& root) { ASSERT_EQ(::rmdir((root / "a").c_str()), 0); },
         {"a/", ""},
         false},
        {"a folder emptied and removed with remove_all",
         [](const fs::path& root) {
             fs::create_directories(root / "a/b");
             std::ofstream(root / "a/b/f") << "old";
         },
         [&](const fs::path& root) {
             // remove_all deletes from the inside out, which gives the layouts without "f", then
             // without "b", then without "a". The sync of the root settles the last of these.
             fs::remove_all(root / "a");
             syncDirectory(root);
         },
         {"a/ a/b/ a/b/f=old", "a/ a/b/", "a/", ""},
         false},
        {"a folder renamed, then a file put into it under its new name",
         [](const fs::path& root) {
             fs::create_directories(root / "a");
             std::ofstream(root / "a/f") << "old";
         },
         [&](const fs::path& root) {
             // The rename is not synced, so each of the four stages of writing "g" can appear
             // under "a" or under "b", which makes the eight layouts below.
             ASSERT_EQ(::rename((root / "a").c_str(), (root / "b").c_str()), 0);
             writeFileReplacing(root / "b/g", "new");
         },
         // The new file survives in the folder under whichever name it has.
         {"a/ a/f=old", "a/ a/.g.tmp= a/f=old", "a/ a/.g.tmp=new a/f=old", "a/ a/f=old a/g=new", "b/ b/f=old",
          "b/ b/.g.tmp= b/f=old", "b/ b/.g.tmp=new b/f=old", "b/ b/f=old b/g=new"},
         true},
        {"a folder renamed durably", [](const fs::path& root) { fs::create_directories(root / "a/c"); },
         [&](const fs::path& root) { renameReplacing(root / "a", root / "b"); },
         {"a/ a/c/", "b/ b/c/"},
         false},
        {"a file made and written, never synced",
         nothing,
         [&](const fs::path& root) { writeTemporary(root / "t", "new", false); },
         {"", "t="},
         true},
        {"a temporary made exclusively, then replaced onto the target",
         nothing,
         [&](const fs::path& root) {
             ASSERT_TRUE(createFileExclusive(root / ".f.tmp"));
             // Handing over the file made above must give the same stages as a temporary the
             // writer makes itself: empty, filled, then renamed to "f".
             writeFileReplacing(root / "f", "new", {.temporary = root / ".f.tmp"});
         },
         {"", ".f.tmp=", ".f.tmp=new", "f=new"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path root = dir.path() / "root";
        fs::create_directories(root);
        // The setup runs before recording starts, so what it makes counts as already on the disk.
        c.before(root);
        test::PowerLossStorage storage(root);
        storage.start();
        c.operation(root);
        storage.stop();
        test::TempDir scratch;
        std::set<std::string> layouts;
        auto result = storage.forEachState(scratch.path() / "s", [&](const fs::path& state, const std::string&) {
            layouts.insert(layoutOf(state));
        });
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(layouts, c.layouts) << storage.describeSteps();
        EXPECT_EQ(!result.lostAfterReturn.empty(), c.lostAfterReturn) << storage.describeSteps();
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
    // The last argument caps the number of states at 1. Replacing a file has more states than
    // that, so the run must report itself as incomplete and call the check exactly once.
    auto result = storage.forEachState(scratch.path() / "s", [&](const fs::path&, const std::string&) { ++checked; }, 1);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.states, 1u);
    EXPECT_EQ(checked, 1u);
}

} // namespace
} // namespace quillo
