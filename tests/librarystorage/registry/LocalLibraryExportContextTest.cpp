// The export context of a loaded library answers weak checksums from its
// file nodes; a URL of any other node of the library has none.
#include "librarystorage/registry/LocalLibraryExportContext.h"

#include <gtest/gtest.h>

#include "cache/imagecache/ImageCache.h"
#include "filesystem/url/URLNode.h"
#include "library/relations/CachedFileRelationSources.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

TEST(LocalLibraryExportContextTest, OnlyFileNodesOfTheLibraryHaveAWeakChecksum)
{
    test::TempDir temp;
    const std::filesystem::path folder = temp.path() / "lib";
    test::runInLoopWithDrives([&] {
        test::SampleNodes nodes;
        BramoLibraryStorageFolder storage(urlNode(folder));
        storage.assignLibrary(test::sampleLibrary(folder, &nodes));
        Library& library = storage.library();
        Node<FileNodeData> file;
        nodes.event.files().get().forEach([&](Node<FileNodeData> f) { file = f; });
        FixedBytes<16> weak{};
        weak.fill(5);
        file.weakChecksum(weak);
        ImageCache cache(temp.path() / "cache", {}, 1);
        CachedFileRelationSources sources(library, storage.duplicateDetector(), cache);
        LocalLibraryExportContext context(storage, sources, nullptr);
        struct Case {
            const char* name;
            URLNode url;
            FixedBytes<16> expected;
        };
        const Case cases[] = {
            {"a file", file.tryGetURL(), weak},
            {"an event folder", nodes.event.tryGetURL(), {}},
            {"a shoe-box folder", nodes.folder.tryGetURL(), {}},
            {"the library folder", urlNode(folder), {}},
        };
        for (const Case& c : cases) {
            ASSERT_FALSE(c.url.isNull()) << c.name;
            EXPECT_EQ(context.getWeakChecksum(c.url), c.expected) << c.name;
        }
        cache.shutdown();
        storage.dispose(true);
    });
}

} // namespace
} // namespace quillo::registry
