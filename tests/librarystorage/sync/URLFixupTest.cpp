/*
 * Checks that after a merge no file's path leads through the folder of a container other than its
 * own. Each test builds a small library in a temporary folder, adds events and files by path, runs
 * fixupURLsAfterMerge on the root node and compares the paths the files then have. A colliding
 * segment gets a numbered name such as "Trip%20(1)". The fixup runs either on the whole library or
 * with a list of record ids that narrows it.
 */
#include "librarystorage/sync/URLFixup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/NodeLocation.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::sync {
namespace {

// A library whose root lies in a temporary folder; events and files are added by path.
struct FixupLibrary {
    // Declared before the library so that it is destroyed after it: the folder outlives the nodes
    // that point into it.
    test::TempDir temp;
    Library library;

    FixupLibrary()
    {
        library.initializeRootNode(RootNodeData{});
        library.rootNode().loadURL(urlNode(temp.path()));
    }

    // Attaches the event directly to the root, whatever its folder. "2020/Trip" is thus a sibling
    // of "2020" in the library while its folder lies inside the other's, which is what makes
    // collisions possible.
    Node<EventNodeData> addEvent(const char* folder)
    {
        EventNodeData data;
        data.localPath = NodePath(Text(folder));
        const auto event = library.create(std::move(data));
        library.rootNode().events().add(event);
        return event;
    }

    // The path is stored as given: a relative one counts from the event's folder, and an absolute
    // one stands by itself.
    Node<FileNodeData> addFile(Node<EventNodeData> event, const std::string& path)
    {
        FileNodeData data;
        data.path = NodePath(Text(path));
        const auto file = library.create(std::move(data));
        event.files().add(file);
        return file;
    }
};

TEST(URLFixupTest, AFilePathThroughAnotherContainersFolderGetsThatSegmentRenamed)
{
    struct Case {
        const char* name;
        std::vector<const char*> otherEvents; // folders besides the file's event "2020"
        const char* filePath;
        bool inTrash;
        const char* expected;
    };
    // The file belongs to "2020", so "Trip/a.jpg" means 2020/Trip/a.jpg, inside the other event's
    // folder. In "uppermost collision" renaming Trip alone is enough, since Trip (1)/Day is no
    // longer the folder of 2020/Trip/Day. With "2021/Trip" the folders do not meet and the path
    // stays.
    for (const Case& c : {
             Case{"collision", {"2020/Trip"}, "Trip/a.jpg", false, "Trip%20(1)/a.jpg"},
             Case{"first free name", {"2020/Trip", "2020/Trip%20(1)"}, "Trip/a.jpg", false, "Trip%20(2)/a.jpg"},
             Case{"uppermost collision", {"2020/Trip", "2020/Trip/Day"}, "Trip/Day/a.jpg", false,
                 "Trip%20(1)/Day/a.jpg"},
             Case{"the file itself", {"2020/Trip"}, "Trip", false, "Trip%20(1)"},
             Case{"in the trash", {"2020/Trip"}, "Trip/a.jpg", true, "Trip/a.jpg"},
             Case{"no collision", {"2021/Trip"}, "Trip/a.jpg", false, "Trip/a.jpg"},
         }) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            FixupLibrary made;
            const auto own = made.addEvent("2020");
            for (const char* folder : c.otherEvents)
                made.addEvent(folder);
            const auto file = made.addFile(own, c.filePath);
            if (c.inTrash)
                file.flags().inTrash(true);

            fixupURLsAfterMerge(made.library.rootNode());
            EXPECT_EQ(file.path().view(), c.expected);
        });
    }
}

// A file with an absolute path is walked in full, even when no container
// lies below its own container's folder.
TEST(URLFixupTest, AnAbsolutePathThroughAnotherContainersFolderIsRenamedToo)
{
    test::runInLoopWithDrives([&] {
        FixupLibrary made;
        const auto own = made.addEvent("2021");
        made.addEvent("2020/Trip");
        const auto file
            = made.addFile(own, urlToAbsoluteNodePath(urlNode(made.temp.path() / "2020" / "Trip" / "a.jpg")));

        fixupURLsAfterMerge(made.library.rootNode());
        // Compared as a resolved URL: the path does not start from the event's folder "2021", so
        // only the full location shows the renamed segment.
        EXPECT_EQ(getURLNode(file), urlNode(made.temp.path() / "2020" / "Trip (1)" / "a.jpg"));
    });
}

// Told which records a merge wrote, the fixup renames the paths of those
// files and of the files of those containers, and visits no other file.
TEST(URLFixupTest, AMergeThatWroteSomeRecordsFixesTheirFilesAlone)
{
    test::runInLoopWithDrives([&] {
        FixupLibrary made;
        const auto written = made.addEvent("2020");
        const auto other = made.addEvent("2021");
        const auto untouched = made.addEvent("2022");
        // Gives each of the three events a foreign Trip folder, so all four files below collide. A
        // file that keeps its path was therefore passed over, not free of collisions.
        for (const char* folder : {"2020/Trip", "2021/Trip", "2022/Trip"})
            made.addEvent(folder);
        const auto inWrittenEvent = made.addFile(written, "Trip/a.jpg");
        const auto writtenFile = made.addFile(other, "Trip/b.jpg");
        const auto left = made.addFile(other, "Trip/c.jpg");
        const auto leftElsewhere = made.addFile(untouched, "Trip/d.jpg");
        const auto id = [&](auto node) { return made.library.getNodeID(node.runtimeID()); };

        // Names one container and one file. inWrittenEvent is reached through its container; left
        // shares its container with writtenFile, but that container is not listed.
        fixupURLsAfterMerge(made.library.rootNode(), {id(written), id(writtenFile)});
        EXPECT_EQ(inWrittenEvent.path().view(), "Trip%20(1)/a.jpg");
        EXPECT_EQ(writtenFile.path().view(), "Trip%20(1)/b.jpg");
        EXPECT_EQ(left.path().view(), "Trip/c.jpg");
        EXPECT_EQ(leftElsewhere.path().view(), "Trip/d.jpg");
    });
}

} // namespace
} // namespace quillo::sync
