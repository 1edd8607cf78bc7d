/*
 * Drives loadImage through its entry points: a URL, a virtual path and an already open buffered
 * stream. Pictures are made on the spot and written to a temporary directory or a memory storage,
 * and the loads run inside test::runInLoop. Besides the returned image and sizes, the tests read
 * the captured log, because the log shows which extension was tried and which format answered. The
 * last test also counts the bytes fetched, to hold the loader to reading just a prefix when only
 * metadata is asked for.
 */
#include <gtest/gtest.h>

#include "base/storage/FilesystemStorageHandler.h"
#include "imageio/ImageLoader.h"
#include "support/JPEGFixtures.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MemoryStorage.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

// The storage helpers take file contents as a string, so encoded bytes pass through here
// unchanged, zero bytes included.
std::string asText(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

ImageLoadSettings srgb()
{
    ImageLoadSettings settings;
    settings.colorFormat = ColorFormat::sRGB;
    return settings;
}

TEST(ImageLoader, ExtensionOfAFileName)
{
    // The extension is what follows the last dot, with its case kept. A dot in first place starts
    // no extension by itself, so \".hidden\" gives none while \".x.jpg\" gives \"jpg\".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"photo.JPG", "JPG"}, {"archive.tar.gz", "gz"}, {".hidden", ""}, {"IMG_0001", ""}, {"a.", ""}, {".x.jpg", "jpg"},
    };
    for (const auto& [name, extension] : cases)
        EXPECT_EQ(fileNameExtension(name), extension) << name;
}

TEST(ImageLoader, ByURLWithTheNamesExtension)
{
    test::runInLoop([] {
        test::TempDir dir;
        const std::string jpeg = asText(test::makeJPEG(40, 30));
        const URL photo = URL::fromNativePath(dir.write("photo.JPG", jpeg));
        test::LogCapture log;
        ImageLoadResult result = loadImage(photo, NullMetadataHandler::inst, srgb());
        ASSERT_TRUE(result.image);
        EXPECT_EQ(result.image->size(), Vector2i(40, 30));
        EXPECT_TRUE(log.contains("Image load result for JPG with TurboJPEGImageFormat: ok"));
        EXPECT_TRUE(log.contains("Load image by path done"));

        // The settings' extension wins, with its dot removed.
        const URL data = URL::fromNativePath(dir.write("picture.dat", jpeg));
        ImageLoadSettings settings = srgb();
        settings.formatExtension = ".png";
        log.clear();
        EXPECT_TRUE(loadImage(data, NullMetadataHandler::inst, settings).image);
        // The bytes are a JPEG although the settings say png. The extension shows up in the log
        // line, but the JPEG format still claims the stream by its content.
        EXPECT_TRUE(log.contains("Image load result for png with TurboJPEGImageFormat: ok"));

        // Metadata only: no pixels, the size is still known.
        test::RecordingHandler handler;
        result = loadImage(photo, handler, ImageLoadSettings::noImage());
        EXPECT_FALSE(result.image);
        EXPECT_EQ(result.uncroppedSize, Vector2i(40, 30));
        EXPECT_TRUE(handler.has(metadata_fields::imageWidth));
    });
}

TEST(ImageLoader, MissingFilesAndUnknownFormats)
{
    test::runInLoop([] {
        test::TempDir dir;
        test::LogCapture log;
        EXPECT_FALSE(loadImage(URL::fromNativePath(dir.path() / "missing.jpg"), NullMetadataHandler::inst, srgb()).image);
        // A missing file is an ordinary answer: the result has no image and nothing is logged at
        // error level.
        EXPECT_FALSE(log.contains("[error]"));

        // Without an extension in the name the loader goes on to try known ones, so this failure
        // ends with a different message from the one above.
        EXPECT_FALSE(loadImage(URL::fromNativePath(dir.path() / "missing"), NullMetadataHandler::inst, srgb()).image);
        EXPECT_TRUE(log.contains("loadImage: no file with a known image extension found"));

        const URL text = URL::fromNativePath(dir.write("notes.txt", "not an image at all"));
        log.clear();
        const ImageLoadResult result = loadImage(text, NullMetadataHandler::inst, srgb());
        EXPECT_FALSE(result.image);
        EXPECT_EQ(result.uncroppedSize, Vector2i(0, 0));
        EXPECT_TRUE(log.contains("No image load handler found that supports txt"));

        // A damaged JPEG ends the chain with formatError.
        std::string broken = asText(test::makeJPEG(40, 30)).substr(0, 40);
        const URL damaged = URL::fromNativePath(dir.write("damaged.jpg", broken));
        log.clear();
        EXPECT_FALSE(loadImage(damaged, NullMetadataHandler::inst, srgb()).image);
        EXPECT_TRUE(log.contains("Image load result for jpg with TurboJPEGImageFormat: formatError"));
    });
}

