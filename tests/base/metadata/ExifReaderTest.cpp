/*
 * Builds small EXIF blocks in memory, runs them through parseExif and checks which tags come out,
 * in what order and with what error text. The usual path is that a TiffBuilder appends values and
 * sub-directories first, then the directory pointing at them, and setFirstDirectory names the
 * entry point. read() then turns the callback's tags and a thrown error into one ReadResult. Maker
 * notes have helpers of their own, since their directory depends on the vendor named in the make
 * tag. The last tests measure how much the reader hands out, for blocks built to inflate it and
 * for large sound ones.
 */
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/metadata/ExifReader.h"
#include "ExifBombs.h"
#include "RealShapedExif.h"
#include "TiffBuilder.h"

namespace quillo {
namespace {

using test::TiffBuilder;
using test::TiffEntry;
using Bytes = std::vector<std::uint8_t>;
using G = MetadataGroup;

// A copy of one reported tag that owns its value bytes, so it can be compared after the parsed
// block, often a temporary, is gone. The byte order is not kept; tests that care compare the raw
// bytes.
struct Reported {
    MetadataGroup group;
    std::uint16_t id;
    ExifFormat format;
    std::uint32_t count;
    Bytes value;

    friend bool operator==(const Reported&, const Reported&) = default;
};

std::ostream& operator<<(std::ostream& os, const Reported& r)
{
    return os << metadataGroupName(r.group) << ":" << std::hex << r.id << std::dec << " count " << r.count;
}

// The outcome of one parse. An empty error means that parseExif returned normally; tags may be
// filled even when there is an error, because they are collected as they are reported.
struct ReadResult {
    std::vector<Reported> tags;
    std::string error;

