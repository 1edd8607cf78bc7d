// The global cache behind a library's metadata access: a file outside the
// library gets its cache entry and its sidecar found on disk.
#include "library/metadata/GlobalCacheMetadataFiles.h"

#include <gtest/gtest.h>

#include "cache/globalcache/GlobalCache.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

TEST(GlobalCacheMetadataFilesTest, SidecarsOfFilesOutsideTheLibrary)
{
    test::TempDir dir;
    const auto photo = dir.write("photos/b.JPG", "not really a JPEG");
    test::runOnVirtualTime([&] {
        GlobalCache cache(dir.path() / "global", 1);
        GlobalCacheMetadataFiles files(cache);
        EXPECT_FALSE(files.getXMPSidecar(urlNode(photo), true));
        EXPECT_FALSE(cache.getNode(urlNode(photo), false).isEmpty()) << "the file got its cache entry";
        const auto sidecar = dir.write("photos/b.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
        EXPECT_EQ(files.getXMPSidecar(urlNode(photo), true), urlNode(sidecar));
        files.checkForModifications(urlNode(photo), false);
        cache.dispose();
    });
}

} // namespace
} // namespace quillo
