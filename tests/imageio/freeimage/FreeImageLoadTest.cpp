/*
 * Calls the FreeImage adapter directly through loadWith, without the loading front end, so that
 * the exact status can be checked along with the result. The input files are made in memory, by
 * encodeImage or, for bitmap layouts built by hand, by saveBitmap. Several tests then cut a valid
 * file short or patch single header fields, and expect a particular status or log message. A
 * LogCapture has to be alive before the load whose messages it checks.
 */
#include <algorithm>
#include <cstring>

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "imageio/ImageLoader.h"
#include "imageio/freeimage/FormatFixtures.h"
#include "imageio/freeimage/FreeImageLibrary.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

using namespace test;
using namespace test::formats;

TEST(FreeImageLoad, PaletteTransparencyIsKept)
{
    // The bitmap is built with FreeImage itself before the adapter is first called, so the library
    // must be made ready here.
    ensureFreeImageReady();
    FIBITMAP* bitmap = FreeImage_Allocate(4, 2, 8);
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    // Entries are in the order blue, green, red. The fourth byte is reserved and does not hold the
    // opacity, which comes from the transparency table below.
    palette[0] = {10, 20, 30, 0};
    palette[1] = {200, 100, 50, 0};
    for (unsigned y = 0; y < 2; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);
        // Entries 0 and 1 alternate, so the first two pixels cover both. The rows are identical,
        // which makes FreeImage's bottom-up row order irrelevant.
        for (unsigned x = 0; x < 4; ++x)
            line[x] = BYTE(x % 2);
    }
    // One alpha value for each palette entry: entry 0 is transparent and entry 1 opaque.
    BYTE table[2] = {0, 255};
    FreeImage_SetTransparencyTable(bitmap, table, 2);
    const Bytes png = saveBitmap(bitmap, FIF_PNG);

    const LoadOutcome out = loadWith<FreeImageImageFormat>(png, "png", NullMetadataHandler::inst, srgbSettings());
    ASSERT_EQ(out.status, ImageIOStatus::ok);
    ASSERT_EQ(formatOf(out.result), PixelFormat::bgra32u);
    const auto pixels = pixelsOf(out.result.image);
    const auto row = pixels->getScanline(0);
    EXPECT_EQ(row[0], 10); // blue of entry 0
    EXPECT_EQ(row[3], 0);  // transparent
    EXPECT_EQ(row[4], 200);
    EXPECT_EQ(row[7], 255); // opaque
}

TEST(FreeImageLoad, GreyPaletteBecomesThreeEqualBytes)
{
    ensureFreeImageReady();
    FIBITMAP* bitmap = FreeImage_Allocate(3, 1, 8);
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    // Index and grey level are the same, so a pixel's expected value can be read straight from its
    // index.
    for (int i = 0; i < 256; ++i)
        palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
    BYTE* line = FreeImage_GetScanLine(bitmap, 0);
    line[0] = 7;
    line[1] = 100;
    line[2] = 250;
    const Bytes png = saveBitmap(bitmap, FIF_PNG);
    const LoadOutcome out = loadWith<FreeImageImageFormat>(png, "png", NullMetadataHandler::inst, srgbSettings());
    ASSERT_EQ(formatOf(out.result), PixelFormat::bgr24u);
    const auto row = pixelsOf(out.result.image)->getScanline(0);
    // Bytes 3 to 5 are the second pixel, whose index 100 must appear in all three channels.
    EXPECT_EQ((std::vector<int>{row[3], row[4], row[5]}), (std::vector<int>{100, 100, 100}));
}

