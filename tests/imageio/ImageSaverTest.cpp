/*
 * Checks the failing side of saveImage and the replacement of files on disk. A save that finds no
 * adapter must leave the output stream empty. replaceFileWith gets writers that fail, throw and
 * succeed in turn on one target, so each step relies on the content the step before left behind.
 */
#include <gtest/gtest.h>

#include "imageio/ImageSaver.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

CountedRef<const ImageBuffer> smallImage()
{
    return CountedRef<const ImageBuffer>(CountedRef<ImageBuffer>::create(8, 8, PixelFormat::rgb24u, RGBColor{0, 0, 0, 1}));
}

TEST(ImageSaver, ExtensionsNoAdapterWrites)
{
    struct Case {
        std::string_view extension;
        const char* line;
    };
    const Case cases[] = {
        {"xyz", "Found no handler to save xyz image"},
        {"", "Found no handler to save  image"},
        {"..jpg", "Found no handler to save .jpg image"},
        {".xyz", "Attempt to save image (xyz)"},
    };
    for (const Case& c : cases) {
        MemoryOutputStream stream;
        test::LogCapture log;
        EXPECT_FALSE(saveImage(smallImage(), stream, c.extension, {}, {})) << c.extension;
        EXPECT_TRUE(log.contains(c.line)) << c.extension;
        EXPECT_EQ(stream.size(), 0u);
    }
}

TEST(ImageSaver, FilesAreReplacedInOneStep)
{
    test::TempDir dir;
    const auto target = dir.write("picture.jpg", "old content");
    const auto readTarget = [&] { return test::readNative(target); };

    // A failed writer leaves the old file and no temporary sibling.
    EXPECT_FALSE(replaceFileWith(target, [](ImageOutputStream& out) {
        // The writer puts out two bytes before it gives up, so a target written in place would
        // show them.
        const std::uint8_t half[] = {'n', 'e'};
        out.write(half);
        return false;
    }));
    EXPECT_EQ(readTarget(), "old content");
    EXPECT_EQ(test::listFiles(dir.path()), std::vector<std::string>{"picture.jpg"});

    // An exception from the writer passes through to the caller, and the cleanup has to happen on
    // that way as well.
    EXPECT_THROW(replaceFileWith(target,
                                 [](ImageOutputStream&) -> bool { throw std::runtime_error("encoder failed"); }),
                 std::runtime_error);
    EXPECT_EQ(readTarget(), "old content");
    EXPECT_EQ(test::listFiles(dir.path()), std::vector<std::string>{"picture.jpg"});

    EXPECT_TRUE(replaceFileWith(target, [](ImageOutputStream& out) {
        const std::string text = "new content";
        out.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return true;
    }));
    EXPECT_EQ(readTarget(), "new content");
    // The listing after a success shows that the temporary file became the target and no second
    // file stayed.
    EXPECT_EQ(test::listFiles(dir.path()), std::vector<std::string>{"picture.jpg"});

    // A format no adapter writes: the save fails and the file stays.
    EXPECT_FALSE(saveImageFile(smallImage(), target, "xyz", {}, {}));
    EXPECT_EQ(readTarget(), "new content");
    EXPECT_EQ(test::listFiles(dir.path()), std::vector<std::string>{"picture.jpg"});
}

} // namespace
} // namespace quillo
