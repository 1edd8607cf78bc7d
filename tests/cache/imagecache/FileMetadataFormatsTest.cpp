// Capture dates and sizes of PNG, BMP and XMP files, read from disk.
#include <gtest/gtest.h>

#include "base/metadata/TiffBuilder.h"
#include "base/metadata/XMPDateTime.h"
#include "cache/imagecache/FileMetadataReader.h"
#include "imageio/freeimage/FormatFixtures.h"
#include "imageio/freeimage/HeaderFixtures.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test {
namespace file_metadata_formats_test {

using formats::Bytes;
using formats::FieldWriter;

// The properties are pasted in as raw XML child elements, so they must be well formed and may use
// only the prefixes declared here: photoshop, xmp, exif and tiff.
std::string xmpPacketWith(const std::string& properties)
{
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' "
           "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
           "xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>"
        + properties + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

struct Read {
    Metadata record;
    ExtendedMetadataFields fields;
};

// Writes the content under the given name and reads it back inside a loop, asking for no preview.
// The name matters: its extension is the only hint of the format passed along with the content.
Read readFile(const TempDir& dir, const std::string& name, const std::string& content)
{
    const auto path = dir.write(name, content);
    Read read;
    runInLoop([&] { loadMetadataFromDisk(urlNode(path), read.record, read.fields, nullptr); });
    return read;
}

std::int64_t instantOf(std::string_view text) { return parseXMPDateTime(text).instant(); }

TEST(FileMetadataFormats, XMPCaptureDatesCountWhenEXIFGivesNone)
{
    struct Case {
        const char* name;
        std::string properties;
        std::int64_t expected; // 0: the modification time, as a fallback
        std::int32_t offsetMinutes = 0;
    };
    const auto created = instantOf("2019-05-01T12:00:00Z");
    const auto createDate = instantOf("2019-05-02T12:00:00Z");
    // An expected 0 stands for "no usable date". In "both", photoshop:DateCreated wins although it
    // comes second in the packet, so the rank of a property decides and not its place. Times
    // without a zone are expected as if they were UTC, which is why the instants above end in Z.
    const Case cases[] = {
        {"photoshop:DateCreated", "<photoshop:DateCreated>2019-05-01T12:00:00</photoshop:DateCreated>", created},
        {"xmp:CreateDate", "<xmp:CreateDate>2019-05-02T12:00:00</xmp:CreateDate>", createDate},
        {"both",
            "<xmp:CreateDate>2019-05-02T12:00:00</xmp:CreateDate><photoshop:DateCreated>2019-05-01T12:00:00"
            "</photoshop:DateCreated>",
            created},
        {"ahead of the modification date in tiff:DateTime",
            "<tiff:DateTime>2021-01-01T00:00:00</tiff:DateTime><xmp:CreateDate>2019-05-02T12:00:00</xmp:CreateDate>",
            createDate},
        {"behind EXIF's digitized date",
            "<exif:DateTimeDigitized>2018-01-01T00:00:00Z</exif:DateTimeDigitized>"
            "<photoshop:DateCreated>2019-05-01T12:00:00</photoshop:DateCreated>",
            instantOf("2018-01-01T00:00:00Z")},
        {"a date of a fixed zone keeps it", "<photoshop:DateCreated>2019-05-01T14:00:00+02:00</photoshop:DateCreated>",
            created, 120},
        {"a date only", "<photoshop:DateCreated>2019-05-01</photoshop:DateCreated>", instantOf("2019-05-01T00:00:00Z")},
        {"a text that is no date", "<photoshop:DateCreated>last summer</photoshop:DateCreated>", 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read read = readFile(dir, "photo.xmp", xmpPacketWith(c.properties));
        EXPECT_EQ(hasFlag(read.record.flags, MetadataFlags::captureTimeFallback), c.expected == 0);
        // The fallback is the modification time of the file just written, which the test does not
        // know beforehand, so the flag is all there is to check.
        if (c.expected == 0)
            continue;
        EXPECT_EQ(read.record.captureTime.stdTime(), c.expected);
        // 14:00 at +02:00 is 12:00 UTC, the same instant as `created`; only the offset of 2 * 60 =
        // 120 minutes shows that the zone was kept.
        EXPECT_EQ(read.record.captureTime.offsetMinutes(), c.offsetMinutes);
    }
}

// A 6 x 4 PNG of our saver with a chunk put in before IEND.
std::string pngWithChunkAtTheEnd(std::string_view type, const Bytes& data)
{
    Bytes png = formats::encodeImage(formats::rampBuffer(6, 4, PixelFormat::rgb24u), "png");
    const Bytes chunk = FieldWriter().chunk(type, data).done();
    // IEND has no data and so takes 12 bytes: length, type and checksum of 4 each. Inserting there
    // puts the new chunk behind the image data, where a reader that stops at the first IDAT would
    // miss it.
    png.insert(png.end() - 12, chunk.begin(), chunk.end());
    return std::string(png.begin(), png.end());
}

TEST(FileMetadataFormats, APNGIsFiledByTheDatesOfItsLateChunks)
{
    TiffBuilder tiff;
    // The count of 20 is the 19 characters of the date and the closing zero. This directory is
    // built first because the entry that points to it needs its offset.
    const auto exif = tiff.directory({{0x9003, 2, 20, TiffBuilder::text("2019:05:01 12:00:00")}});
    tiff.setFirstDirectory(tiff.directory({{0x8769, 4, 1, tiff.u32(exif)}}));

    const std::string packet = xmpPacketWith("<photoshop:DateCreated>2019-05-01T12:00:00</photoshop:DateCreated>");
    // The five zeros end the keyword, give compression flag and method as 0, and end an empty
    // language tag and an empty translated keyword. The packet follows uncompressed.
    Bytes itxt = FieldWriter().text("XML:com.adobe.xmp").zeros(5).text(packet).done();

    TempDir dir;
    for (const auto& [name, file] : {std::pair{"exif.png", pngWithChunkAtTheEnd("eXIf", tiff.bytes())},
             std::pair{"xmp.png", pngWithChunkAtTheEnd("iTXt", itxt)}}) {
        SCOPED_TRACE(name);
        const Read read = readFile(dir, name, file);
        EXPECT_FALSE(hasFlag(read.record.flags, MetadataFlags::captureTimeFallback));
        EXPECT_EQ(read.record.captureTime.stdTime(), instantOf("2019-05-01T12:00:00Z"));
        EXPECT_EQ(read.record.imageSize, Vector2i(6, 4));
    }
}

// A 24-bit BMP with a BITMAPV5HEADER of the given size field.
std::string bmpWithInfoHeader(std::uint32_t headerSize)
{
    FieldWriter file;
    // Pixels start behind the 14-byte file header and the 124-byte info header, at 138. A row of 2
    // pixels has 6 bytes and is padded to 8, as BMP rows are multiples of 4.
    const std::size_t pixelsAt = 14 + 124, rows = 3, rowBytes = 8;
    file.text("BM").little(pixelsAt + rows * rowBytes, 4).zeros(4).little(pixelsAt, 4);
    // The fields after the size take 4 + 4 + 2 + 2 bytes, 16 with it, and zeros fill the header up
    // to 124. Its real length never changes; only the size field follows the argument.
    file.little(headerSize, 4).little(2, 4).little(rows, 4).little(1, 2).little(24, 2).zeros(124 - 16);
    file.zeros(rows * rowBytes);
    const Bytes bytes = file.done();
    return std::string(bytes.begin(), bytes.end());
}

TEST(FileMetadataFormats, ABMPGivesItsSizeOrALogLineNamingIt)
{
    TempDir dir;
    LogCapture log;
    const Read v5 = readFile(dir, "v5.bmp", bmpWithInfoHeader(124));
    EXPECT_EQ(v5.record.imageSize, Vector2i(2, 3));
    // This has to be checked before the second file is read, since the same capture collects the
    // lines of both.
    EXPECT_FALSE(log.contains("Image could not be read"));

    // The bytes differ from the first file only in the size field. The read must not throw: it
    // leaves the image size at zero and logs the URL.
    const Read unknown = readFile(dir, "odd.bmp", bmpWithInfoHeader(100));
    EXPECT_EQ(unknown.record.imageSize, Vector2i(0, 0));
    EXPECT_TRUE(log.contains("Image could not be read: " + URL::fromNativePath(dir.path() / "odd.bmp").toString()))
        << log.lines().size();
}

} // namespace file_metadata_formats_test
} // namespace quillo::test
