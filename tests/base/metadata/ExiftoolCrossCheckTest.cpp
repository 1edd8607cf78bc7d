// Blocks built here are read by our readers and by exiftool (when it is
// installed) from the same bytes; both must agree. Sidecars we write must
// pass exiftool's validation.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/metadata/ExifReader.h"
#include "base/metadata/IPTCReader.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "base/metadata/XMPWriter.h"
#include "support/ScopedTimeZone.h"
#include "support/TempDir.h"
#include "TiffBuilder.h"

namespace quillo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TiffBuilder;

// The shell's `command -v` exits with 0 only when it finds the program. Its output is discarded,
// so a machine without exiftool gives a skipped test and no stray text.
bool haveExiftool() { return std::system("command -v exiftool > /dev/null 2>&1") == 0; }

// Collects what the command writes to its standard output. The exit status is dropped and a pipe
// that can't be opened gives an empty string, so callers notice a failure only by the text they
// get back.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The newline at the end of the text adds no empty last element, but empty lines in between are
// kept, so an index still matches the line's position.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

void putSegment(Bytes& jpeg, std::uint8_t marker, std::string_view signature, const Bytes& payload)
{
    // The length counts its own two bytes, the signature and the payload, but not the marker: a
    // 6-byte signature and a 100-byte payload give 108. Only the low 16 bits are written, so the
    // sum must stay below 65536.
    const std::size_t length = 2 + signature.size() + payload.size();
    jpeg.insert(jpeg.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    jpeg.insert(jpeg.end(), signature.begin(), signature.end());
    jpeg.insert(jpeg.end(), payload.begin(), payload.end());
}

Bytes exifBlock()
{
    // Big-endian here; the values must come from this same builder so that their bytes match the
    // header's byte order.
    TiffBuilder b(Endian::bigEndian);
    constexpr std::uint16_t ascii = 2, uint16 = 3, uint32 = 4, urational = 5, rational = 10;
    // The builder takes raw unsigned pairs, so a negative numerator is given in two's complement:
    // 0xFFFFFFFD over 3 reads as -3/3, an exposure bias of -1.
    const auto exif = b.directory({{0x829D, urational, 1, b.rationals({{28, 10}})},
                                   {0x829A, urational, 1, b.rationals({{1, 250}})},
                                   {0x9204, rational, 1, b.rationals({{0xFFFFFFFD, 3}})},
                                   {0x8827, uint16, 1, b.u16(400)},
                                   {0xA434, ascii, 5, TiffBuilder::text("Lens")}});
    // 48 degrees 51 minutes 24 seconds north is 48.8566..., which the sidecar test expects again
    // in decimal form.
    const auto gps = b.directory({{0x0001, ascii, 2, TiffBuilder::text("N")},
                                  {0x0002, urational, 3, b.rationals({{48, 1}, {51, 1}, {2400, 100}})},
                                  {0x0003, ascii, 2, TiffBuilder::text("E")},
                                  {0x0004, urational, 3, b.rationals({{2, 1}, {17, 1}, {4000, 100}})}});
    const auto first = b.directory({{0x010F, ascii, 6, TiffBuilder::text("Maker")},
                                    {0x0110, ascii, 6, TiffBuilder::text("Model")},
                                    {0x0112, uint16, 1, b.u16(6)},
                                    {0x8769, uint32, 1, b.u32(exif)},
                                    {0x8825, uint32, 1, b.u32(gps)}});
    // The header points at offset 8 until now, where the EXIF sub-directory was written first;
    // without this call readers would take that one for the main directory.
    b.setFirstDirectory(first);
    return b.bytes();
}

Bytes iptcBlock()
{
    Bytes out;
    // A dataset is the marker 0x1C, the record (2 here), the dataset number, a big-endian 16-bit
    // size and the value.
    auto dataset = [&](std::uint8_t number, std::string_view value) {
        out.insert(out.end(), {0x1C, 2, number, static_cast<std::uint8_t>(value.size() >> 8),
                               static_cast<std::uint8_t>(value.size())});
        out.insert(out.end(), value.begin(), value.end());
    };
    // The explicit length is needed because the value starts with a NUL, at which a plain literal
    // would end.
    dataset(0, std::string_view("\0\4", 2));
    dataset(5, "Title");
    // Two separate datasets with the same number: both readers must gather them into one keyword
    // list.
    dataset(25, "a");
    dataset(25, "b");
    dataset(10, "5");
    dataset(90, "Paris");
    return out;
}

// A JPEG shell holding the blocks (no image: exiftool reads the segments).
Bytes jpegWith(const Bytes& exif, const Bytes& iptc)
{
    Bytes jpeg = {0xFF, 0xD8};
    putSegment(jpeg, 0xE1, std::string_view("Exif\0\0", 6), exif);
    // The resource header is 12 bytes: the signature, the id 0x0404, an empty padded name and a
    // 32-bit size. The upper half of the size is fixed to zero, so the IPTC data must be shorter
    // than 65536 bytes.
    Bytes irb = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, static_cast<std::uint8_t>(iptc.size() >> 8),
                 static_cast<std::uint8_t>(iptc.size())};
    irb.insert(irb.end(), iptc.begin(), iptc.end());
    // Resource data is padded to an even length, while the size field keeps the unpadded count.
    // The datasets built above take 45 bytes, so the padding is really used.
    if (irb.size() % 2)
        irb.push_back(0);
    putSegment(jpeg, 0xED, std::string_view("Photoshop 3.0\0", 14), irb);
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

// Our reading of the blocks, as the text forms of the XMP values.
std::map<std::string, XMPValue> readOurs(const Bytes& exif, const Bytes& iptc)
{
    std::map<std::string, XMPValue> values;
    // The value is read inside the callback, while the handler is delivering it; a key delivered
    // twice keeps the later value.
    XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
        values[std::string(key)] = value.get();
        return true;
    });
    // Joins the two halves: the parsers report tags by group and id, the handler wants fields.
    // Tags without a known field are passed over, and true lets the parser go on.
    auto feed = [&](const ExifTagInfo& tag) {
        if (const auto field = findMetadataField(tag.group, tag.id))
            handler.set(*field, tag.value, tag.endian);
        return true;
    };
    parseExif(exif, feed);
    parseIPTC(iptc, feed);
    // Coordinates arrive as two tags, value and reference, and come out only here; without this
    // call the GPS lookups in the test would throw.
    handler.finalize();
    return values;
}