    // Reduces the tags to group and id in reporting order. The group is needed because ids repeat
    // across directories, such as 0x0001 in both the interoperability and the GPS directory.
    std::vector<std::pair<G, std::uint16_t>> ids() const
    {
        std::vector<std::pair<G, std::uint16_t>> out;
        for (const Reported& r : tags)
            out.emplace_back(r.group, r.id);
        return out;
    }
};

// Parses a block and records what happens. Only std::runtime_error is caught, so any other
// exception type escapes and fails the test instead of passing for an ordinary parse error.
ReadResult read(const Bytes& data)
{
    ReadResult result;
    try {
        parseExif(data, [&](const ExifTagInfo& tag) {
            result.tags.push_back(
                {tag.group, tag.id, tag.format, tag.count, Bytes(tag.value.begin(), tag.value.end())});
            return true;
        });
    } catch (const std::runtime_error& e) {
        result.error = e.what();
    }
    return result;
}

// TIFF format codes as plain numbers, so that entries can mix them freely with codes the reader
// must skip, such as 0 and 14.
constexpr std::uint16_t ascii = 2, uint16 = 3, uint32 = 4, urational = 5, undefined = 7;

TEST(ExifReaderTest, HeaderErrors)
{
    struct Case {
        Bytes data;
        std::string error;
    };
    // In the first case offset 8 is the end of the eight bytes, so it passes as an offset but the
    // entry count cannot be read; offset 9 lies past the end and gets its own message. The fourth
    // case has the 42 in the wrong byte order for MM. With six bytes the marker is whole but the
    // offset is cut short.
    const Case cases[] = {
        {{'I', 'I', '*', 0, 8, 0, 0, 0}, "Invalid read offset"},
        {{'I', 'I', '*', 0, 9, 0, 0, 0}, "EXIF offset out of range"},
        {{'M', 'M', 0, '*', 0, 0, 0, 8}, "Invalid read offset"},
        {{'M', 'M', '*', 0, 0, 0, 0, 8}, "Invalid EXIF marker"},
        {{'I', 'I', '*'}, "Invalid EXIF marker"},
        {{'I', 'I', '*', 0, 8, 0}, "Invalid read offset"},
        {{}, "Invalid EXIF marker"},
    };
    for (const Case& c : cases) {
        const ReadResult r = read(c.data);
        EXPECT_EQ(r.error, c.error) << testing::PrintToString(c.data);
        EXPECT_TRUE(r.tags.empty());
    }
}

// IFD0 with make, EXIF pointer, model, GPS pointer; an EXIF directory with
// an interoperability pointer; a GPS directory; a thumbnail directory.
Bytes typicalBlock(Endian endian)
{
    TiffBuilder b(endian);
    // Directories are built from the innermost outwards, because a pointer entry needs the offset
    // at which its target already stands.
    const auto interop = b.directory({{0x0001, ascii, 4, TiffBuilder::text("R98")}});
    const auto exif = b.directory({{0x829D, urational, 1, b.rationals({{28, 10}})},
                                   {0xA005, uint32, 1, b.u32(interop)},
                                   {0x829A, urational, 1, b.rationals({{1, 250}})}});
    const auto gps = b.directory({{0x0001, ascii, 2, TiffBuilder::text("N")},
                                  {0x0002, urational, 3, b.rationals({{48, 1}, {51, 1}, {2400, 100}})}});
    const auto thumbnail = b.directory({{0x0100, uint32, 1, b.u32(160)}});
    // The last argument is the offset of the next directory, which chains the thumbnail behind
    // this one rather than below it.
    const auto first = b.directory({{0x010F, ascii, 6, TiffBuilder::text("Maker")},
                                    {0x8769, uint32, 1, b.u32(exif)},
                                    {0x0110, ascii, 6, TiffBuilder::text("Model")},
                                    {0x8825, uint32, 1, b.u32(gps)}},
                                   thumbnail);
    b.setFirstDirectory(first);
    return b.bytes();
}

TEST(ExifReaderTest, SubDirectoriesAreReadWhereTheirPointersStand)
{
    for (Endian endian : {Endian::littleEndian, Endian::bigEndian}) {
        const ReadResult r = read(typicalBlock(endian));
        EXPECT_EQ(r.error, "");
        // The tags of a sub-directory appear in place of its pointer: 0x829D, then the
        // interoperability tag, then 0x829A. The pointers 0x8769, 0xA005 and 0x8825 are not
        // reported themselves.
        const std::vector<std::pair<G, std::uint16_t>> expected = {
            {G::tiff, 0x010F},
            {G::exif, 0x829D},
            {G::interop, 0x0001},
            {G::exif, 0x829A},
            {G::tiff, 0x0110},
            {G::gps, 0x0001},
            {G::gps, 0x0002},
            {G::ifd1, 0x0100},
        };
        EXPECT_EQ(r.ids(), expected);
        ASSERT_EQ(r.tags.size(), expected.size());
        EXPECT_EQ(r.tags[0].value, TiffBuilder::text("Maker"));
        EXPECT_EQ(r.tags[6].format, ExifFormat::urational);
        EXPECT_EQ(r.tags[6].count, 3u);
        // Values are handed out in the block's own byte order, so the expected bytes must be built
        // with the same endianness.
        EXPECT_EQ(r.tags[6].value, TiffBuilder(endian).rationals({{48, 1}, {51, 1}, {2400, 100}}));
        for (const Reported& tag : r.tags)
            EXPECT_EQ(tag.value.size(), metadataFormatSize(tag.format) * tag.count);
    }
}

TEST(ExifReaderTest, ADirectoryChainedToItselfIsReadOnce)
{
    TiffBuilder b;
    // The first directory written lands at offset 8, so a next offset of 8 points back at itself.
    // The assertion below guards that assumption; without it the test could pass without any loop.
    const auto at = b.directory({{0x0100, uint32, 1, b.u32(1)}}, 8);
    ASSERT_EQ(at, 8u);
    EXPECT_EQ(read(b.bytes()).ids(), (std::vector<std::pair<G, std::uint16_t>>{{G::tiff, 0x0100}}));
}

TEST(ExifReaderTest, DirectoriesSixtyFourKibibytesApartAreAllRead)
{
    TiffBuilder b;
    // The directories stand at 8, 65544 and 131080, which agree in their low 16 bits. A reader
    // remembering visited offsets in 16 bits would take the second for the first and stop there.
    b.directory({{0x0100, uint32, 1, b.u32(1)}}, 8 + 65536);
    b.padTo(8 + 65536);
    b.directory({{0x0101, uint32, 1, b.u32(2)}}, 8 + 2 * 65536);
    b.padTo(8 + 2 * 65536);
    b.directory({{0x0102, uint16, 1, b.u16(3)}});
    const std::vector<std::pair<G, std::uint16_t>> expected = {{G::tiff, 0x0100}, {G::ifd1, 0x0101}, {G::ifd1, 0x0102}};
    EXPECT_EQ(read(b.bytes()).ids(), expected);
}

// The thumbnail's directory never passes for the main image: its size tags
// name no field, and its sub-directory pointers are not followed.
TEST(ExifReaderTest, TheChainAfterTheFirstDirectoryDescribesOtherImages)
{
    TiffBuilder b;
    const auto exif = b.directory({{0xA002, uint32, 1, b.u32(64)}});
    const auto thumbnail = b.directory(
        {{0x0100, uint32, 1, b.u32(256)}, {0x0101, uint32, 1, b.u32(192)}, {0x8769, uint32, 1, b.u32(exif)}});
    const auto first = b.directory({{0x0100, uint32, 1, b.u32(1280)}, {0x0101, uint32, 1, b.u32(960)}}, thumbnail);
    b.setFirstDirectory(first);
    const ReadResult r = read(b.bytes());
    EXPECT_EQ(r.error, "");
    const std::vector<std::pair<G, std::uint16_t>> expected
        = {{G::tiff, 0x0100}, {G::tiff, 0x0101}, {G::ifd1, 0x0100}, {G::ifd1, 0x0101}, {G::ifd1, 0x8769}};
    // The EXIF pointer in the chained directory is reported as a plain ifd1 tag, and 0xA002 from
    // the directory it names is absent.
    EXPECT_EQ(r.ids(), expected);
    ASSERT_EQ(r.tags.size(), expected.size());
    EXPECT_EQ(r.tags[0].value, b.u32(1280));
    for (const Reported& tag : r.tags)
        EXPECT_EQ(findMetadataField(tag.group, tag.id).has_value(), tag.group == G::tiff) << tag;
    EXPECT_EQ(metadataGroupName(G::ifd1), "ifd1");
}

TEST(ExifReaderTest, DamagedEntriesAndDirectories)
{
    TiffBuilder b;
    // A directory whose entry table runs past the end is dropped silently.
    const Bytes shortDirectory = {0xFF, 0xFF, 1, 2};
    // The bytes FF FF claim 65535 entries of twelve bytes each, far more than the block holds.
    const auto broken = b.append(shortDirectory);
    // Good entries stand before, between and after the damaged ones, to show that each bad entry
    // costs itself alone. The size of 0x40000000 rationals is 2^33 bytes, which wraps to 0 in
    // 32-bit arithmetic and would then look like a harmless empty value.
    const auto first = b.directory({
        {0x0100, uint32, 1, b.u32(1)},
        {0x0101, urational, 0x40000000, {}},  // byte size beyond 32 bits: skipped
        {0x0102, ascii, 100, b.u32(0xFFFF)},   // value outside the data: skipped
        {0x8825, uint32, 1, b.u32(0x100000)}, // pointer beyond the data: an ordinary tag
        {0x8769, uint32, 1, b.u32(broken)},
        {0x0103, 14, 1, b.u16(1)}, // unknown formats: skipped
        {0x0104, 0, 1, b.u16(1)},
        {0x0105, uint16, 1, b.u16(1)},
    });
    b.setFirstDirectory(first);
    const ReadResult r = read(b.bytes());
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.ids(),
              (std::vector<std::pair<G, std::uint16_t>>{{G::tiff, 0x0100}, {G::tiff, 0x8825}, {G::tiff, 0x0105}}));
}

// A raw developer's PNG export holds an entry of format 0 before the EXIF
// pointer: the entries after it, the EXIF directory among them, are read.
TEST(ExifReaderTest, AnEntryOfNoFormatIsSkipped)
{
    const ReadResult r = read(test::darktableExif());
    EXPECT_EQ(r.error, "");
    const auto ids = r.ids();
    // 0x9003 is expected once in the EXIF directory and once in the first one, which is why the
    // group is part of the comparison.
    for (const std::pair<G, std::uint16_t>& id :
         {std::pair{G::tiff, std::uint16_t{0x0112}}, {G::tiff, 0x0128}, {G::exif, 0x9003}, {G::tiff, 0x9003}})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << metadataGroupName(id.first) << " " << id.second;
    EXPECT_EQ(std::count(ids.begin(), ids.end(), std::pair{G::tiff, std::uint16_t{0x0001}}), 0);
    EXPECT_EQ(r.tags.size(), 8u + 12u);
}

TEST(ExifReaderTest, TagsBeforeAnErrorStayReported)
{
    struct Case {
        const char* name;
        TiffEntry bad;
    };
    // Unlike the damaged entries that are skipped, these two end the parse. The pointer has only
    // two of the four bytes of an offset. The note has nine bytes, the eight letters and a
    // terminator, while its directory offset occupies bytes 8 to 11.
    const Case cases[] = {
        {"pointer shorter than four bytes", {0x8769, 1, 2, {1, 2}}},
        {"Fujifilm note shorter than twelve bytes", {0x927C, undefined, 9, TiffBuilder::text("FUJIFILM")}},
    };
    for (const Case& c : cases) {
        TiffBuilder b;
        const auto first = b.directory({{0x0100, uint32, 1, b.u32(1)}, c.bad, {0x0101, uint32, 1, b.u32(2)}});
        b.setFirstDirectory(first);
        const ReadResult r = read(b.bytes());
        EXPECT_EQ(r.error, "Invalid read offset") << c.name;
        // 0x0100 precedes the bad entry and is kept; 0x0101 follows it and is never reached.
        EXPECT_EQ(r.ids(), (std::vector<std::pair<G, std::uint16_t>>{{G::tiff, 0x0100}})) << c.name;
    }

    // A next-directory offset past the end fails after the directory's tags.
    TiffBuilder b;
    b.directory({{0x0100, uint32, 1, b.u32(1)}}, 0x7000);
    const ReadResult r = read(b.bytes());
    EXPECT_EQ(r.error, "Invalid read offset");
    EXPECT_EQ(r.tags.size(), 1u);
}

// A maker note: `prefix`, zero bytes up to `offset`, then a directory of one
// 16-bit entry.
Bytes makerNote(std::string_view prefix, std::size_t offset, std::uint16_t tag = 0x0008)
{
    Bytes note(prefix.begin(), prefix.end());
    // Taking the larger size keeps a prefix longer than the offset from being cut; in that case
    // the directory starts right after the prefix.
    note.resize(std::max(note.size(), offset), 0);
    // In order: one entry, the tag, format 3, count 1, the value 7 padded to four bytes, and a
    // next offset of zero, with two spare zero bytes at the end. All numbers are little-endian, so
    // the note suits only a little-endian block.
    const Bytes directory = {1, 0, static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), 3, 0, 1, 0,
                             0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    note.insert(note.end(), directory.begin(), directory.end());
    return note;
}

// Wraps a maker note in a block with make and model. Both stand before the EXIF pointer, and
// sub-directories are read where their pointer stands, so they have been passed by the time the
// note is reached. Their counts include the text's terminator, which matters for matching the
// model.
ReadResult readWithMakerNote(std::string_view make, const Bytes& note, std::string_view model = "Model")
{
    TiffBuilder b;
    const auto exif = b.directory({{0x927C, undefined, static_cast<std::uint32_t>(note.size()), note}});
    const auto first = b.directory({{0x010F, ascii, static_cast<std::uint32_t>(make.size() + 1), TiffBuilder::text(make)},
                                    {0x0110, ascii, static_cast<std::uint32_t>(model.size() + 1), TiffBuilder::text(model)},
                                    {0x8769, uint32, 1, b.u32(exif)}});
    b.setFirstDirectory(first);
    return read(b.bytes());
}

TEST(ExifReaderTest, MakerNotesByVendor)
{
    using namespace std::string_view_literals;
    struct Case {
        std::string_view make;
        std::string_view prefix;
        std::size_t offset;
        MetadataGroup group; // unknown: the note stays one raw tag
        std::string_view model = "Model";
    };
    // The prefixes are string views with the sv suffix, because a plain C string would end at the
    // first embedded zero. Some makes need the prefix to choose a layout: NIKON gives type 1, type
    // 3 or no known type by the byte after the name, and type 2 with no prefix at all.
    const Case cases[] = {
        {"OLYMPUS", "OLYMP\0\1"sv, 8, G::makerNotesOlympusType1},
        {"SEIKO EPSON", "EPSON", 8, G::makerNotesOlympusType1},
        {"OLYMPUS", "OLYMPUS\0II\3\0"sv, 12, G::unknown},
        {"NIKON CORPORATION", "Nikon\0\2"sv, 18, G::makerNotesNikonType3},
        {"NIKON", "Nikon\0\1"sv, 8, G::makerNotesNikonType1},
        {"NIKON", "Nikon\0\3"sv, 18, G::unknown},
        {"nikon", "", 0, G::makerNotesNikonType2},
        {"Canon", "", 0, G::makerNotesCanon},
        {"CASIO COMPUTER", "QVC\0\0\0"sv, 6, G::makerNotesCasioType2},
        {"Casio", "", 0, G::makerNotesCasioType1},
        {"KYOCERA", "KYOCERA            \0\0\0"sv, 22, G::makerNotesKyocera},
        {"Minolta Co", "", 0, G::makerNotesMinolta},
        {"Panasonic", "Panasonic\0\0\0"sv, 12, G::makerNotesPanasonic},
        {"Leica Camera AG", "", 0, G::unknown},
        {"PENTAX Corporation", "AOC\0"sv, 6, G::makerNotesPentax},
        {"Asahi", "", 0, G::makerNotesAsahi},
        {"Sony", "SONY DSC \0\0\0"sv, 12, G::makerNotesSony},
        {"SIGMA", "SIGMA\0\0\0"sv, 10, G::makerNotesSigmaSD1, "SIGMA SD1"},
        {"SIGMA", "FOVEON\0\0"sv, 10, G::makerNotesSigmaFoveon, "SIGMA SD14"},
        {"Unknown", "", 0, G::unknown},
    };
    for (const Case& c : cases) {
        Bytes note = makerNote(c.prefix, c.offset);
        // The model tag holds its terminator, so "SIGMA SD1" only matches
        // when the model is written without one.
        ReadResult r;
        if (c.model == "SIGMA SD1") {
            TiffBuilder b;
            const auto exif = b.directory({{0x927C, undefined, static_cast<std::uint32_t>(note.size()), note}});
            const auto first = b.directory({{0x010F, ascii, 6, TiffBuilder::text("SIGMA")},
                                            {0x0110, ascii, 9, TiffBuilder::text("SIGMA SD1", false)},
                                            {0x8769, uint32, 1, b.u32(exif)}});
            b.setFirstDirectory(first);
            r = read(b.bytes());
        } else {
            r = readWithMakerNote(c.make, note, c.model);
        }
        EXPECT_EQ(r.error, "") << c.make;
        // Make and model give two tags. The third is either the one entry inside the note or, for
        // a layout that is not recognised, the whole note as one undefined value.
        ASSERT_EQ(r.tags.size(), 3u) << c.make;
        if (c.group == G::unknown) {
            EXPECT_EQ(r.tags[2], (Reported{G::exif, 0x927C, ExifFormat::undefined, static_cast<std::uint32_t>(note.size()), note}))
                << c.make;
        } else {
            EXPECT_EQ(r.tags[2], (Reported{c.group, 0x0008, ExifFormat::uint16, 1, {7, 0}})) << c.make;
        }
    }
    // A model "SIGMA SD1" with its terminator is ten bytes: not the SD1.
    const ReadResult sd1 = readWithMakerNote("SIGMA", makerNote("SIGMA\0\0\0"sv, 10), "SIGMA SD1");
    ASSERT_EQ(sd1.tags.size(), 3u);
    EXPECT_EQ(sd1.tags[2].group, G::makerNotesSigmaFoveon);
}

TEST(ExifReaderTest, FujifilmNoteNamesItsDirectoryOffset)
{
    Bytes note = makerNote("FUJIFILM", 16);
    note[8] = 16; // little-endian offset at bytes 8-11
    const ReadResult r = readWithMakerNote("FUJIFILM", note);
    ASSERT_EQ(r.tags.size(), 3u);
    EXPECT_EQ(r.tags[2].group, G::makerNotesFuji);

    // An offset beyond the note leaves it one raw tag.
    note[8] = 200;
    // The note is 36 bytes long, 16 before the directory and 20 of directory, so offset 200 lies
    // outside it. No error is expected, just the raw note in the EXIF group.
    EXPECT_EQ(readWithMakerNote("FUJIFILM", note).tags[2].group, G::exif);
}

TEST(ExifReaderTest, CanonArraysAreReportedElementByElement)
{
    Bytes note = {2, 0};
    // Appends one twelve-byte little-endian directory entry. Just the low 16 bits of the count are
    // written, which is enough for the counts used here.
    auto entry = [&](std::uint16_t tag, std::uint16_t format, std::uint32_t count, std::uint32_t value) {
        const Bytes e = {static_cast<std::uint8_t>(tag),  static_cast<std::uint8_t>(tag >> 8),
                         static_cast<std::uint8_t>(format), 0,
                         static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), 0, 0,
                         static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                         static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        note.insert(note.end(), e.begin(), e.end());
    };
    // The array's 20 value bytes follow the note in the EXIF directory's data.
    TiffBuilder b;
    Bytes array;
    for (std::uint16_t i = 0; i < 10; ++i) {
        array.push_back(static_cast<std::uint8_t>(100 + i));
        array.push_back(0);
    }
    // The array must be placed before the note is written, because the note's entry holds the
    // array's offset within the whole block, not within the note.
    const auto arrayAt = b.append(array);
    entry(0x0004, uint16, 10, arrayAt);
    entry(0x0008, uint32, 1, 1234);
    note.insert(note.end(), {0, 0, 0, 0});
    const auto exif = b.directory({{0x927C, undefined, static_cast<std::uint32_t>(note.size()), note}});
    const auto first = b.directory({{0x010F, ascii, 6, TiffBuilder::text("Canon")}, {0x8769, uint32, 1, b.u32(exif)}});
    b.setFirstDirectory(first);
    const ReadResult r = read(b.bytes());
    EXPECT_EQ(r.error, "");
    // One make tag, nine array elements and one ordinary entry. The array has ten elements, but
    // element 0 is not reported.
    ASSERT_EQ(r.tags.size(), 1u + 9u + 1u);
    for (std::uint16_t i = 1; i < 10; ++i) {
        // Element i becomes a tag of its own with id 0xC400 + i, and is reported as int16 although
        // the entry says uint16. Element 3, for example, is 0xC403 with the value 103.
        EXPECT_EQ(r.tags[i], (Reported{G::makerNotesCanon, static_cast<std::uint16_t>(0xC400 + i), ExifFormat::int16, 1,
                                       {static_cast<std::uint8_t>(100 + i), 0}}));
    }
    EXPECT_EQ(r.tags[10].id, 0x0008);
}

// What the reader hands out: a unit per tag and one per value byte.
std::uint64_t workOf(const Bytes& block)
{
    std::uint64_t work = 0;
    parseExif(block, [&](const ExifTagInfo& tag) {
        work += 1 + tag.value.size();
        return true;
    });
    return work;
}

// Compares the work for a 4 KiB block with that for blocks 4 and 16 times as large. Without a
// bound the Canon case would go from 170 entries times 1024 elements to 2730 times 16384, about
// 256 times the work for 16 times the size.
TEST(ExifReaderTest, HostileBlocksCostWorkInProportionToTheirSize)
{
    struct Case {
        const char* name;
        Bytes (*make)(std::size_t size);
    };
    const Case cases[] = {
        {"Canon array entries sharing one array",
         test::sharedCanonArrayBlock},
        {"first-directory entries sharing one text", test::sharedTextBlock},
    };
    for (const Case& c : cases) {
        const Bytes base = c.make(4096);
        const std::uint64_t baseWork = workOf(base);
        // Ensures that the base block already yields more work than it has bytes; a reader that
        // returned next to nothing would otherwise meet the limit below trivially.
        EXPECT_GT(baseWork, base.size()) << c.name;
        for (std::size_t scale : {4, 16}) {
            const Bytes block = c.make(4096 * scale);
            // The comparison is fair only if the block itself grows no faster than the scale; 64
            // bytes are allowed for rounding.
            ASSERT_LE(block.size(), base.size() * scale + 64) << c.name;
            EXPECT_LE(workOf(block), baseWork * scale) << c.name << " at " << scale << " times the size";
        }
    }
}

// The bound leaves room for every tag of a sound block, however large.
TEST(ExifReaderTest, LargeSoundBlocksAreReadWhole)
{
    // Six arrays of 5,000 elements fill most of 64 KiB.
    std::size_t elements = 0;
    parseExif(test::canonArrayBlock(6, 5000, false), [&](const ExifTagInfo& tag) {
        elements += tag.group == G::makerNotesCanon;
        return true;
    });
    // Element 0 of each array is not reported, hence 4999 rather than 5000.
    EXPECT_EQ(elements, 6u * 4999u);

    // 4,000 texts of their own.
    TiffBuilder b;
    std::vector<TiffEntry> entries;
    // The ids run from 0x1000 to 0x1F9F, clear of the pointer tags. Each text is eight bytes with
    // its terminator, too long to sit inside the entry, so each one has storage of its own.
    for (std::uint16_t i = 0; i < 4000; ++i)
        entries.push_back({static_cast<std::uint16_t>(0x1000 + i), ascii, 8, TiffBuilder::text("seven..")});
    b.setFirstDirectory(b.directory(entries));
    EXPECT_EQ(read(b.bytes()).tags.size(), 4000u);
}

} // namespace
} // namespace quillo
