// Plain names and paths behind the numbers deduplication added.
#include <gtest/gtest.h>

#include "librarystorage/storage/Deduplication.h"
#include "tests/librarystorage/storage/FileWorld.h"

namespace quillo {
namespace {

// Each stored path becomes a file of one event, which is then asked for its plain name, decoded,
// and its plain sub path, still URL-encoded. The flag decides whether a trailing number counts as
// added.
TEST(DeduplicationTest, PlainNamesAndPaths)
{
    struct Case {
        const char* path;
        bool flagged;
        const char* plainName;
        const char* plainSubPath;
    };
    // Only a last number after a space goes: "Photo(2).jpg" stays whole although flagged. "a%2541"
    // gives the name "a%41", where a second decoding would give "aA".
    const Case cases[] = {
        {"IMG_0001%20(3).JPG", true, "IMG_0001.JPG", "IMG_0001.JPG"},
        {"IMG_0002%20(3).JPG", false, "IMG_0002 (3).JPG", "IMG_0002%20(3).JPG"},
        {"Holiday%20(Rome)%20(2).jpg", true, "Holiday (Rome).jpg", "Holiday%20(Rome).jpg"},
        {"Photo(2).jpg", true, "Photo(2).jpg", "Photo(2).jpg"},
        {"Scan%20(1)", true, "Scan", "Scan"},
        {"sub/deeper/a%20(1).jpg", true, "a.jpg", "sub/deeper/a.jpg"},
        // A literal percent sign in the name is decoded once only.
        {"100%25%20(1).jpg", true, "100%.jpg", "100%25.jpg"},
        {"a%2541%20(1).jpg", true, "a%41.jpg", "a%2541.jpg"},
    };
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            FileNodeData data;
            data.path = NodePath(Text(c.path));
            data.flags.set(FileFlag::deduplicatedFilename, c.flagged);
            const auto file = world.storage->library().create(std::move(data));
            world.nodes.event.files().add(file);
            EXPECT_EQ(DeduplicationTraits::getPlainFilename(file), c.plainName);
            EXPECT_EQ(getPlainSubPath(file), c.plainSubPath);
            // With the library's base path the result starts with the folder of the owning event,
            // encoded as well.
            EXPECT_EQ(getPlainSubPath(file, world.storage->basePath()),
                std::string("2020/07-01%20Trip/") + c.plainSubPath);
        }
    });
}

} // namespace
} // namespace quillo