TEST(ExiftoolCrossCheckTest, ExifAndIPTCBlocks)
{
    if (!haveExiftool())
        GTEST_SKIP() << "exiftool not installed";
    const Bytes exif = exifBlock();
    const Bytes iptc = iptcBlock();
    test::TempDir dir;
    const auto path = dir.path() / "blocks.jpg";
    const Bytes jpeg = jpegWith(exif, iptc);
    // The stream is a temporary that dies at the end of this statement, so the file is flushed and
    // closed before exiftool opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                static_cast<std::streamsize>(jpeg.size()));
    // `-s -s -s` prints bare values, one line per tag in the order asked for, and `-n` keeps them
    // numeric. The indices below rely on that order.
    const std::vector<std::string> theirs = lines(run(
        "exiftool -n -s -s -s -sep ';' -Make -Model -Orientation -FNumber -ExposureTime -ExposureCompensation -ISO "
        "-LensModel -GPSLatitude -GPSLongitude -ObjectName -Keywords -Urgency -City "
        + path.string()));
    // A tag exiftool doesn't find prints no line and would shift all later indices, so the count
    // is settled first; on a mismatch the full dump shows what was read.
    ASSERT_EQ(theirs.size(), 14u) << run("exiftool -a -G1 " + path.string());

    const auto ours = readOurs(exif, iptc);
    using K = XMPValueTypes;
    auto rational = [&](const char* key) {
        const XMPRational& r = ours.at(key).get<K::rational>();
        return static_cast<double>(r.num) / static_cast<double>(r.denom);
    };
    // The reference is left out of the sum, which works because the block uses north and east,
    // both positive in exiftool's numeric output.
    auto coordinate = [&](const char* key) {
        const XMPGPSCoord& g = ours.at(key).get<K::gpsCoordinate>();
        return g.degrees + g.minutes / 60;
    };
    EXPECT_EQ(theirs[0], ours.at("tiff:Make").get<K::properName>());
    EXPECT_EQ(theirs[1], ours.at("tiff:Model").get<K::properName>());
    EXPECT_EQ(std::stoll(theirs[2]), ours.at("tiff:Orientation").get<K::integer>());
    EXPECT_DOUBLE_EQ(std::stod(theirs[3]), rational("exif:FNumber"));
    EXPECT_DOUBLE_EQ(std::stod(theirs[4]), rational("exif:ExposureTime"));
    EXPECT_DOUBLE_EQ(std::stod(theirs[5]), rational("exif:ExposureBiasValue"));
    EXPECT_EQ(std::stoll(theirs[6]), ours.at("exif:ISOSpeedRatings").get<K::integers>().at(0));
    EXPECT_EQ(theirs[7], ours.at("aux:Lens").get<K::text>());
    // Theirs went through decimal text and ours through degrees and minutes, so the last digits
    // may differ.
    EXPECT_NEAR(std::stod(theirs[8]), coordinate("exif:GPSLatitude"), 1e-9);
    EXPECT_NEAR(std::stod(theirs[9]), coordinate("exif:GPSLongitude"), 1e-9);
    EXPECT_EQ(theirs[10], ours.at("dc:title").get<K::languageAlternative>().entries.at(0).value);
    EXPECT_EQ(theirs[11], "a;b");
    EXPECT_EQ(ours.at("dc:subject"), XMPValue::texts({"a", "b"}));
    EXPECT_EQ(std::stoll(theirs[12]), ours.at("photoshop:Urgency").get<K::integer>());
    EXPECT_EQ(theirs[13], ours.at("photoshop:City").get<K::text>());
}

TEST(ExiftoolCrossCheckTest, SidecarsPassValidation)
{
    if (!haveExiftool())
        GTEST_SKIP() << "exiftool not installed";
    // Keeps the machine's own time zone from influencing the result.
    const test::ScopedTimeZone zone("UTC");
    XMPFields fields;
    for (const auto& [key, value] : readOurs(exifBlock(), iptcBlock()))
        fields.emplace(key, value);
    fields.emplace("xmpMM:History", XMPValue::of<XMPValueTypes::resourceEvents>({{"saved", "", "i", "", "Quillo", ""}}));
    // XML 1.0 has no way to hold U+0001, so the writer has to replace it; the last check expects
    // U+FFFD, the bytes EF BF BD, in its place.
    fields.emplace("xmp:Label", XMPValue::text("control \x01 character"));
    fields.emplace("foo:Bar", XMPValue::text("foreign prefix"));
    std::string sidecar;
    writeXMP(sidecar, fields, false);
    test::TempDir dir;
    const auto path = dir.write("sidecar.xmp", sidecar);
    // The comparison is exact, so a single warning from the validation fails the test, and the
    // sidecar is printed with it.
    EXPECT_EQ(run("exiftool -validate -warning -a -s -s -s " + path.string()), "OK\n") << sidecar;
    EXPECT_EQ(run("exiftool -s -s -s -Label -GPSLatitude -n " + path.string()), "control \xEF\xBF\xBD character\n48.8566666666667\n");
}

} // namespace
} // namespace quillo
