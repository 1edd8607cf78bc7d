// Image metadata: EXIF parse of a 64 KiB block, XMP parse and write of a
// sidecar of 100 properties, and the records of 1,000 JPEGs read through the
// product's path (ImageCache::reloadMetadata: one open, checksum, EXIF, IPTC
// and XMP) against "exiv2 -pa" over all files in one process and
// "exiftool -fast", in the same run. Nine files in ten are a camera's (EXIF,
// GPS, IPTC and XMP written by exiftool), one in ten a phone's whose GPS
// coordinates are texts (written by our encoder). The peers are skipped
// when they are not installed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/metadata/ExifReader.h"
#include "base/metadata/ExifTagField.h"
#include "bench/support/TiffWriter.h"
#include "cache/imagecache/ImageCache.h"
#include "imageio/jpeg/JPEGEncoder.h"
#include "tests/support/LoopTest.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "base/metadata/XMPParser.h"
#include "base/metadata/XMPProperties.h"
#include "base/metadata/XMPWriter.h"
#include "base/xml/XMLParser.h"
#include "core/log/Log.h"

namespace {

using namespace quillo;
using namespace quillo::bench;
using Clock = std::chrono::steady_clock;

// ---- a 64 KiB EXIF block --------------------------------------------------

// A camera's block: the first directory, EXIF with a Canon maker note of
// 300 entries, GPS, interoperability, and a thumbnail directory whose
// thumbnail fills the block to 64 KiB.
Bytes exifBlock64KiB()
{
    // Children are written before their parents: a directory entry can hold the offset of another
    // directory only once that one is in the block. So the order here is note, interoperability,
    // EXIF, GPS, thumbnail, and the first directory last.
    TiffWriter w;
    std::vector<TiffWriter::Entry> note;
    for (std::uint16_t i = 0; i < 300; ++i)
        note.push_back({static_cast<std::uint16_t>(0x0100 + i), 3, 1, le16(i)});
    // Forty 16-bit values make 80 bytes, too many for an entry's four-byte value field, so this
    // entry is stored by offset. The single values above fit in the entry itself.
    Bytes array;
    for (std::uint16_t i = 0; i < 40; ++i) {
        const Bytes e = le16(i);
        array.insert(array.end(), e.begin(), e.end());
    }
    note.insert(note.begin(), {0x0004, 3, 40, array});
    note.insert(note.begin(), {0x0008, 4, 1, le32(1234)});
    // The note's directory sits inside the note's bytes: write it where the
    // note value will be, as its own little block of the same byte order.
    TiffWriter noteWriter;
    // The note is built in a second writer whose first 0x400 bytes are only padding. Offsets
    // inside the note are therefore already right when its bytes are copied to 0x400 in the real
    // block; building it at another position than noteAt would make them point elsewhere.
    noteWriter.bytes.clear();
    const std::uint32_t noteAt = 0x400;
    w.bytes.resize(noteAt, 0);
    {
        // Values of the note's entries are counted from the start of the block.
        noteWriter.bytes.resize(noteAt, 0);
        noteWriter.directory(note);
        // Keeps the eight header bytes and refills with zeros up to noteAt, so that the note lands
        // exactly at the offset its own entries were computed for.
        w.bytes = Bytes(w.bytes.begin(), w.bytes.begin() + 8);
        w.bytes.resize(noteAt, 0);
        w.bytes.insert(w.bytes.end(), noteWriter.bytes.begin() + noteAt, noteWriter.bytes.end());
    }
    // Taken before anything else is appended, while the block still ends with the note. Only its
    // size is used, as the byte count of the maker-note entry.
    const Bytes noteBytes(w.bytes.begin() + noteAt, w.bytes.end());

    const auto interop = w.directory({{0x0001, 2, 4, ascii("R98")}, {0x0002, 7, 4, {'0', '1', '0', '0'}}});
    std::vector<TiffWriter::Entry> exif = {
        {0x829A, 5, 1, rationals({{1, 250}})},    {0x829D, 5, 1, rationals({{28, 10}})},
        {0x8822, 3, 1, le16(2)},                  {0x8827, 3, 1, le16(400)},
        {0x9000, 7, 4, {'0', '2', '3', '2'}},    {0x9003, 2, 20, ascii("2021:05:06 07:08:09")},
        {0x9004, 2, 20, ascii("2021:05:06 07:08:09")}, {0x9011, 2, 7, ascii("+02:00")},
        {0x9201, 10, 1, rationals({{8, 1}})},     {0x9202, 5, 1, rationals({{3, 1}})},
        {0x9204, 10, 1, rationals({{0, 3}})},     {0x9207, 3, 1, le16(5)},
        {0x9209, 3, 1, le16(16)},                 {0x920A, 5, 1, rationals({{50, 1}})},
        {0x927C, 7, static_cast<std::uint32_t>(noteBytes.size()), {}}, // patched below
        {0x9291, 2, 3, ascii("50")},               {0xA001, 3, 1, le16(1)},
        {0xA002, 4, 1, le32(6000)},               {0xA003, 4, 1, le32(4000)},
        {0xA005, 4, 1, le32(interop)},            {0xA402, 3, 1, le16(0)},
        {0xA403, 3, 1, le16(0)},                  {0xA405, 3, 1, le16(75)},
        {0xA406, 3, 1, le16(0)},                  {0xA431, 2, 9, ascii("12345678")},
        {0xA432, 5, 4, rationals({{24, 1}, {105, 1}, {4, 1}, {4, 1}})},
        {0xA434, 2, 22, ascii("EF24-105mm f/4L IS USM")},
    };
    // The maker note's value is the note already in the block: point at it.
    const auto exifAt = w.directory(exif);
    {
        // Find the maker-note entry and point its value at the note.
        const std::size_t count = w.bytes[exifAt] | w.bytes[exifAt + 1] << 8;
        // An entry is 12 bytes: tag, type, count, then value or offset at byte 8, and the entries
        // start after the two-byte count. Entry 14, for example, starts at exifAt + 170 and has
        // its value at exifAt + 178. The tag 0x927C is compared low byte first, as the block is
        // little-endian.
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = exifAt + 2 + 12 * i;
            if (w.bytes[entry] == 0x7C && w.bytes[entry + 1] == 0x92)
                w.set32(entry + 8, noteAt);
        }
    }
    // The coordinates are degrees, minutes and seconds as fractions: 48, 51 and 2400/100 = 24 give
    // 48 + 51/60 + 24/3600, about 48.8567 degrees.
    const auto gps = w.directory({{0x0000, 1, 4, {2, 3, 0, 0}},
                                  {0x0001, 2, 2, ascii("N")},
                                  {0x0002, 5, 3, rationals({{48, 1}, {51, 1}, {2400, 100}})},
                                  {0x0003, 2, 2, ascii("E")},
                                  {0x0004, 5, 3, rationals({{2, 1}, {17, 1}, {4000, 100}})},
                                  {0x0005, 1, 1, {0}},
                                  {0x0006, 5, 1, rationals({{35, 1}})},
                                  {0x0007, 5, 3, rationals({{7, 1}, {8, 1}, {9, 1}})},
                                  {0x001D, 2, 11, ascii("2021:05:06")}});
    // What is left of 64 KiB after the thumbnail directory (2 + 3 * 12 + 4 = 42 bytes) and a
    // reserve of 1024 bytes for the first directory and its values. The subtraction is unsigned,
    // so the content written before this point must stay below 65536 - 42 - 1024 = 64470 bytes.
    const std::size_t thumbnailSize = 65536 - w.bytes.size() - 2 - 3 * 12 - 4 - 1024;
    // Read before the directory is appended, because the directory has to contain the position of
    // the thumbnail that follows it, 42 bytes further on. This holds as long as all three values
    // fit in their entries; an added entry changes the 3 * 12 here and in thumbnailSize.
    const auto thumbnailDirectory = static_cast<std::uint32_t>(w.bytes.size());
    w.directory({{0x0103, 3, 1, le16(6)},
                 {0x0201, 4, 1, le32(thumbnailDirectory + 2 + 3 * 12 + 4)},
                 {0x0202, 4, 1, le32(static_cast<std::uint32_t>(thumbnailSize))}});
    w.bytes.resize(w.bytes.size() + thumbnailSize, 0xAB);
    // The last argument links the thumbnail directory as the one after this, which is how a reader
    // walking the chain reaches it.
    const auto first = w.directory({{0x010F, 2, 6, ascii("Canon")},
                                    {0x0110, 2, 22, ascii("Canon EOS 5D Mark IV")},
                                    {0x0112, 3, 1, le16(1)},
                                    {0x011A, 5, 1, rationals({{72, 1}})},
                                    {0x011B, 5, 1, rationals({{72, 1}})},
                                    {0x0128, 3, 1, le16(2)},
                                    {0x0131, 2, 10, ascii("Firmware")},
                                    {0x0132, 2, 20, ascii("2021:05:06 07:08:09")},
                                    {0x013B, 2, 7, ascii("Artist")},
                                    {0x8298, 2, 10, ascii("Copyright")},
                                    {0x8769, 4, 1, le32(exifAt)},
                                    {0x8825, 4, 1, le32(gps)}},
                                   thumbnailDirectory);
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, known only now that it
    // has been written last.
    w.set32(4, first);
    // Fills the unused part of the 1024-byte reserve with zeros, so that the block has exactly the
    // size named in the benchmark. Should the first directory outgrow the reserve, this would cut
    // off its end.
    w.bytes.resize(65536, 0);
    return w.bytes;
}

