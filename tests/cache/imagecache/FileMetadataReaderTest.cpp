/*
 * Tests how the properties of a file become a metadata record and its extended fields. Some tests
 * hand properties straight to loadMetadata through a handler callback, which pins down precedence,
 * clamping and hashing without a file. Others write JPEG or XMP files, several with EXIF
 * directories laid out byte by byte, and read them with loadMetadataFromDisk. Two rules run
 * through them: the capture date comes from the best property present, with the modification time
 * as the last resort, and a property that cannot be read costs only itself.
 */
#include "cache/imagecache/FileMetadataReader.h"

#include <gtest/gtest.h>

#include "base/metadata/XMPDateTime.h"
#include "base/metadata/XMPWriter.h"
#include "base/xml/XMLDocument.h"
#include "imageio/support/JPEGFixtures.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MemoryStorage.h"
#include "support/TempDir.h"

namespace quillo::test {
namespace {

// Reads the given properties as if a file had delivered them.
struct Read {
    Metadata record;
    ExtendedMetadataFields fields;
};

// Size 1000, modification time 5'000'000 and the checksum are fixed, and tests compare against
// them. Properties are delivered in the order given, repeated keys included, so a test can also
// show what a second value for a key does.
Read readProperties(const std::vector<std::pair<std::string, XMPValue>>& properties)
{
    Read read;
    loadMetadata(
        1000, ZonedTime::utc(5'000'000), MetadataBytes16{9},
        [&](XMPMetadataHandler& handler) {
            for (const auto& [key, value] : properties) {
                // The lazy value owns its copy and so does not depend on the loop variables when
                // it is evaluated.
                XMPValue copy = value;
                handler.set(key, XMPLazyValue([copy] { return copy; }));
            }
        },
        read.record, read.fields);
    return read;
}

XMPValue at(std::string_view text) { return XMPValue(parseXMPDateTime(text)); }

TEST(FileMetadataReader, CaptureTimePrecedence)
{
    struct Case {
        std::vector<std::pair<std::string, XMPValue>> properties;
        std::int64_t expected;
        bool fallback;
    };
    const auto original = parseXMPDateTime("2020-05-01T12:00:00Z").instant();
    const auto digitized = parseXMPDateTime("2020-05-02T12:00:00Z").instant();
    const auto fileTime = parseXMPDateTime("2020-05-03T12:00:00Z").instant();
    // Each case drops the winner of the one before: the original date, then the digitized one,
    // then tiff:DateTime. The last has no date at all and takes the modification time. Only that
    // one sets the fallback flag; tiff:DateTime still counts as a date from the file.
    const Case cases[] = {
        {{{"tiff:DateTime", at("2020-05-03T12:00:00Z")},
          {"exif:DateTimeDigitized", at("2020-05-02T12:00:00Z")},
          {"exif:DateTimeOriginal", at("2020-05-01T12:00:00Z")}},
         original, false},
        {{{"tiff:DateTime", at("2020-05-03T12:00:00Z")}, {"exif:DateTimeDigitized", at("2020-05-02T12:00:00Z")}},
         digitized, false},
        {{{"tiff:DateTime", at("2020-05-03T12:00:00Z")}}, fileTime, false},
        {{}, 5'000'000, true},
    };
    for (const auto& c : cases) {
        Read read = readProperties(c.properties);
        EXPECT_EQ(read.record.captureTime.stdTime(), c.expected);
        EXPECT_EQ(hasFlag(read.record.flags, MetadataFlags::captureTimeFallback), c.fallback);
        EXPECT_EQ(read.record.fileSize, 1000u);
        EXPECT_EQ(read.fields.weakChecksum, MetadataBytes16{9});
    }
    // A local time keeps its clock reading, in UTC.
    Read local = readProperties({{"exif:DateTimeOriginal", at("2020-05-01T12:00:00")}});
    EXPECT_EQ(local.record.captureTime.stdTime(), original);
    EXPECT_EQ(local.record.captureTime.zone(), ZonedTime::Zone::utc);
    // A fixed offset is kept.
    Read offset = readProperties({{"exif:DateTimeOriginal", at("2020-05-01T12:00:00+05:30")}});
    // 5 * 60 + 30 = 330 minutes.
    EXPECT_EQ(offset.record.captureTime.offsetMinutes(), 330);
}

TEST(FileMetadataReader, WeakImageIdHashesCaptureDataAndCamera)
{
    // Only the exposure bias and the make vary between these photos, so a difference in the id can
    // come from nothing else.
    auto photo = [](float bias, std::string make) {
        return readProperties({{"exif:DateTimeDigitized", at("2021-01-01T10:00:00Z")},
                               {"exif:ISOSpeedRatings", XMPValue::integers({200})},
                               {"exif:ExposureTime", XMPValue(XMPRational{1, 250})},
                               {"exif:FNumber", XMPValue(XMPRational{28, 10})},
                               {"exif:FocalLength", XMPValue(XMPRational{50, 1})},
                               {"exif:ExposureBiasValue", XMPValue(double(bias))},
                               {"tiff:Make", XMPValue::properName(make)},
                               {"tiff:Model", XMPValue::properName("M1")}})
            .fields;
    };
    auto a = photo(0, "Maker");
    EXPECT_NE(a.weakImageID, 0u);
    EXPECT_EQ(a.isoRating, 200.0f);
    // The bias must stay out of the hash: 0 and 1 give the same id, while another make gives
    // another one.
    EXPECT_EQ(a.weakImageID, photo(1, "Maker").weakImageID);
    EXPECT_NE(a.weakImageID, photo(0, "Other").weakImageID);
    // For this make the id must equal one computed with make and model both empty, so the camera
    // name does not enter the hash. The date and exposure fields are those of `a`, as the helper
    // sets them alike for every photo.
    EXPECT_EQ(photo(0, "OLYMPUS IMAGING CORP.").weakImageID, computeWeakImageID(
        parseXMPDateTime("2021-01-01T10:00:00Z").instant(), [&] {
            auto fields = a;
            fields.make.clear();
            fields.model.clear();
            return fields;
        }()));
    // The weak checksum alone gives no id.
    EXPECT_EQ(readProperties({}).fields.weakImageID, 0u);
}

TEST(FileMetadataReader, FieldConversionsAndClamping)
{
    Read read = readProperties({
        {"xmpMM:RenditionClass", XMPValue::renditionClass(" default ")},
        {"dc:subject", XMPValue::texts({"Old"})},
        {"dc:subject", XMPValue::texts({"Dog", "Summer"})},
        {"lr:hierarchicalSubject", XMPValue::texts({"Animals|Dog"})},
        {"xmpMM:DocumentID", XMPValue::guid("abc")},
        {"tiff:ImageWidth", XMPValue::integer(1'000'000'000'000)},
        {"tiff:ImageLength", XMPValue::integer(-5)},
        {"tiff:Orientation", XMPValue::integer(99)},
    });
    // The blanks around the text are ignored, and "default" is stored as empty; another class such
    // as "proof" is kept as it is.
    EXPECT_EQ(read.fields.renditionClass, "");
    // The second dc:subject replaces the first, so "Old" is gone. "Dog" is already the leaf of
    // "Animals|Dog" and is not listed again. A zero byte separates the keywords, so the length is
    // given: 11 + 1 + 6 = 18. Without it the text would end at the zero.
    EXPECT_EQ(read.fields.keywords, std::string("Animals|Dog\0Summer", 18));
    EXPECT_EQ(read.fields.documentID, uuidV5OfText("abc"));
    // No original document ID was given, so it takes the value of the document ID.
    EXPECT_EQ(read.fields.originalDocumentID, read.fields.documentID);
    // Sides are clamped and not rejected: the width of 10^12 becomes the largest recorded side,
    // and the length of -5 becomes 0.
    EXPECT_EQ(read.record.imageSize, Vector2i(maxRecordedImageSide, 0));
    // EXIF orientations run from 1 to 8, so 99 falls back to 1, the upright one.
    EXPECT_EQ(static_cast<int>(read.record.orientation), 1);
    EXPECT_EQ(readProperties({{"xmpMM:RenditionClass", XMPValue::renditionClass("proof")}}).fields.renditionClass,
              "proof");
}

TEST(FileMetadataReader, AnXMPFileWithoutOrientationLeavesItZero)
{
    TempDir dir;
    XMLDocument document;
    writeXMP(document, {{"xmp:Rating", XMPValue::real(3)}});
    auto path = dir.write("only.xmp", document.toString());
    Metadata record;
    ExtendedMetadataFields fields;
    loadMetadataFromDisk(urlNode(path), record, fields, nullptr);
    // 0 means that no orientation was stated, which differs from 1, a stated upright one. Turning
    // 0 into 1 here would lose that difference.
    EXPECT_EQ(static_cast<int>(record.orientation), 0);
    EXPECT_EQ(fields.rating, 3.0f);
    EXPECT_EQ(record.fileSize, std::filesystem::file_size(path));
    EXPECT_NE(fields.weakChecksum, MetadataBytes16{});
}

} // namespace
} // namespace quillo::test