TEST(FreeImageLoad, RefusedPixelLayoutsAnswerUnsupportedFormat)
{
    ensureFreeImageReady();
    struct Case {
        // Owned by the case until saveBitmap frees it, so each case can be saved once.
        FIBITMAP* bitmap;
        const char* message;
    };
    const Case cases[] = {
        {FreeImage_AllocateT(FIT_UINT16, 4, 4, 16), "loadFreeImage: Unsupported format: FIT_UINT16"},
        {FreeImage_Allocate(8, 4, 1), "loadFreeImage: Unsupported pixel size: 1"},
        {FreeImage_Allocate(8, 4, 4), "loadFreeImage: Unsupported pixel size: 4"},
    };
    for (const Case& c : cases) {
        const Bytes file = saveBitmap(c.bitmap, FIF_TIFF);
        // Created after the file is saved, so that it collects the messages of the load and not
        // those of the save.
        LogCapture log;
        const LoadOutcome out = loadWith<FreeImageImageFormat>(file, "tif", NullMetadataHandler::inst, {});
        EXPECT_EQ(out.status, ImageIOStatus::unsupportedFormat) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
}

TEST(FreeImageLoad, FormatComesFromContentThenFromExtension)
{
    const Bytes png = encodeImage(rampBuffer(8, 6, PixelFormat::rgb24u), "png");
    // The extension names no image format, so success here means that the signature in the content
    // decided.
    EXPECT_EQ(loadWith<FreeImageImageFormat>(png, "dat", NullMetadataHandler::inst, {}).status, ImageIOStatus::ok);

    const Bytes garbage(200, 0x5A);
    // The bytes carry no known signature. An extension that does name a format must not turn them
    // into a format error.
    EXPECT_EQ(loadWith<FreeImageImageFormat>(garbage, "tga", NullMetadataHandler::inst, {}).status,
              ImageIOStatus::unsupportedFormat);
    EXPECT_EQ(loadWith<FreeImageImageFormat>(garbage, "xyz", NullMetadataHandler::inst, {}).status,
              ImageIOStatus::unsupportedFormat);

    Bytes broken = png;
    // 40 bytes keep the 8-byte signature and the whole 25-byte IHDR chunk. The file is therefore
    // recognised as PNG and fails later, which is why the answer is formatError and not
    // unsupportedFormat.
    broken.resize(40);
    EXPECT_EQ(loadWith<FreeImageImageFormat>(broken, "png", NullMetadataHandler::inst, {}).status,
              ImageIOStatus::formatError);
}

TEST(FreeImageLoad, LargePNGAtTargetIsBoxScaledByAWholeFactor)
{
    const Bytes png = encodeImage(rampBuffer(4000, 3000, PixelFormat::rgb24u), "png",
                                  [] {
                                      ImageSaveSettings s;
                                      s.flags = {ImageSaveFlag::compressFast};
                                      return s;
                                  }());
    ImageLoadSettings settings = srgbSettings();
    // The width allows a factor of 4 and the height one of 3, and the smaller is used so that
    // neither side falls below the target. 4000 / 3 is rounded up to 1334, and 3000 / 3 is exactly
    // 1000.
    settings.sizeTarget = Vector2i(1000, 1000);
    const LoadOutcome out = loadWith<FreeImageImageFormat>(png, "png", NullMetadataHandler::inst, settings);
    ASSERT_EQ(out.status, ImageIOStatus::ok);
    EXPECT_EQ(out.result.uncroppedSize, Vector2i(1334, 1000));
    EXPECT_EQ(out.result.image->size(), Vector2i(1334, 1000));

    // A target with one zero component constrains the other axis only.
    settings.sizeTarget = Vector2i(0, 1000);
    const LoadOutcome tall = loadWith<FreeImageImageFormat>(png, "png", NullMetadataHandler::inst, settings);
    EXPECT_EQ(tall.result.uncroppedSize, Vector2i(1334, 1000));
}

TEST(FreeImageLoad, AnnouncedSizeBeyondTheBudgetIsRefusedBeforeDecoding)
{
    Bytes png = encodeImage(rampBuffer(4, 4, PixelFormat::rgb24u), "png");
    // IHDR: width and height at 16 and 20, CRC over type and data at 29.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        png[at] = std::uint8_t(v >> 24);
        png[at + 1] = std::uint8_t(v >> 16);
        png[at + 2] = std::uint8_t(v >> 8);
        png[at + 3] = std::uint8_t(v);
    };
    // Beyond the budget, and beyond what a file of a few dozen bytes can hold.
    for (const std::uint32_t side : {60000u, 8000u}) {
        put32(16, side);
        put32(20, side);
        // The 17 bytes are the 4 of the chunk type and the 13 of its data. With the old checksum
        // the file could be refused as damaged, and the size check would go untested.
        put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
        LogCapture log;
        const LoadOutcome out = loadWith<FreeImageImageFormat>(png, "png", NullMetadataHandler::inst, {});
        EXPECT_EQ(out.status, ImageIOStatus::error);
        EXPECT_TRUE(log.contains(fmt::format("Image too large to be decoded: {} x {}", side, side)));
    }
}