void BM_ExifParse64KiB(benchmark::State& state)
{
    const Bytes block = exifBlock64KiB();
    std::size_t tags = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the counter reports the tags of one parse and not a sum that
        // grows with the iteration count.
        tags = 0;
        parseExif(block, [&](const ExifTagInfo& tag) {
            benchmark::DoNotOptimize(tag.value.data());
            ++tags;
            return true;
        });
    }
    state.counters["tags"] = static_cast<double>(tags);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_ExifParse64KiB);

// The same block with every named field converted and its XMP value made.
void BM_ExifParseAndConvert64KiB(benchmark::State& state)
{
    const Bytes block = exifBlock64KiB();
    std::size_t properties = 0;
    for (auto _ : state) {
        properties = 0;
        XMPMetadataHandler handler([&](bool, std::string_view, const XMPLazyValue& value) {
            benchmark::DoNotOptimize(value.get());
            ++properties;
            return true;
        });
        parseExif(block, [&](const ExifTagInfo& tag) {
            if (const auto field = fieldOfTag(tag))
                handler.set(*field, tag.value, tag.endian);
            return true;
        });
        // Runs after the last tag and inside the loop, so the time covers the handler's closing
        // work as well as the parse. The handler is new in each iteration and carries nothing
        // over.
        handler.finalize();
    }
    state.counters["properties"] = static_cast<double>(properties);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_ExifParseAndConvert64KiB);

