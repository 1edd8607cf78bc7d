/*
 * Checks the block list on its own and then through the image cache. An entry names a file by file
 * name, size and modification time; a photo that matches one is reported as inaccessible and is
 * neither decoded nor given a thumbnail. The fixture writes real JPEGs and takes the entries from
 * what the disk says about them. The list is static state shared by the tests, so it is emptied
 * after each of them.
 */
#include "cache/imagecache/BlockList.h"

#include <gtest/gtest.h>

#include "base/storage/NativeFiles.h"
#include "cache/imagecache/ImageCache.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::block_list_test {
namespace {

class BlockListTest : public testing::Test {
protected:
    void TearDown() override { BlockList::clear(); }

    std::filesystem::path writeJPEG(const std::string& name)
    {
        auto bytes = encodeJPEG(48, 32, 3,
                                [](int, std::span<std::uint8_t> row) { std::fill(row.begin(), row.end(), 120); }, {});
        return m_dir.write(name, std::string(bytes.begin(), bytes.end()));
    }

    BlockedImage entryFor(const std::filesystem::path& file)
    {
        auto info = nativeFileInfo(file);
        return {file.filename().string(), info->size, info->timeModified};
    }

    TempDir m_dir;
};

TEST_F(BlockListTest, AFileIsBlockedOnlyWithItsListedSizeAndTime)
{
    auto listed = writeJPEG("listed.jpg");
    auto changed = writeJPEG("changed.jpg");
    auto other = writeJPEG("other.jpg");
    BlockList::add(entryFor(listed));
    BlockedImage stale = entryFor(changed);
    // One byte more than the real size: the name still matches, but the entry must not apply to
    // this file.
    stale.size += 1;
    BlockList::add(stale);
    // No file of this name is written, so there is nothing on disk to compare the entry with and
    // the answer must be false.
    BlockList::add({"gone.jpg", 10, {}});

    LogCapture log;
    struct Case {
        std::filesystem::path file;
        bool blocked;
    };
    const Case cases[] = {
        {listed, true},
        {changed, false},
        {other, false},
        {m_dir.path() / "gone.jpg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlockList::contains(urlNode(c.file).url()), c.blocked) << c.file;
    EXPECT_TRUE(log.contains("because it is on the block list"));
    EXPECT_TRUE(log.contains("size/modification time does not match block list"));
}

TEST_F(BlockListTest, ABlockedFileIsNeitherDecodedNorMarked)
{
    auto photo = writeJPEG("blocked.jpg");
    BlockList::add(entryFor(photo));
    runInLoop([&] {
        LogCapture log;
        ImageCache cache(m_dir.path() / "cache", {}, 1);
        auto url = urlNode(photo);
        ImageData data = cache.load(ULID::generate(), url, {48, 32});
        EXPECT_FALSE(data.image);
        EXPECT_TRUE(hasFlag(data.meta.flags, MetadataFlags::inaccessible));
        // The size is still filled in, although the file was not decoded.
        EXPECT_EQ(data.meta.fileSize, std::filesystem::file_size(photo));
        EXPECT_TRUE(log.contains("Image is on the block list"));
        EXPECT_EQ(cache.fileDecodes(), 0u);
        EXPECT_TRUE(cache.thumbnailStore(0)->getAllIDs().empty());
        EXPECT_TRUE(cache.thumbnailStore(1)->getAllIDs().empty());

        // The same cache and URL must load once the list is empty, so the refusal may leave no
        // lasting mark on the file.
        BlockList::clear();
        ULID id = ULID::generate();
        data = cache.load(id, url, {48, 32});
        EXPECT_TRUE(data.image);
        EXPECT_FALSE(hasFlag(data.meta.flags, MetadataFlags::inaccessible));
        cache.shutdown();
    });
}

} // namespace
} // namespace quillo::test::block_list_test
