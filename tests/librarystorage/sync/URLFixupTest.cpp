#include "librarystorage/sync/URLFixup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "librarybase/store/Library.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::sync {
namespace {

TEST(URLFixupTest, AFilePathThroughAnotherContainersFolderGetsThatSegmentRenamed)
{
    struct Case {
        const char* name;
        std::vector<const char*> otherEvents; // folders besides the file's event "2020"
        const char* filePath;
        bool inTrash;
        const char* expected;
    };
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
            test::TempDir temp;
            Library library;
            library.initializeRootNode(RootNodeData{});
            const auto root = library.rootNode();
            root.loadURL(urlNode(temp.path()));
            const auto addEvent = [&](const char* folder) {
                EventNodeData data;
                data.localPath = NodePath(Text(folder));
                const auto event = library.create(std::move(data));
                root.events().add(event);
                return event;
            };
            const auto own = addEvent("2020");
            for (const char* folder : c.otherEvents)
                addEvent(folder);
            FileNodeData data;
            data.path = NodePath(Text(c.filePath));
            const auto file = library.create(std::move(data));
            own.files().add(file);
            if (c.inTrash)
                file.flags().inTrash(true);

            fixupURLsAfterMerge(root);
            EXPECT_EQ(file.path().view(), c.expected);
        });
    }
}

} // namespace
} // namespace quillo::sync