// ---- an XMP sidecar of 100 properties -------------------------------------

XMPValue sampleValue(XMPValueTypes kind, int i)
{
    using K = XMPValueTypes;
    // The number goes into several of the texts and into the integer, so that properties of the
    // same kind differ: with i = 7 a plain text becomes "Text value 7" and an integer 1007. The
    // other kinds give the same value for each i.
    const std::string n = std::to_string(i);
    switch (kind) {
    case K::boolean: return XMPValue::boolean(true);
    case K::dateTime: return XMPValue(XMPDateTime::withOffset({2021, 5, 6, 7, 8, 9, 5'000'000}, 120));
    case K::integer: return XMPValue::integer(1000 + i);
    case K::integers: return XMPValue::integers({100, 200});
    case K::real_: return XMPValue::real(4);
    case K::languageAlternative: return XMPValue(XMPAltLang({{"x-default", "Text " + n}, {"de", "Text de " + n}}));
    case K::texts:
    case K::properNames: return XMPValue::of<K::texts>({"alpha " + n, "beta", "gamma"});
    case K::rational: return XMPValue(XMPRational{28, 10});
    case K::gpsCoordinate: return XMPValue(XMPGPSCoord{XMPGPSCoord::Ref::north, 48, 51.4});
    case K::flash: return XMPValue(XMPFlash{true, false, 2, false, 0});
    case K::time: return XMPValue(XMPTime{3003, {30000, 1001}});
    case K::resourceRef: return XMPValue::of<K::resourceRef>({"xmp.did:" + n, "", "xmp.iid:" + n, ""});
    case K::resourceRefs: return XMPValue::of<K::resourceRefs>({{"xmp.did:a", "", "xmp.iid:a", ""}, {"xmp.did:b", "", "", ""}});
    case K::resourceEvents:
        return XMPValue::of<K::resourceEvents>({{"saved", "/metadata", "xmp.iid:1", "", "Quillo", "2021-05-06T07:08:09Z"},
                                                {"converted", "", "", "from a to b", "", ""}});
    case K::creatorContactInfo:
        return XMPValue::of<K::creatorContactInfo>({"Street 1", "Paris", "France", "a@b.c", "", "75001", "", ""});
    case K::location: {
        XMPLocation l;
        l.city = "Paris";
        l.gpsLatitude = 48.8566;
        l.name_ = XMPAltLang("Eiffel");
        return XMPValue::location(l);
    }
    case K::locations: {
        XMPLocation l;
        l.city = "Rome";
        return XMPValue::of<K::locations>({l, l});
    }
    case K::copyrightOwners: return XMPValue::of<K::copyrightOwners>({{"id", "Owner"}});
    case K::imageCreators: return XMPValue::of<K::imageCreators>({{"id", "Creator"}});
    case K::imageSuppliers: return XMPValue::of<K::imageSuppliers>({{"id", "Supplier"}});
    case K::registryEntries: return XMPValue::of<K::registryEntries>({{"item", "org", "role"}});
    case K::licensors: {
        XMPLicensor l;
        l.name_ = "Licensor";
        l.email = "l@x.y";
        return XMPValue::of<K::licensors>({l});
    }
    case K::artworksOrObjects: {
        XMPArtworkOrObject a;
        a.title = XMPAltLang("Art");
        a.creatorNames = {"Artist"};
        a.dateCreated = {5, {25, 1}};
        return XMPValue::of<K::artworksOrObjects>({a});
    }
    case K::guid: return XMPValue::guid("xmp.did:" + n);
    case K::renditionClass: return XMPValue::renditionClass("default");
    case K::uri: return XMPValue::uri("http://cv.iptc.org/newscodes/digitalsourcetype/digitalCapture");
    case K::url: return XMPValue::url("http://ns.useplus.org/ldf/vocab/PR-NON");
    case K::properName: return XMPValue::properName("Name " + n);
    // Takes every kind without a case of its own, so a newly added kind is written as plain text
    // until it gets a sample here.
    default: return XMPValue::text("Text value " + n);
    }
}