TEST(ImageLoader, ProbesExtensionsInOrder)
{
    test::runInLoop([] {
        test::TempDir dir;
        dir.write("IMG_0001", "the file without extension is never read");
        // Both candidates hold JPEG data and differ in width, so the size of the loaded image
        // tells which was taken: 20 for png, 30 for webp.
        dir.write("IMG_0001.png", asText(test::makeJPEG(20, 10)));
        dir.write("IMG_0001.webp", asText(test::makeJPEG(30, 10)));
        test::LogCapture log;
        const ImageLoadResult result =
            loadImage(URL::fromNativePath(dir.path() / "IMG_0001"), NullMetadataHandler::inst, srgb());
        ASSERT_TRUE(result.image);
        EXPECT_EQ(result.image->size(), Vector2i(20, 10));
        EXPECT_TRUE(log.contains("Loading with added extension:"));
        EXPECT_TRUE(log.contains("IMG_0001.png"));
        // The probe has to stop at the first hit; a mention of the later candidate would mean it
        // went on.
        EXPECT_FALSE(log.contains("IMG_0001.webp"));
    });
}

TEST(ImageLoader, VirtualPathsAreUnknownWithoutMounts)
{
    test::runInLoop([] {
        EXPECT_FALSE(loadImage(VirtualPath("/nowhere/x.jpg"), NullMetadataHandler::inst, srgb()).image);
    });
}

TEST(ImageLoader, ReadFailuresAnswerWithoutImage)
{
    test::runInLoop([] {
        test::MemoryStorage& storage = test::MemoryStorage::fresh();
        const std::string jpeg = asText(test::makeNoiseJPEG(800, 600));
        // The file must be longer than two prefixes of 98304 bytes. Reads fail from its middle on,
        // so the failing part then starts behind the first prefix and the header can still be
        // read.
        ASSERT_GT(jpeg.size(), 2 * 98304u);
        auto file = storage.put("/broken.jpg", jpeg);
        file->failReadsFrom = jpeg.size() / 2;
        test::LogCapture log;
        EXPECT_FALSE(loadImage(URL::parse("mem:/broken.jpg"), NullMetadataHandler::inst, srgb()).image);
        // A failing read is reported as ioError, apart from the formatError that damaged data
        // gives.
        EXPECT_TRUE(log.contains("Image load result for jpg with TurboJPEGImageFormat: ioError"));
        // The header lies in front of the failing part.
        EXPECT_EQ(loadImage(URL::parse("mem:/broken.jpg"), NullMetadataHandler::inst, ImageLoadSettings::noImage())
                      .uncroppedSize,
                  Vector2i(800, 600));
    });
}

// Loads from an open stream, where bytesFetched shows how much of the file was really read.
TEST(ImageLoader, FileStreamsReadOnlyTheHeaderForMetadata)
{
    test::runInLoop([] {
        test::TempDir dir;
        // About 1.5 MB of noise after the metadata.
        JPEGEncodeOptions options;
        options.quality = 98;
        options.segments = {test::exifSegment(1, test::makeJPEG(160, 120))};
        const auto noisy = test::makeNoiseJPEG(1200, 900, options);
        // The file has to be far larger than the prefix, or reading just the prefix could not be
        // told from reading the whole file.
        ASSERT_GT(noisy.size(), 1000000u);
        const auto path = dir.write("noisy.jpg", asText(noisy));
        const StorageNode node = lookupFileNode(URL::fromNativePath(path));

        for (const ImageLoadSettings& settings :
             {ImageLoadSettings::noImage(), ImageLoadSettings{ImageRepresentation::thumbnail, ImageRepresentation::thumbnail}}) {
            FileStream file = node.open(FileMode::read);
            BufferedInputStream buffered(file);
            test::RecordingHandler handler;
            const ImageLoadResult result = loadImage(buffered, "jpg", handler, settings);
            // A load that takes the embedded thumbnail reports the thumbnail's size, 160 x 120, as
            // the uncropped size. The metadata load reports the picture's own 1200 x 900.
            EXPECT_EQ(result.uncroppedSize,
                      settings.isAllowed(ImageRepresentation::thumbnail) ? Vector2i(160, 120) : Vector2i(1200, 900));
            // Exactly one prefix: the thumbnail lies in the EXIF segment near the start, so
            // neither load needs the picture data.
            EXPECT_EQ(buffered.bytesFetched(), 98304u);
            EXPECT_TRUE(handler.has(metadata_fields::orientation));
        }

        // Metadata running past the prefix: the whole file is read.
        JPEGEncodeOptions large;
        std::string filler(60000, 'x');
        // Two packets of 60000 bytes make 120000, which is past 98304. The EXIF segment behind
        // them is therefore out of reach of the first attempt.
        large.segments = {test::xmpSegment(filler), test::xmpSegment(filler), test::exifSegment(8)};
        const auto path2 = dir.write("large.jpg", asText(test::makeJPEG(64, 64, large)));
        FileStream file = lookupFileNode(URL::fromNativePath(path2)).open(FileMode::read);
        BufferedInputStream buffered(file);
        test::RecordingHandler handler;
        test::LogCapture log;
        loadImage(buffered, "jpg", handler, ImageLoadSettings::noImage());
        EXPECT_TRUE(log.contains("Need to read JPEG past 98304 after header decoding failed"));
        // The orientation sits behind the prefix, so finding it proves that the second attempt
        // delivered its metadata to the handler.
        EXPECT_TRUE(handler.has(metadata_fields::orientation));
        EXPECT_EQ(buffered.bytesFetched(), buffered.size());
    });
}

} // namespace
} // namespace quillo