namespace quillo::test {
namespace {

// A JPEG with an EXIF orientation, an embedded thumbnail and embedded XMP.
TEST(FileMetadataReader, AJPEGGivesSizeOrientationXMPAndALetterboxFreePreview)
{
    TempDir dir;
    XMLDocument packet;
    writeXMP(packet, {{"exif:DateTimeOriginal", at("2019-07-01T08:30:00+02:00")}, {"xmp:Rating", XMPValue::real(3)}});
    JPEGEncodeOptions options;
    // The orientation of 6 and the 160 x 120 thumbnail sit in the EXIF segment, while the date and
    // the rating come from the XMP segment, so the checks below need both to be read.
    options.segments = {exifSegment(6, makeJPEG(160, 120)), xmpSegment(packet.toString())};
    auto bytes = makeJPEG(600, 400, options);
    auto path = dir.write("photo.jpg", std::string(bytes.begin(), bytes.end()));
    runInLoop([&] {
        Metadata record;
        ExtendedMetadataFields fields;
        CountedRef<ImageTile> preview;
        loadMetadataFromDisk(urlNode(path), record, fields, &preview);
        // The size is that of the stored pixels. Orientation 6 is a quarter turn, but width and
        // height are not swapped for it.
        EXPECT_EQ(record.imageSize, Vector2i(600, 400));
        EXPECT_EQ(static_cast<int>(record.orientation), 6);
        EXPECT_EQ(record.captureTime.stdTime(), parseXMPDateTime("2019-07-01T08:30:00+02:00").instant());
        EXPECT_EQ(record.captureTime.offsetMinutes(), 120);
        EXPECT_FALSE(hasFlag(record.flags, MetadataFlags::captureTimeFallback));
        EXPECT_EQ(fields.rating, 3.0f);
        EXPECT_NE(fields.weakImageID, 0u);
        // 160 x 120 for a 3:2 picture: 7 rows cut at the top and bottom.
        ASSERT_TRUE(preview);
        // The full picture's shape gives 160 * 400 / 600 = 106.7 rows; taking 7 off each end of
        // 120 leaves 106. The preview is not turned either.
        EXPECT_EQ(preview->size(), Vector2i(160, 106));
    });
}

// An APP1 "Exif" payload whose IFD0 holds a Make entry of the given count
// and bytes (inline) and the model "HTC One_M8".
JPEGMarkerSegment makeAndModelSegment(std::uint32_t makeCount, std::vector<std::uint8_t> makeBytes)
{
    const std::string model = "HTC One_M8";
    // "II" marks little-endian data and 42 is the TIFF signature. Offsets inside the block count
    // from this first byte, so the block is built by itself and put behind the "Exif" prefix at
    // the end.
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
    put32(tiff, 8);
    put16(tiff, 2);
    put16(tiff, 0x010F);
    put16(tiff, 2);
    // The count is written as given and is not taken from the bytes, so a case can claim a count
    // of 0 while the value field still holds four bytes.
    put32(tiff, makeCount);
    // The value field of an entry is exactly four bytes; a shorter make is padded with zeros so
    // that the next entry starts where it should.
    makeBytes.resize(4);
    tiff.insert(tiff.end(), makeBytes.begin(), makeBytes.end());
    put16(tiff, 0x0110);
    put16(tiff, 2);
    put32(tiff, std::uint32_t(model.size() + 1));
    // The model needs 10 + 1 = 11 bytes, too many for the value field, so the entry holds an
    // offset: header 8, entry count 2, two entries of 12 and the next-directory link 4 make 38,
    // the place right behind this directory.
    put32(tiff, 8 + 2 + 2 * 12 + 4);
    put32(tiff, 0);
    tiff.insert(tiff.end(), model.begin(), model.end());
    tiff.push_back(0);
    JPEGMarkerSegment segment{0xE1, {'E', 'x', 'i', 'f', 0, 0}};
    segment.payload.insert(segment.payload.end(), tiff.begin(), tiff.end());
    return segment;
}

TEST(FileMetadataReader, TheModelIsReadWhenTheMakeIsEmpty)
{
    struct Case {
        const char* name;
        std::uint32_t makeCount;
        std::vector<std::uint8_t> makeBytes;
    };
    // All four are ways to write an empty make. The model entry follows the make in the directory,
    // so a reader that gives up at the make would lose it.
    const Case cases[] = {
        {"a lone zero byte", 1, {0}},
        {"no bytes", 0, {}},
        {"zero bytes", 4, {0, 0, 0, 0}},
        {"blanks", 4, {' ', ' ', ' ', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        JPEGEncodeOptions options;
        options.segments = {makeAndModelSegment(c.makeCount, c.makeBytes)};
        auto bytes = makeJPEG(64, 48, options);
        auto path = dir.write("phone.jpg", std::string(bytes.begin(), bytes.end()));
        runInLoop([&] {
            Metadata record;
            ExtendedMetadataFields fields;
            loadMetadataFromDisk(urlNode(path), record, fields, nullptr);
            EXPECT_EQ(fields.model, "HTC One_M8");
        });
    }
}

// An APP1 "Exif" payload as some phones write it: IFD0 with the make and a
// GPS directory whose coordinates are texts instead of three rationals.
JPEGMarkerSegment phoneSegmentWithTextGPS()
{
    std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
    put32(tiff, 8);
    // IFD0 at 8: Make (inline "LG"), GPS pointer; next IFD 0.
    put16(tiff, 2);
    put16(tiff, 0x010F);
    put16(tiff, 2);
    // The count of 3 is the two letters and the closing zero; the fourth byte is padding.
    put32(tiff, 3);
    tiff.insert(tiff.end(), {'L', 'G', 0, 0});
    // 8 + 2 + 24 + 4 = 38: the GPS directory starts right behind IFD0.
    const std::uint32_t gps = 8 + 2 + 2 * 12 + 4;
    put16(tiff, 0x8825);
    put16(tiff, 4);
    put32(tiff, 1);
    put32(tiff, gps);
    put32(tiff, 0);
    // GPS directory: references inline, coordinates as texts after it.
    const std::string latitude = "48.8566", longitude = "2.2944";
    // Behind the GPS directory of four entries: 38 + 2 + 48 + 4 = 92.
    const std::uint32_t texts = gps + 2 + 4 * 12 + 4;
    put16(tiff, 4);
    // An offset of 0 marks a text that fits into the entry itself. The latitude takes 7 + 1 bytes
    // at 92, so the longitude starts at 100.
    for (auto [tag, text, at] : {std::tuple{0x0001, std::string("N"), 0u}, std::tuple{0x0002, latitude, texts},
                                 std::tuple{0x0003, std::string("E"), 0u},
                                 std::tuple{0x0004, longitude, texts + std::uint32_t(latitude.size() + 1)}}) {
        put16(tiff, std::uint32_t(tag));
        put16(tiff, 2);
        put32(tiff, std::uint32_t(text.size() + 1));
        if (at == 0) {
            std::vector<std::uint8_t> inline_(text.begin(), text.end());
            inline_.resize(4);
            tiff.insert(tiff.end(), inline_.begin(), inline_.end());
        } else {
            put32(tiff, at);
        }
    }
    put32(tiff, 0);
    // The texts must follow in this order, each with its closing zero, or the offsets written
    // above would point to the wrong bytes.
    for (const std::string& text : {latitude, longitude}) {
        tiff.insert(tiff.end(), text.begin(), text.end());
        tiff.push_back(0);
    }
    JPEGMarkerSegment segment{0xE1, {'E', 'x', 'i', 'f', 0, 0}};
    segment.payload.insert(segment.payload.end(), tiff.begin(), tiff.end());
    return segment;
}

// The coordinates are not understood, and the rest of the file still is.
TEST(FileMetadataReader, APhonePhotoWithItsGPSAsTextIsRead)
{
    TempDir dir;
    JPEGEncodeOptions options;
    options.segments = {phoneSegmentWithTextGPS()};
    auto bytes = makeJPEG(64, 48, options);
    auto path = dir.write("phone.jpg", std::string(bytes.begin(), bytes.end()));
    runInLoop([&] {
        Metadata record;
        ExtendedMetadataFields fields;
        EXPECT_NO_THROW(loadMetadataFromDisk(urlNode(path), record, fields, nullptr));
        EXPECT_EQ(fields.make, "LG");
        EXPECT_EQ(record.imageSize, Vector2i(64, 48));
    });
}

// Files of other storages are read through their handler, never as native paths.
TEST(FileMetadataReader, AFileOfAnotherStorageIsReadThroughItsHandler)
{
    runInLoop([] {
        MemoryStorage& memory = MemoryStorage::fresh();
        XMLDocument document;
        writeXMP(document, {{"xmp:Rating", XMPValue::real(4)}});
        const std::string text = document.toString();
        memory.put("/held/only.xmp", text);
        Metadata record;
        ExtendedMetadataFields fields;
        loadMetadataFromDisk(parseURLNode("mem:/held/only.xmp"), record, fields, nullptr);
        EXPECT_EQ(fields.rating, 4.0f);
        // The size must also come from the storage, since there is no native file to ask.
        EXPECT_EQ(record.fileSize, text.size());

        Metadata missing;
        // A file that is not there is an error for the caller, not an empty record.
        EXPECT_THROW(loadMetadataFromDisk(parseURLNode("mem:/held/gone.xmp"), missing, fields, nullptr),
                     std::runtime_error);
    });
}

// A camera file cut short after its EXIF segment keeps its capture date;
// the missing image data is reported for the file.
TEST(FileMetadataReader, ACutOffJPEGIsFiledByTheDateOfItsCompleteExifSegment)
{
    TempDir dir;
    JPEGEncodeOptions options;
    options.segments = {exifSegmentOf({exifText(0x010F, "Camera")}, {exifText(0x9003, "2019:07:14 10:11:12")}, {})};
    // The filler makes the profile long enough for the cut at byte 1500 to land in it, behind the
    // complete EXIF segment.
    options.iccProfile.assign(3000, 0x5A);
    const auto bytes = makeJPEG(640, 480, options);
    const auto whole = dir.write("whole.jpg", std::string(bytes.begin(), bytes.end()));
    // Inside the colour profile, and inside the compressed data.
    const std::size_t cuts[] = {1500, bytes.size() - 200};
    runInLoop([&] {
        Metadata reference;
        ExtendedMetadataFields referenceFields;
        loadMetadataFromDisk(urlNode(whole), reference, referenceFields, nullptr);
        // Had the whole file fallen back to its modification time, the comparisons below would
        // prove nothing, so the test stops here.
        ASSERT_FALSE(hasFlag(reference.flags, MetadataFlags::captureTimeFallback));
        EXPECT_EQ(reference.imageSize, Vector2i(640, 480));
        for (std::size_t cut : cuts) {
            const auto path
                = dir.write("cut" + std::to_string(cut) + ".jpg", std::string(bytes.begin(), bytes.begin() + cut));
            // A new capture for each cut, so that a line logged for the first does not count for
            // the second.
            test::LogCapture log;
            Metadata record;
            ExtendedMetadataFields fields;
            loadMetadataFromDisk(urlNode(path), record, fields, nullptr);
            EXPECT_FALSE(hasFlag(record.flags, MetadataFlags::captureTimeFallback)) << cut;
            EXPECT_EQ(record.captureTime.stdTime(), reference.captureTime.stdTime()) << cut;
            EXPECT_EQ(fields.make, "Camera") << cut;
            // Only the cut inside the profile is reported, as the frame header with the image size
            // lies behind it. The other cut drops just the last 200 bytes of compressed data and
            // must stay silent.
            EXPECT_EQ(log.contains("Image data missing: " + urlNode(path).toString()), cut == cuts[0]) << cut;
        }
    });
}

// A date beside the capture date that does not read loses only itself:
// the record keeps its capture date and the other fields.
TEST(FileMetadataReader, AModifyDateThatDoesNotReadLosesOnlyItself)
{
    // A day that does not exist, a form with hyphens and a T where EXIF has colons and a blank,
    // and a year of 20 digits, which is beyond a 64-bit integer.
    const char* badDates[] = {"2017:02:30 12:00:00", "2017-03-04T05:06:07", "20170000000000000000:03:04 05:06:07"};
    TempDir dir;
    // Each file has the same make and capture date; only the extra entries of the main directory
    // differ. The list is taken by value because the make is appended to it.
    const auto jpegWith = [&](const std::string& name, std::vector<ExifEntry> main) {
        JPEGEncodeOptions options;
        main.push_back(exifText(0x010F, "Camera"));
        options.segments = {exifSegmentOf(main, {exifText(0x9003, "2019:07:14 10:11:12")}, {})};
        const auto bytes = makeJPEG(64, 48, options);
        return dir.write(name, std::string(bytes.begin(), bytes.end()));
    };
    runInLoop([&] {
        Metadata reference;
        ExtendedMetadataFields referenceFields;
        // Without a modify date this file gives the capture time that the others have to match.
        loadMetadataFromDisk(urlNode(jpegWith("sound.jpg", {})), reference, referenceFields, nullptr);
        ASSERT_FALSE(hasFlag(reference.flags, MetadataFlags::captureTimeFallback));
        int n = 0;
        for (const char* date : badDates) {
            SCOPED_TRACE(date);
            const auto path = jpegWith("bad" + std::to_string(n++) + ".jpg", {exifText(0x0132, date)});
            test::LogCapture log;
            Metadata record;
            ExtendedMetadataFields fields;
            ASSERT_NO_THROW(loadMetadataFromDisk(urlNode(path), record, fields, nullptr));
            EXPECT_FALSE(hasFlag(record.flags, MetadataFlags::captureTimeFallback));
            EXPECT_EQ(record.captureTime.stdTime(), reference.captureTime.stdTime());
            EXPECT_EQ(fields.make, "Camera");
            EXPECT_EQ(record.imageSize, Vector2i(64, 48));
            EXPECT_TRUE(log.contains("Skipping metadata property tiff:DateTime"));
        }
    });
}

// Properties that arrive as XMP: one whose value cannot be produced is left
// out with a line naming it, and the others are read.
TEST(FileMetadataReader, AnXMPPropertyThatDoesNotReadLosesOnlyItself)
{
    test::LogCapture log;
    Read read;
    loadMetadata(
        1000, ZonedTime::utc(5'000'000), MetadataBytes16{},
        [&](XMPMetadataHandler& handler) {
            // Setting the property does not throw; the exception comes when the value is asked
            // for, so it has to be caught for each property.
            const auto fails = []() -> XMPValue { throw std::runtime_error("Invalid date or time: 2017-02-30"); };
            const XMPValue digitized = at("2020-05-02T12:00:00Z");
            handler.set("exif:DateTimeOriginal", XMPLazyValue(fails));
            handler.set("xmp:Rating", XMPLazyValue(fails));
            // The good values come after the failing ones, so reading must go on past a failure to
            // reach them.
            handler.set("exif:DateTimeDigitized", XMPLazyValue([&] { return digitized; }));
            handler.set("tiff:Make", XMPLazyValue([] { return XMPValue::properName("Camera"); }));
        },
        read.record, read.fields);
    // With the original date unreadable, the digitized one is next in rank and is used, as if the
    // first had not been there.
    EXPECT_EQ(read.record.captureTime.stdTime(), parseXMPDateTime("2020-05-02T12:00:00Z").instant());
    EXPECT_EQ(read.fields.make, "Camera");
    // A rating that cannot be read stays at its initial 0.
    EXPECT_EQ(read.fields.rating, 0.0f);
    EXPECT_TRUE(log.contains("Skipping metadata property exif:DateTimeOriginal: Invalid date or time: 2017-02-30"));
    EXPECT_TRUE(log.contains("Skipping metadata property xmp:Rating"));

    // The same from a sidecar whose capture date is no date.
    runInLoop([] {
        MemoryStorage& memory = MemoryStorage::fresh();
        memory.put("/held/odd.xmp",
                   R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                   R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:exif="http://ns.adobe.com/exif/1.0/")"
                   R"( xmp:Rating="4" exif:DateTimeOriginal="2017:02:30 12:00:00")"
                   R"( exif:DateTimeDigitized="2020-05-02T12:00:00Z"/></rdf:RDF></x:xmpmeta>)");
        Metadata record;
        ExtendedMetadataFields fields;
        ASSERT_NO_THROW(loadMetadataFromDisk(parseURLNode("mem:/held/odd.xmp"), record, fields, nullptr));
        EXPECT_EQ(fields.rating, 4.0f);
        // The date of 30 February is dropped and the digitized date takes its place, while the
        // rating from the same element is still read.
        EXPECT_EQ(record.captureTime.stdTime(), parseXMPDateTime("2020-05-02T12:00:00Z").instant());
    });
}

} // namespace
} // namespace quillo::test