// Takes one sample for each field definition and then adds custom properties until there are 100.
// The 100 is a lower bound: with more definitions than that, the second loop adds nothing and all
// the definitions stay.
XMPFields sidecarFields()
{
    XMPFields fields;
    int i = 0;
    for (const XMPFieldDefinition* definition : allXMPFieldDefinitions())
        fields.emplace(std::string(definition->key), sampleValue(definition->type, i++));
    // The document exists only to make nodes and is destroyed on return, so the fields are given
    // copies of its nodes and must not refer to them.
    XMLDocument scratch;
    // Runs on the number of fields, while j only numbers the names. With 70 fields from the
    // definitions, for example, it adds Custom0 to Custom29.
    for (int j = 0; fields.size() < 100; ++j) {
        const XMLNode& node = scratch.rootNode().addTextNode("custom " + std::to_string(j));
        fields.emplace("ns1:Custom" + std::to_string(j),
                       XMPValue::of<XMPValueTypes::unknown>(XMPUnknownNode::copyOf(node, "http://example.com/ns1/")));
    }
    return fields;
}

void BM_XMPParse100(benchmark::State& state)
{
    // The input is our own writer's output for the same fields, made once outside the timed loop.
    // The properties counter is what the parser reports, so comparing it with the counter of
    // BM_XMPWrite100 shows whether a round trip keeps them all.
    std::string sidecar;
    writeXMP(sidecar, sidecarFields(), true);
    std::size_t properties = 0;
    for (auto _ : state) {
        // A new document per iteration: the measured time includes parsing the XML text and
        // building and destroying the tree, not only reading the properties from it.
        XMLDocument document;
        if (!parseXMLString(document, sidecar, "bench.xmp"))
            state.SkipWithError("sidecar does not parse");
        properties = 0;
        parseXMP(document, [&](std::string_view, const XMPLazyValue& value) {
            benchmark::DoNotOptimize(value.get());
            ++properties;
            return true;
        });
    }
    state.counters["properties"] = static_cast<double>(properties);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sidecar.size()));
}
BENCHMARK(BM_XMPParse100);

