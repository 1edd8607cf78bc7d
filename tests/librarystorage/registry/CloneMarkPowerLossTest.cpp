// Power loss at every moment of a clone's mark: from the mark's writing to
// its removal once the clone is complete, every state holds the mark or the
// whole clone; while an unfinished clone is removed, every state holds the
// mark or nothing of the clone. The folder's own entries are never lost.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/storage/NativeFiles.h"
#include "librarystorage/registry/UnfinishedClone.h"
#include "tests/librarystorage/registry/FolderContent.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

namespace fs = std::filesystem;

// The clone's writes, in its order and durable as a finished clone's are:
// the catalog files, then the files and the revisions.
void writeClone(const fs::path& folder, std::unique_ptr<Library> library)
{
    createFoldersDurably(folder / "2020/07-01 Trip");
    createFoldersDurably(folder / "2020/Individual Photos");
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(folder));
        storage.assignLibrary(std::move(library));
        storage.dispose(false);
        shutdownDriveWatcher();
    });
    writeFileReplacing(folder / "2020/07-01 Trip/img1.jpg", std::string(5000, 'p'));
    createFoldersDurably(folder / ".revs");
    writeFileReplacing(folder / ".revs/HEAD", "head");
}

// The names of a content, for messages.
std::string namesOf(const std::map<std::string, std::string>& content)
{
    std::string text;
    for (const auto& [name, bytes] : content)
        text += " [" + name + "]";
    return text;
}

CloneMark markOf(Library& library)
{
    return {library.getNodeID(library.rootNode().runtimeID()), NodeID::generate(), NodeID::generate()};
}

bool holdsAnyOf(const std::map<std::string, std::string>& state, const std::map<std::string, std::string>& clone)
{
    for (const auto& [name, content] : clone)
        if (state.count(name))
            return true;
    return false;
}

struct Start {
    const char* name;
    const char* key;
    std::map<std::string, std::string> before;    // the folder's files before the clone; none: no folder
    std::map<std::string, std::string> meanwhile; // another program's, put among the clone's before its removal
};

const Start starts[] = {
    {"into a new folder", "new", {}, {}},
    {"into a folder holding files",
     "existing",
     {{"notes.txt", "mine"}, {"line\nfeed.jpg", "mine too"}},
     {{"2020/theirs.jpg", "theirs"}}},
};

void writeBefore(const fs::path& folder, const Start& start)
{
    for (const auto& [name, content] : start.before) {
        createFoldersDurably(folder);
        writeFileReplacing(folder / name, content);
    }
}

// The entries that were there before are in the state as they were.
void expectBefore(const std::map<std::string, std::string>& state, const Start& start)
{
    for (const auto& [name, content] : start.before) {
        auto found = state.find(name);
        EXPECT_TRUE(found != state.end() && found->second == content) << name << " was lost";
    }
}

TEST(CloneMarkPowerLoss, FromTheMarkToTheFinishedCloneEveryStateHasTheMarkOrTheWholeClone)
{
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        test::TempDir temp;
        const fs::path libraries = temp.path() / "libraries";
        fs::create_directories(libraries);
        const fs::path folder = libraries / "Trip";
        writeBefore(folder, start);
        auto library = test::sampleLibrary(temp.path() / "scratch");
        const CloneMark mark = markOf(*library);
        test::PowerLossStorage recording(libraries);
        recording.start();
        markCloneStarted(folder, mark);
        writeClone(folder, std::move(library));
        markCloneFinished(folder);
        recording.stop();
        const auto finished = test::folderContent(folder);

        test::TempDir scratch;
        auto result = recording.forEachState(scratch.path() / "s", [&](const fs::path& state, const std::string& what) {
            SCOPED_TRACE(what);
            const fs::path cloned = state / "Trip";
            const auto content = test::folderContent(cloned);
            expectBefore(content, start);
            if (content.count(std::string(cloneMarkName))) {
                // The next start removes it: what the folder held before stays.
                removeUnfinishedClone(cloned);
                if (start.before.empty()) {
                    EXPECT_FALSE(fs::exists(cloned)) << "the folder the clone made is left";
                }
                EXPECT_TRUE(test::folderContent(cloned) == start.before) << "left:" << namesOf(test::folderContent(cloned));
            } else if (content.count(test::libraryFileName)) {
                EXPECT_TRUE(content == finished) << "a clone without its mark is not whole:" << namesOf(content);
            } else {
                // Before the mark: at most the temporary of its write, which a clone
                // into the folder again takes away with all it made.
                for (const auto& [name, text] : content)
                    EXPECT_TRUE(start.before.count(name) || name == "." + std::string(cloneMarkName) + ".tmp")
                        << name << " is there without the mark";
                markCloneStarted(cloned, mark);
                removeUnfinishedClone(cloned);
                EXPECT_TRUE(test::folderContent(cloned) == start.before) << "left:" << namesOf(test::folderContent(cloned));
            }
        });
        test::reportPowerLossStates(std::string("clone mark, ") + start.name, std::string("clone_") + start.key,
                                    result, recording);
    }
}

TEST(CloneMarkPowerLoss, RemovingAnUnfinishedCloneLeavesTheMarkOrNothingOfTheClone)
{
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        test::TempDir temp;
        const fs::path libraries = temp.path() / "libraries";
        fs::create_directories(libraries);
        const fs::path folder = libraries / "Trip";
        writeBefore(folder, start);
        auto library = test::sampleLibrary(temp.path() / "scratch");
        markCloneStarted(folder, markOf(*library));
        writeClone(folder, std::move(library));
        auto kept = start.before;
        for (const auto& [name, content] : start.meanwhile) {
            createFoldersDurably((folder / name).parent_path());
            writeFileReplacing(folder / name, content);
            kept[name] = content;
            kept[fs::path(name).parent_path().string() + "/"] = {};
        }
        auto clone = test::folderContent(folder);
        for (const auto& [name, content] : kept)
            clone.erase(name);
        test::PowerLossStorage recording(libraries);
        recording.start();
        removeUnfinishedClone(folder);
        recording.stop();
        EXPECT_TRUE(test::folderContent(folder) == kept) << "left:" << namesOf(test::folderContent(folder));

        test::TempDir scratch;
        auto result = recording.forEachState(scratch.path() / "s", [&](const fs::path& state, const std::string& what) {
            SCOPED_TRACE(what);
            const auto content = test::folderContent(state / "Trip");
            for (const auto& [name, bytes] : kept) {
                auto found = content.find(name);
                EXPECT_TRUE(found != content.end() && found->second == bytes) << name << " was lost";
            }
            if (!content.count(std::string(cloneMarkName))) {
                EXPECT_FALSE(holdsAnyOf(content, clone)) << "a part of the clone is left without its mark:"
                                                          << namesOf(content);
            }
        });
        test::reportPowerLossStates(std::string("clone removal, ") + start.name,
                                    std::string("clone_removal_") + start.key, result, recording);
    }
}

} // namespace
} // namespace quillo::registry