TEST(FreeImageLoad, EXRAttributeSizesBeyondTheFileAreRefused)
{
    Bytes exr = encodeImage(rampBuffer(6, 4, PixelFormat::rgba128f), "exr");
    // The first attribute follows the 4-byte magic number and the 4-byte version. Name and type
    // take 9 + 7 bytes, so its size field starts at 24, where it is patched below. The explicit
    // length keeps the embedded zero bytes in the string.
    ASSERT_EQ(std::string(exr.begin() + 8, exr.begin() + 24), std::string("channels\0chlist\0", 16));
    ImageLoadSettings settings = srgbSettings();
    // The untouched file must load, so that the refusals below can be put down to the patches.
    EXPECT_EQ(loadWith<FreeImageImageFormat>(exr, "exr", NullMetadataHandler::inst, settings).status, ImageIOStatus::ok);
    // A data window far beyond what the file can hold.
    Bytes wide = exr;
    const std::string window("dataWindow\0box2i\0", 17);
    const auto at = std::search(wide.begin(), wide.end(), window.begin(), window.end());
    ASSERT_NE(at, wide.end());
    // Past the 17 bytes of name and type, the 4 of the attribute size, and xMin, yMin and xMax at
    // 4 bytes each.
    const std::size_t yMax = std::size_t(at - wide.begin()) + 17 + 4 + 12;
    // The field is little-endian, so this is its highest byte: the window now claims more than a
    // billion rows.
    wide[yMax + 3] = 0x3F;
    EXPECT_EQ(loadWith<FreeImageImageFormat>(wide, "exr", NullMetadataHandler::inst, settings).status,
              ImageIOStatus::formatError);

    // Together with the next line this makes the size 0x7FFFFFFF, the largest positive 32-bit
    // value, so a test for negative sizes would not catch it.
    exr[24] = exr[25] = exr[26] = 0xFF;
    exr[27] = 0x7F;
    LogCapture log;
    EXPECT_EQ(loadWith<FreeImageImageFormat>(exr, "exr", NullMetadataHandler::inst, settings).status,
              ImageIOStatus::formatError);
    EXPECT_TRUE(log.contains("OpenEXR header attribute larger than the file"));
}

TEST(FreeImageLoad, GIFFramesBeyondWhatTheFileCanHoldAreRefused)
{
    Bytes gif = encodeImage(rampBuffer(8, 8, PixelFormat::luminance8u), "gif");
    ASSERT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    EXPECT_EQ(loadWith<FreeImageImageFormat>(gif, "gif", NullMetadataHandler::inst, srgbSettings()).status,
              ImageIOStatus::ok);
    // The first image descriptor's width and height, after the colour table.
    const std::uint8_t start[] = {0x2C, 0, 0, 0, 0, 8, 0, 8, 0};
    // Starts after the 6-byte signature and the 7-byte screen descriptor.
    const auto descriptor = std::search(gif.begin() + 13, gif.end(), std::begin(start), std::end(start));
    ASSERT_NE(descriptor, gif.end());
    // Width and height both become 0xF0F0, which is 61680. The screen descriptor still says 8 x 8,
    // so the frame's own size has to be checked.
    descriptor[5] = descriptor[6] = descriptor[7] = descriptor[8] = 0xF0;
    LogCapture log;
    EXPECT_EQ(loadWith<FreeImageImageFormat>(gif, "gif", NullMetadataHandler::inst, srgbSettings()).status,
              ImageIOStatus::error);
    EXPECT_TRUE(log.contains("GIF frame too large to be decoded"));
}

TEST(FreeImageLoad, MetadataArrivesWithTheSizeLast)
{
    const std::string packet = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/></rdf:RDF></x:xmpmeta>)";
    MetadataMap metadata;
    metadata[metadata_fields::xmlPacket] = Bytes(packet.begin(), packet.end());
    const Bytes png = encodeImage(rampBuffer(6000, 2, PixelFormat::rgb24u), "png", {}, metadata);

    FieldRecorder handler;
    const LoadOutcome out = loadWith<FreeImageImageFormat>(png, "png", handler, ImageLoadSettings::noImage());
    ASSERT_EQ(out.status, ImageIOStatus::ok);
    EXPECT_FALSE(out.result.image);
    EXPECT_EQ(out.result.uncroppedSize, Vector2i(6000, 2));
    EXPECT_EQ(handler.xmpKeys, std::vector<std::string>{"xmp:Rating"});
    // Guards the index size() - 2 below, which would wrap around for a shorter list.
    ASSERT_GE(handler.fields.size(), 2u);
    EXPECT_EQ(handler.fields[handler.fields.size() - 2].first, metadata_fields::imageWidth);
    // 6000 is 0x1770, stored little-endian in four bytes. A width above 255 makes the byte order
    // visible.
    EXPECT_EQ(handler.fields[handler.fields.size() - 2].second, (Bytes{0x70, 0x17, 0, 0}));
    EXPECT_EQ(handler.fields.back().first, metadata_fields::imageLength);

    // The null handler gets nothing and costs no metadata walk.
    EXPECT_EQ(loadWith<FreeImageImageFormat>(png, "png", NullMetadataHandler::inst, ImageLoadSettings::noImage()).status,
              ImageIOStatus::ok);
}

TEST(FreeImageLoad, FreeImageMessagesReachTheLog)
{
    const Bytes png = encodeImage(rampBuffer(8, 6, PixelFormat::rgb24u), "png");
    // Long enough for the signature and the IHDR chunk, so FreeImage's PNG reader starts and has
    // something to complain about.
    Bytes broken(png.begin(), png.begin() + 60);
    LogCapture log;
    loadWith<FreeImageImageFormat>(broken, "png", NullMetadataHandler::inst, {});
    // Compares just the prefix with the format's name, since the rest of the text is the library's
    // own.
    EXPECT_TRUE(log.contains("FreeImage (FIF_PNG): "));
}

} // namespace
} // namespace quillo