void BM_XMPWrite100(benchmark::State& state)
{
    const XMPFields fields = sidecarFields();
    std::size_t size = 0;
    for (auto _ : state) {
        // Starts empty each time, so the growth of the string is part of the measured cost. The
        // fields do not change, so the size of the last output stands for every iteration in the
        // byte rate.
        std::string out;
        writeXMP(out, fields, true);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["properties"] = static_cast<double>(fields.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_XMPWrite100);

// ---- 1,000 JPEGs against exiv2 and exiftool -------------------------------

// An 8x8 grey baseline JPEG: one quantisation table, single-code Huffman
// tables and one block of zeros.
Bytes tinyJpeg()
{
    Bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    // The segment length 0x43 = 67 counts its own two bytes, one table byte and these 64 entries.
    j.insert(j.end(), 64, 1);
    const Bytes sof = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00};
    j.insert(j.end(), sof.begin(), sof.end());
    // The two Huffman tables differ only in this byte, which selects the DC or the AC table. The
    // length 0x14 = 20 is made of 2 length bytes, 1 table byte, 16 code counts and 1 symbol.
    for (std::uint8_t table : {0x00, 0x10}) {
        const Bytes dht = {0xFF, 0xC4, 0x00, 0x14, table, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
        j.insert(j.end(), dht.begin(), dht.end());
    }
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x3F, 0xFF, 0xD9};
    j.insert(j.end(), sos.begin(), sos.end());
    return j;
}

// A phone's photo whose GPS coordinates are texts instead of rationals.
void writePhonePhoto(const std::filesystem::path& path)
{
    TiffWriter w;
    const auto gps = w.directory({{0x0001, 2, 2, ascii("N")},
                                  {0x0002, 2, 8, ascii("48.8566")},
                                  {0x0003, 2, 2, ascii("E")},
                                  {0x0004, 2, 7, ascii("2.2944")}});
    const auto first = w.directory({{0x010F, 2, 3, ascii("LG")},
                                    {0x0110, 2, 9, ascii("LG-H815")},
                                    {0x0132, 2, 20, ascii("2021:05:06 07:08:09")},
                                    {0x8825, 4, 1, le32(gps)}});
    w.set32(4, first);
    JPEGEncodeOptions options;
    // The EXIF payload is a six-byte signature followed by the TIFF block. Offsets in the block
    // count from its own start, so it can be appended unchanged.
    options.segments.push_back({0xE1, {'E', 'x', 'i', 'f', 0, 0}});
    // Refers into the segments vector, so no further segment may be added while it is in use.
    auto& payload = options.segments.back().payload;
    payload.insert(payload.end(), w.bytes.begin(), w.bytes.end());
    const auto bytes = encodeJPEG(64, 48, 3, [](int, std::span<std::uint8_t> row) { std::fill(row.begin(), row.end(), 128); }, options);
    // The stream is a temporary that is flushed and closed at the end of the statement, so the
    // file is complete when the caller copies it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Asks the shell whether it can find the command; exit status 0 means yes. The name goes into the
// shell line as it is, so it must be a plain command name.
bool installed(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

// Owns a temporary folder with the 1,000 files, made by the constructor and removed by the
// destructor. When error is not empty the set is unusable and files is empty, so users check error
// before they measure.
struct JpegSet {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> files;
    std::string error;

    JpegSet()
    {
        // The camera files get their metadata from exiftool, so without it there is no set, and
        // our own benchmark and the exiv2 one are skipped too.
        if (!installed("exiftool")) {
            error = "exiftool not installed";
            return;
        }
        // mkdtemp replaces the six X in place, which is why it gets the string's own writable
        // buffer and why they must stay at the end.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillo-bench-metadata-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        const Bytes jpeg = tinyJpeg();
        const auto first = folder / "f0000.jpg";
        std::ofstream(first, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                     static_cast<std::streamsize>(jpeg.size()));
        // Runs once on a single file that is then copied, instead of starting the tool for each
        // camera file. The option -overwrite_original keeps a backup from being left in the
        // folder, and "#=" passes a raw number instead of its printed name.
        const std::string command =
            "exiftool -q -q -overwrite_original -Make=Canon '-Model=Canon EOS 5D Mark IV' -Orientation#=6 "
            "-FNumber=2.8 -ExposureTime=1/250 -ISO=400 -FocalLength=50 -Flash#=16 '-LensModel=EF24-105mm f/4L' "
            "'-DateTimeOriginal=2021:05:06 07:08:09' -SubSecTimeOriginal=50 -OffsetTimeOriginal=+02:00 "
            "'-ModifyDate=2021:05:06 07:08:09' -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.2944 "
            "-GPSLongitudeRef=E -GPSAltitude=35 -IPTC:Keywords=alpha -IPTC:Keywords=beta -IPTC:ObjectName=Title "
            "-IPTC:City=Paris -IPTC:Country-PrimaryLocationName=France '-IPTC:Caption-Abstract=A caption' "
            "-IPTC:By-line=Photographer -XMP:Title=Title -XMP:Subject=alpha -XMP:Subject=beta -XMP:Rating=4 "
            "-XMP:Label=Red '-XMP:Description=A caption' "
            + first.string();
        if (std::system(command.c_str()) != 0) {
            error = "exiftool could not write the metadata";
            return;
        }
        const auto phone = folder / "phone.jpg";
        writePhonePhoto(phone);
        for (int i = 0; i < 1000; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%04d.jpg", i);
            const auto path = folder / name;
            // Indexes 9, 19 and so on up to 999 are the phone's, 100 files; the other 900 are the
            // camera's. Index 0 is the original itself and is only listed, since copying a file
            // onto itself would fail.
            if (i % 10 == 9)
                std::filesystem::copy_file(phone, path);
            else if (i > 0)
                std::filesystem::copy_file(first, path);
            files.push_back(path);
        }
        // The exiftool benchmark is given the whole folder, so a leftover phone.jpg would be a
        // 1,001st file that the other two do not read.
        std::filesystem::remove(phone);
    }
    ~JpegSet()
    {
        // The folder is empty when the constructor stopped before creating one. After a failed
        // exiftool run it is set, and the partial content is removed here.
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
};

// Made on the first call, so a run filtered to other benchmarks creates no files. The callers ask
// for it before their timed loops, which keeps the setup out of the results; the folder is removed
// when the program exits.
JpegSet& jpegSet()
{
    static JpegSet set;
    return set;
}

// A distinct id for each file: the index goes into the last two bytes, high byte first, so 999 =
// 0x03E7 becomes 0x03 and 0xE7. Indexes from 65536 on would repeat earlier ids.
ULID idOf(std::size_t i)
{
    ULID id;
    id.data[0] = 2;
    id.data[14] = static_cast<std::uint8_t>(i >> 8);
    id.data[15] = static_cast<std::uint8_t>(i);
    return id;
}

void BM_Jpegs1000_Ours(benchmark::State& state)
{
    JpegSet& set = jpegSet();
    if (!set.error.empty()) {
        state.SkipWithError(set.error.c_str());
        return;
    }
    std::size_t withMake = 0;
    for (auto _ : state) {
        withMake = 0;
        test::runInLoop([&] {
            // RAM only: the records and fields stay in memory.
            ImageCache cache({}, {}, 1);
            for (std::size_t i = 0; i < set.files.size(); ++i) {
                ExtendedMetadataFields fields;
                benchmark::DoNotOptimize(cache.reloadMetadata(idOf(i), urlNode(set.files[i]), &fields));
                // Both kinds of file carry a make, Canon or LG, so one complete pass counts every
                // file.
                withMake += fields.make.empty() ? 0 : 1;
            }
            cache.shutdown();
        });
    }
    // Guards against timing reads that found nothing. The count is reset per iteration, so it is
    // the last pass that is checked.
    if (withMake != set.files.size())
        state.SkipWithError("a file's make was not read");
    // The rate is files times iterations per second, and kInvert turns it into seconds per file:
    // 1,000 files in 2 s give 500 per second, shown as 0.002 s.
    state.counters["time_per_file"] = benchmark::Counter(double(set.files.size()),
                                                       benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Jpegs1000_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times one shell command per iteration by the wall clock, because the work happens in a child
// process whose CPU time is not this process's own. The time includes starting the shell and the
// tool. A failed file set is reported before a missing tool.
void runPeer(benchmark::State& state, const char* tool, const std::string& command)
{
    JpegSet& set = jpegSet();
    if (!set.error.empty() || !installed(tool)) {
        state.SkipWithError(set.error.empty() ? "peer tool not installed" : set.error.c_str());
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("peer tool failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_Jpegs1000_Exiv2(benchmark::State& state)
{
    std::string command = "exiv2 -pa";
    // All paths go on one command line, so that exiv2 starts only once. Under /tmp that is about
    // 44 bytes per file, 44 KB in all; Linux limits a single argument, which the command is for
    // the shell, to 128 KiB, so many more files would not fit.
    for (const auto& path : jpegSet().files)
        command += " " + path.string();
    runPeer(state, "exiv2", command + " > /dev/null 2>&1");
}
BENCHMARK(BM_Jpegs1000_Exiv2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_Jpegs1000_Exiftool(benchmark::State& state)
{
    // Gets the folder and lists the files itself, so it must contain nothing but the set. If the
    // set failed the folder may be empty here, but runPeer skips before the command is run.
    runPeer(state, "exiftool", "exiftool -fast " + jpegSet().folder.string() + " > /dev/null 2>&1");
}
BENCHMARK(BM_Jpegs1000_Exiftool)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
BENCHMARK_MAIN();
