/*
 * Puts metadata chunks into small PNG files and checks what is found in them, both through a full
 * load and through readPNGMetadataChunks alone. The helpers build an EXIF block and an XMP packet,
 * wrap them as chunks and place them after the header, before the end chunk or behind it. The load
 * tests check that the metadata arrives once wherever it lies. The tests of the chunk walk check
 * where it stops, how little it reads and how much it inflates.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>


#include "base/metadata/TiffBuilder.h"
#include "imageio/freeimage/FormatFixtures.h"
#include "imageio/freeimage/HeaderFixtures.h"
#include "imageio/png/PNGMetadataChunks.h"
#include "support/LogCapture.h"
#include "support/ScopedTimeZone.h"
#include "tests/base/metadata/RealShapedExif.h"
#include "tests/imageio/CountingStream.h"
#include "tests/imageio/png/PNGChunkFixtures.h"
#include "tests/imageio/support/EveryXMPValue.h"

namespace quillo {
namespace png_metadata_chunks_test {

using namespace test::formats;
namespace mf = metadata_fields;

// An EXIF block with a capture date and an image width that is not the file's.
Bytes exifBlock()
{
    test::TiffBuilder tiff;
    // The inner directory is written first because the main one needs its offset for the Exif
    // pointer, tag 0x8769. The count of 20 is the 19 characters of the date and its closing zero.
    const auto exif = tiff.directory({{0x9003, 2, 20, test::TiffBuilder::text("2019:05:01 12:00:00")}});
    tiff.setFirstDirectory(tiff.directory({{0x0100, 4, 1, tiff.u32(9999)}, {0x8769, 4, 1, tiff.u32(exif)}}));
    return tiff.bytes();
}

const std::string pngXmpPacket
    = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' "
      "photoshop:DateCreated='2019-05-01T12:00:00'/></rdf:RDF></x:xmpmeta>";

Bytes itxtData(const std::string& text, bool compressed) { return test::png::itxtXMPData(text, compressed); }

Bytes chunk(std::string_view type, const Bytes& data) { return FieldWriter().chunk(type, data).done(); }

// Where pngWith places a chunk, relative to the header chunk and the end chunk.
enum class Where { afterHeader, beforeEnd, afterEnd };

// A 4 x 4 PNG of our saver with chunks put in.
Bytes pngWith(const std::vector<std::pair<Where, Bytes>>& chunks)
{
    Bytes png = encodeImage(rampBuffer(4, 4, PixelFormat::rgb24u), "png");
    const Bytes end(png.end() - 12, png.end());
    // The first 33 bytes are the 8-byte signature and the header chunk of 4 + 4 + 13 + 4 bytes;
    // the last 12 are the empty end chunk. Chunks meant for the same place keep the order of the
    // list, which the tests with a damaged chunk in front rely on.
    Bytes head(png.begin(), png.begin() + 33), middle(png.begin() + 33, png.end() - 12);
    for (const auto& [where, bytes] : chunks) {
        Bytes& into = where == Where::afterHeader ? head : where == Where::beforeEnd ? middle : png;
        into.insert(into.end(), bytes.begin(), bytes.end());
    }
    Bytes out = head;
    out.insert(out.end(), middle.begin(), middle.end());
    out.insert(out.end(), end.begin(), end.end());
    for (const auto& [where, bytes] : chunks)
        if (where == Where::afterEnd)
            out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Puts together the low two bytes only, which is enough to tell 4 from 9999. A field that is
// missing or not four bytes long gives 0.
std::uint32_t widthOf(const FieldRecorder& fields)
{
    const auto bytes = fields.last(mf::imageWidth);
    return bytes && bytes->size() == 4 ? std::uint32_t((*bytes)[0]) | std::uint32_t((*bytes)[1]) << 8 : 0;
}

TEST(PNGMetadataChunks, ExifIsReadWhereverItLies)
{
    // The six bytes that precede the TIFF header in a JPEG Exif segment. They have to be skipped,
    // or the TIFF header is not found.
    Bytes prefixed{'E', 'x', 'i', 'f', 0, 0};
    const Bytes exif = exifBlock();
    prefixed.insert(prefixed.end(), exif.begin(), exif.end());
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"before the image data", pngWith({{Where::afterHeader, chunk("eXIf", exif)}})},
        {"after the image data", pngWith({{Where::beforeEnd, chunk("eXIf", exif)}})},
        {"with the JPEG marker's prefix", pngWith({{Where::beforeEnd, chunk("eXIf", prefixed)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading with and without the image must report the same metadata.
        for (const auto& settings : {ImageLoadSettings::noImage(), srgbSettings()}) {
            FieldRecorder fields;
            const LoadOutcome out = loadWith<FreeImageImageFormat>(c.file, "png", fields, settings);
            ASSERT_EQ(out.status, ImageIOStatus::ok);
            const auto date = fields.last(mf::dateTimeOriginal);
            ASSERT_TRUE(date);
            // The explicit length of 20 keeps the closing zero in the expected string.
            EXPECT_EQ(std::string(date->begin(), date->end()), std::string("2019:05:01 12:00:00\0", 20));
            EXPECT_EQ(fields.count(mf::dateTimeOriginal), 1);
            EXPECT_EQ(widthOf(fields), 4u) << "the header's width holds";
        }
    }
}

TEST(PNGMetadataChunks, XmpAfterTheImageDataIsReadOnce)
{
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"before the image data", pngWith({{Where::afterHeader, chunk("iTXt", itxtData(pngXmpPacket, false))}})},
        {"after the image data", pngWith({{Where::beforeEnd, chunk("iTXt", itxtData(pngXmpPacket, false))}})},
        {"compressed, after the image data",
            pngWith({{Where::beforeEnd, chunk("iTXt", itxtData(pngXmpPacket, true))}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& settings : {ImageLoadSettings::noImage(), srgbSettings()}) {
            FieldRecorder fields;
            ASSERT_EQ(loadWith<FreeImageImageFormat>(c.file, "png", fields, settings).status, ImageIOStatus::ok);
            // A second copy would mean that the packet had been handed on by two readers.
            EXPECT_EQ(std::count(fields.xmpKeys.begin(), fields.xmpKeys.end(), "photoshop:DateCreated"), 1);
        }
    }
}

TEST(PNGMetadataChunks, WalkStopsAtTheEndOrAtADamagedChunk)
{
    // The first length is one PNG allows but reaches far past the file; the second is one more
    // than the largest allowed, 0x7FFFFFFF. In both cases the next chunk cannot be located, so the
    // walk has to end there.
    Bytes runsPast = FieldWriter().big(0x7FFFFFF0, 4).text("tEXt").zeros(8).done();
    Bytes tooLong = FieldWriter().big(0x80000000, 4).text("tEXt").zeros(8).done();
    struct Case {
        const char* name;
        Bytes file;
        bool exifFound;
    };
    const Case cases[] = {
        {"after IEND", pngWith({{Where::afterEnd, chunk("eXIf", exifBlock())}}), false},
        {"behind a chunk that runs past the file",
            pngWith({{Where::beforeEnd, runsPast}, {Where::beforeEnd, chunk("eXIf", exifBlock())}}), false},
        {"behind a chunk longer than PNG allows",
            pngWith({{Where::beforeEnd, tooLong}, {Where::beforeEnd, chunk("eXIf", exifBlock())}}), false},
        {"before a damaged chunk",
            pngWith({{Where::beforeEnd, chunk("eXIf", exifBlock())}, {Where::beforeEnd, runsPast}}), true},
        {"cut inside its own data",
            [] {
                Bytes file = pngWith({{Where::beforeEnd, chunk("eXIf", exifBlock())}});
                // Takes off the 12-byte end chunk and 10 bytes more: the 4 of the checksum and the
                // last 6 of the EXIF data. Such a partial block must not be returned.
                file.resize(file.size() - 12 - 10);
                return file;
            }(),
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryInputStream stream(c.file);
        const PNGMetadataChunks found = readPNGMetadataChunks(stream);
        EXPECT_EQ(!found.exif.empty(), c.exifFound);
        // The stream is back at its start after every walk, also after one that ended at damage,
        // so a decoder can read the file from there.
        EXPECT_EQ(stream.tell(), 0u);
    }

    MemoryInputStream notPNG(Bytes(64, 'x'));
    EXPECT_TRUE(readPNGMetadataChunks(notPNG).exif.empty());
}

using test::CountingStream;

TEST(PNGMetadataChunks, ImageDataIsSkippedNotRead)
{
    const Bytes exif = exifBlock();
    // A metadata chunk beyond the limit is skipped as well.
    const Bytes big = pngWith({{Where::afterHeader, chunk("iTXt", Bytes(maxPNGMetadataChunkBytes + 1, 'a'))},
        {Where::beforeEnd, chunk("IDAT", Bytes(1 << 20, 0))}, {Where::beforeEnd, chunk("eXIf", exif)}});
    CountingStream stream(big);
    const PNGMetadataChunks found = readPNGMetadataChunks(stream);
    EXPECT_EQ(found.exif, exif);
    // The file holds more than 5 MiB in the two large chunks. The limit leaves room for chunk
    // headers and the EXIF block only, so reading either large chunk would fail the test.
    EXPECT_LT(stream.bytesRead, 1024u + exif.size());
}

// XMP chunks that each inflate past the limit: the first one is the file's
// XMP and the others are not inflated, so the walk costs the reading of the
// file and one inflation.
TEST(PNGMetadataChunks, OnlyTheFirstXMPChunkIsInflated)
{
    test::LogCapture log;
    const Bytes file = test::png::pngOfOverLimitXMPChunks(64 * 4300, pngXmpPacket);
    MemoryInputStream stream(file);
    const PNGMetadataChunks found = readPNGMetadataChunks(stream);
    // The last chunk in the file is sound, yet no packet is returned: the first XMP chunk counts
    // even when it cannot be used.
    EXPECT_EQ(found.xmp, "");
    // Inflation may run past the limit by up to 16384 bytes before it stops. A second chunk
    // inflated as well would roughly double the count.
    EXPECT_LE(found.inflatedBytes, maxPNGMetadataChunkBytes + 16384u);
    EXPECT_GT(found.inflatedBytes, maxPNGMetadataChunkBytes);
    EXPECT_TRUE(log.contains("XMP chunk ignored: damaged, or more than 4194304 bytes once inflated"));

    // Text chunks of other keywords are passed over on the way to it.
    FieldWriter chunks;
    // The five zeros end the keyword, mark the text as uncompressed with method 0, and leave the
    // language and the translated keyword empty.
    chunks.chunk("iTXt", FieldWriter().text("Comment").zeros(5).text("made by hand").done());
    chunks.chunk("iTXt", itxtData(pngXmpPacket, true));
    const Bytes withComment = test::png::pngWithChunksAfterImage(chunks.done());
    MemoryInputStream second(withComment);
    EXPECT_EQ(readPNGMetadataChunks(second).xmp, pngXmpPacket);
}

// A raw developer's export: an eXIf chunk after the image data whose first
// directory holds an entry of format 0 and a resolution as a signed long.
// Every value the handler gives can be read, and the capture date is there.
TEST(PNGMetadataChunks, ADevelopersExportKeepsItsCaptureDate)
{
    // Pins the time zone so that the result does not depend on the machine the test runs on.
    test::ScopedTimeZone zone("UTC");
    test::LogCapture log;
    const Bytes file = pngWith({{Where::beforeEnd, chunk("eXIf", test::darktableExif())}});
    test::EveryXMPValue read;
    ASSERT_EQ(loadWith<FreeImageImageFormat>(file, "png", read.handler, ImageLoadSettings::noImage()).status,
              ImageIOStatus::ok);
    read.handler.finalize();
    const auto& values = read.values;
    EXPECT_EQ(read.failures, std::vector<std::string>{});
    ASSERT_TRUE(values.contains("exif:DateTimeOriginal"));
    const XMPValue& date = values.at("exif:DateTimeOriginal");
    ASSERT_TRUE(date.is<XMPValueTypes::dateTime>());
    EXPECT_EQ(date.get<XMPValueTypes::dateTime>().civil(), (XMPCivilTime{2017, 10, 16, 17, 7, 34, 0}));
    EXPECT_TRUE(values.contains("tiff:Make"));
    EXPECT_TRUE(values.contains("exif:ExposureBiasValue"));
    // The signed resolution entry is skipped with a log line, while the make and the exposure bias
    // still arrive: one bad entry costs only itself.
    EXPECT_FALSE(values.contains("tiff:XResolution"));
    EXPECT_TRUE(log.contains("Skipping tiff tag 0x011A (xResolution)"));
    EXPECT_FALSE(log.contains("Metadata size mismatch"));
}

} // namespace png_metadata_chunks_test
} // namespace quillo
