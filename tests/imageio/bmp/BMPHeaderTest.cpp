/*
 * Builds small BMP files in memory from a recipe of header size, dimensions, depth and
 * compression, then checks how they load. One test expects size, metadata fields and one known
 * pixel to come out right for a range of info headers, the next expects unreadable headers to end
 * in a format error, and the last reads directly through the view that swaps a long header for a
 * 40-byte one. The pixel bytes follow a formula of stored row and column, so a test can work out
 * what it should find without a reference image.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "imageio/ImageLoader.h"
#include "imageio/bmp/BMPPlainHeader.h"
#include "imageio/freeimage/FormatFixtures.h"
#include "imageio/freeimage/HeaderFixtures.h"

namespace quillo {
namespace bmp_header_test {

using namespace test::formats;

// The cases fill this by position and leave trailing members at their defaults, so {124, 5, 3} is
// an uncompressed 24-bit file. Reordering or inserting members silently changes the meaning of
// those lists.
struct BmpRecipe {
    std::uint32_t headerSize = 40;
    int width = 5;
    int height = 3; // negative: top-down rows
    int bpp = 24;
    std::uint32_t compression = 0;
    // Not written to the file: it only keeps the colour masks out of headers above 40 bytes, which
    // then hold zeros there.
    bool os2 = false; // OS/2 2.x fields, 32-bit sizes as well
};

// Stored row r holds bytes 40 r + 10 + x (blue, or the palette index),
// 30 x and 200; the palette of 8-bit files is grey.
Bytes bmpFile(const BmpRecipe& r)
{
    const int rows = std::abs(r.height);
    // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, stored as
    // 16.
    const int rowBytes = (r.width * r.bpp / 8 + 3) & ~3;
    // With a 40-byte header the masks follow it as 12 extra bytes and push the pixels back; longer
    // headers carry them inside.
    const bool masks = r.compression == 3 && r.headerSize == 40;
    // Four bytes an entry, so 4 << 8 = 1024 bytes for 256 colours.
    const std::size_t palette = r.bpp <= 8 ? 4u << r.bpp : 0;
    const std::size_t pixelsAt = 14 + r.headerSize + (masks ? 12 : 0) + palette;

    FieldWriter info;
    // A negative height goes out as its two's complement, -3 as 0xFFFFFFFD, which marks the rows
    // as top-down.
    info.little(r.headerSize, 4).little(std::uint32_t(r.width), 4).little(std::uint32_t(r.height), 4);
    info.little(1, 2).little(std::uint64_t(r.bpp), 2);
    if (r.headerSize > 16)
        info.little(r.compression, 4)
            .little(std::uint64_t(rowBytes * rows), 4)
            .little(2835, 4)
            .little(2835, 4)
            .zeros(8);
    // Red, green, blue and alpha masks of the later Windows headers.
    const bool sixteen = r.bpp == 16;
    if (r.headerSize > 40 && !r.os2)
        info.little(sixteen ? 0xF800 : 0xFF0000, 4)
            .little(sixteen ? 0x07E0 : 0xFF00, 4)
            .little(sixteen ? 0x1F : 0xFF, 4);
    if (r.headerSize > 52 && !r.os2)
        info.little(sixteen ? 0 : 0xFF000000, 4);
    Bytes header = info.done();
    // Fits the fields to the declared size. The 24-byte header loses the end of the 40 bytes
    // written above, the 8-byte one half of its 16, while 108 and 124 are filled up with zeros.
    header.resize(r.headerSize, 0);

    FieldWriter file;
    file.text("BM").little(pixelsAt + std::size_t(rowBytes * rows), 4).zeros(4).little(pixelsAt, 4).bytes(header);
    if (masks)
        file.little(0xF800, 4).little(0x07E0, 4).little(0x1F, 4);
    for (std::size_t i = 0; i < palette / 4; ++i)
        file.little(i, 1).little(i, 1).little(i, 1).zeros(1);
    const int pixelBytes = r.bpp / 8;
    // Rows are written in the same order for either sign of the height, so the height field alone
    // decides which one is the top of the picture.
    for (int y = 0; y < rows; ++y) {
        Bytes row(std::size_t(rowBytes), 0);
        for (int x = 0; x < r.width; ++x) {
            std::uint8_t* p = row.data() + x * pixelBytes;
            p[0] = std::uint8_t(40 * y + 10 + x);
            if (pixelBytes >= 3) {
                p[1] = std::uint8_t(30 * x);
                p[2] = 200;
            }
            if (pixelBytes == 4)
                p[3] = 255;
        }
        file.bytes(row);
    }
    return file.done();
}

// Gives 0 for a field that was not recorded or is not four bytes long, which no expected width or
// height equals. Only the two low bytes are combined, enough for values up to 65535.
std::uint32_t fieldNumber(const FieldRecorder& fields, MetadataField field)
{
    const auto bytes = fields.last(field);
    if (!bytes || bytes->size() != 4)
        return 0;
    return std::uint32_t((*bytes)[0]) | std::uint32_t((*bytes)[1]) << 8;
}

TEST(BMPHeader, EveryInfoHeaderGivesItsSizeAndPixels)
{
    struct Case {
        const char* name;
        BmpRecipe recipe;
        bool decoded; // 16-bit pixels are not delivered
    };
    const Case cases[] = {
        {"BITMAPINFOHEADER", {40, 5, 3}, true},
        {"BITMAPINFOHEADER, top-down", {40, 5, -3}, true},
        {"BITMAPV2INFOHEADER", {52, 5, 3}, true},
        {"BITMAPV3INFOHEADER, top-down", {56, 5, -3}, true},
        {"BITMAPV4HEADER", {108, 5, 3}, true},
        {"BITMAPV4HEADER, top-down", {108, 6, -4}, true},
        {"BITMAPV5HEADER", {124, 5, 3}, true},
        {"BITMAPV5HEADER, top-down", {124, 7, -2}, true},
        {"BITMAPV5HEADER with a palette", {124, 5, 3, 8}, true},
        {"BITMAPV5HEADER with a palette, top-down", {124, 5, -3, 8}, true},
        {"BITMAPV5HEADER with bit fields", {124, 5, 3, 32, 3}, true},
        {"BITMAPV4HEADER with bit fields, top-down", {108, 5, -3, 32, 3}, true},
        {"BITMAPV4HEADER of 16-bit pixels", {108, 5, 3, 16, 3}, false},
        {"OS/2 2.x header of 64 bytes", {64, 5, 3, 24, 0, true}, true},
        {"OS/2 2.x header of 16 bytes", {16, 5, 3, 24, 0, true}, true},
        {"OS/2 2.x header of 24 bytes, with a palette", {24, 5, 3, 8, 0, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = bmpFile(c.recipe);
        const int rows = std::abs(c.recipe.height);
        FieldRecorder fields;
        // Header-only load: size and fields must arrive without any pixels being decoded.
        const LoadOutcome header = loadWith<FreeImageImageFormat>(file, "bmp", fields, ImageLoadSettings::noImage());
        EXPECT_EQ(header.status, ImageIOStatus::ok);
        EXPECT_EQ(header.result.uncroppedSize, Vector2i(c.recipe.width, rows));
        EXPECT_EQ(fieldNumber(fields, metadata_fields::imageWidth), std::uint32_t(c.recipe.width));
        EXPECT_EQ(fieldNumber(fields, metadata_fields::imageLength), std::uint32_t(rows));
        if (!c.decoded)
            continue;

        const LoadOutcome full = loadWith<FreeImageImageFormat>(file, "bmp", NullMetadataHandler::inst, srgbSettings());
        ASSERT_EQ(full.status, ImageIOStatus::ok);
        ASSERT_TRUE(full.result.image);
        const auto pixels = pixelsOf(full.result.image);
        ASSERT_EQ(pixels->size(), Vector2i(c.recipe.width, rows));
        // The top row is the first stored one of a top-down file, the last one otherwise.
        const int stored = c.recipe.height < 0 ? 0 : rows - 1;
        // Value at x = 1 of the top row: with three rows 40 * 2 + 10 + 1 = 91 bottom-up, 11
        // top-down, so a flipped picture fails. At x = 0 green would be 0 and prove less.
        const std::uint8_t index = std::uint8_t(40 * stored + 10 + 1);
        const std::vector<int> expected
            = c.recipe.bpp == 8 ? std::vector<int>{index, index, index} : std::vector<int>{index, 30, 200};
        const auto top = pixels->getScanline(0);
        // The decoded format may use more bytes a pixel than the file, so the second pixel is
        // found by the decoded size.
        const std::size_t step = pixelSize(pixels->pixelFormat());
        EXPECT_EQ((std::vector<int>{top[step], top[step + 1], top[step + 2]}), expected);
    }
}

TEST(BMPHeader, UnreadableHeadersAreFormatErrors)
{
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes pastTheEnd = bmpFile({124, 5, 3});
    // Bytes 10 to 13 hold the pixel offset; 138 becomes 65535 in a file of 186 bytes.
    pastTheEnd[10] = 0xFF; // pixel data offset beyond the file
    pastTheEnd[11] = 0xFF;
    Bytes cutHeader = bmpFile({124, 5, 3});
    // The header still declares 124 bytes, but only 60 of them are left.
    cutHeader.resize(14 + 60);
    const Case cases[] = {
        {"an info header of no known size", bmpFile({200, 5, 3})},
        {"an info header of 8 bytes", bmpFile({8, 5, 3})},
        {"embedded PNG data", bmpFile({124, 5, 3, 24, 5})},
        {"OS/2 Huffman coding", bmpFile({64, 5, 3, 24, 3, true})},
        {"a pixel data offset beyond the file", pastTheEnd},
        {"a header cut short", cutHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error must already show in a header-only load, not just once pixels are wanted.
        for (const auto& settings : {ImageLoadSettings::noImage(), srgbSettings()}) {
            const LoadOutcome out = loadWith<FreeImageImageFormat>(c.file, "bmp", NullMetadataHandler::inst, settings);
            EXPECT_EQ(out.status, ImageIOStatus::formatError);
            EXPECT_FALSE(out.result.image);
        }
    }
}

TEST(BMPHeader, ViewReadsAcrossTheReplacedHeader)
{
    const Bytes file = bmpFile({108, 5, 3});
    MemoryInputStream stream(file);
    const auto view = bmpWithPlainHeader(stream);
    ASSERT_TRUE(view);
    // Making the view must leave the stream at its start.
    EXPECT_EQ(stream.tell(), 0u);
    EXPECT_EQ(view->size(), file.size() - 108 + 40);
    // Ten bytes more than the view holds, so the read has to stop at the end by itself: 170 - 108
    // + 40 = 102 bytes, not 112.
    Bytes all(view->size() + 10);
    view->seek(0);
    ASSERT_EQ(view->read(all), view->size());
    EXPECT_EQ(all[14], 40);
    EXPECT_TRUE(std::equal(file.begin() + 14 + 108, file.end(), all.begin() + 14 + 40));
    // A read that starts inside the rest.
    Bytes tail(4);
    view->seek(view->size() - 4);
    EXPECT_EQ(view->read(tail), 4u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), file.end() - 4));
    // An empty read, of a span without memory, in the headers or the rest.
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{20}, view->size() - 4}) {
        view->seek(at);
        EXPECT_EQ(view->read(std::span<std::uint8_t>()), 0u) << at;
        EXPECT_EQ(view->tell(), at);
    }

    // No view is made for headers of these sizes, nor for data that is not a BMP.
    for (std::uint32_t native : {40u, 12u}) {
        MemoryInputStream plain(bmpFile({native, 5, 3, 24, 0, native == 12}));
        EXPECT_FALSE(bmpWithPlainHeader(plain)) << native;
    }
    MemoryInputStream png(encodeImage(rampBuffer(2, 2, PixelFormat::rgb24u), "png"));
    EXPECT_FALSE(bmpWithPlainHeader(png));
}

} // namespace bmp_header_test
} // namespace quillo
