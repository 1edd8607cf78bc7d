/*
 * Tests the PSD reader beneath the image format: bytes go through readPsd into a PsdDocument, and
 * blendPsdLayers then composes the document's layers over a chosen area. The scope passed to the
 * reader decides whether a test sees metadata, the merged composite or the layers. Bytes come from
 * PsdTestWriter for well-formed documents, and from a raw header helper or the ready-made bombs
 * for those that claim more than they store. Results are compared as packed ARGB words or as
 * PsdStatus values.
 */
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "imageio/psd/PsdPixelConversion.h"
#include "imageio/psd/PsdReader.h"
#include "tests/imageio/psd/PsdBombs.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/imageio/psd/PsdTestWriter.h"

namespace quillo {
namespace {

using test::PsdPlane;
using test::PsdTestDocument;
using test::PsdTestLayer;
using test::PsdTestWriter;

// Some tests read twice into the same document, so a read has to replace whatever the earlier one
// left there.
PsdStatus read(const std::string& bytes, PsdReadScope scope, PsdDocument& document)
{
    PsdMemorySource source({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return readPsd(source, scope, document);
}

// Packs alpha into the top byte: argb(255, 10, 30, 50) is 0xFF0A1E32. Nothing is masked, so each
// argument must be within 0 to 255.
std::uint32_t argb(unsigned a, unsigned r, unsigned g, unsigned b) { return a << 24 | r << 16 | g << 8 | b; }

// Two pixels: channel planes {first, second} per channel.
PsdTestDocument twoPixels(int mode, int depth, std::vector<PsdPlane> planes)
{
    PsdTestDocument doc;
    doc.width = 2;
    doc.height = 1;
    doc.mode = mode;
    doc.depth = depth;
    doc.composite = std::move(planes);
    doc.realMergedData = true;
    return doc;
}

// Planes hold integers at every depth, so 32-bit samples travel as the bit pattern of the float:
// 1.0f becomes 0x3F800000.
std::uint32_t floatBits(float value) { return std::bit_cast<std::uint32_t>(value); }

// A two-pixel document with the ARGB word expected for each pixel.
struct CompositeCase {
    const char* name;
    PsdTestDocument document;
    std::uint32_t first;
    std::uint32_t second;
};

TEST(PsdReader, CompositeInEveryModeAndDepth)
{
    // The palette is stored as three runs of 256 entries, all reds, then greens, then blues, so
    // entry 5 is spread over the offsets 5, 261 and 517.
    std::vector<std::uint8_t> palette(768, 0);
    palette[5] = 200;       // red of entry 5
    palette[256 + 5] = 100; // green
    palette[512 + 5] = 50;  // blue
    auto indexed = twoPixels(2, 8, {{5, 0}});
    indexed.palette = palette;
    auto rle = twoPixels(3, 8, {{10, 20}, {30, 40}, {50, 60}});
    rle.rle = true;
    auto psb = rle;
    psb.large = true;
    auto transparent = twoPixels(3, 8, {{10, 20}, {30, 40}, {50, 60}, {128, 255}});
    transparent.mergedAlpha = true;
    // The layer makes this a layered document, whose fourth channel is then read as transparency.
    // Its samples of 1 must not show up, since the composite is what gets compared.
    transparent.layers = {PsdTestLayer{0, 0, 2, 1, 255, true, {{1, 1}, {1, 1}, {1, 1}}, {}, 0}};
    // The fourth channel is 0 throughout; taken for transparency, it would make both pixels fully
    // transparent instead of opaque.
    auto userChannel = twoPixels(3, 8, {{10, 20}, {30, 40}, {50, 60}, {0, 0}});

    // Samples are scaled to 8 bits, so 0x7F7F gives 127. In the 32-bit case the second pixel holds
    // 0, 2 and -1 and comes out as 0, 255, 0: values outside 0 to 1 are clamped. In the bitmap a
    // set bit is black.
    const CompositeCase cases[] = {
        {"rgb8", twoPixels(3, 8, {{10, 20}, {30, 40}, {50, 60}}), argb(255, 10, 30, 50), argb(255, 20, 40, 60)},
        {"rgb8 packbits", rle, argb(255, 10, 30, 50), argb(255, 20, 40, 60)},
        {"psb packbits", psb, argb(255, 10, 30, 50), argb(255, 20, 40, 60)},
        {"rgb16", twoPixels(3, 16, {{0xFFFF, 0x8080}, {0, 0x0101}, {0x7F7F, 0}}), argb(255, 255, 0, 127),
         argb(255, 128, 1, 0)},
        {"rgb32 linear", twoPixels(3, 32, {{floatBits(1.0f), floatBits(0.0f)}, {floatBits(0.0f), floatBits(2.0f)},
                                          {floatBits(0.0f), floatBits(-1.0f)}}),
         argb(255, 255, 0, 0), argb(255, 0, 255, 0)},
        {"gray8", twoPixels(1, 8, {{0, 200}}), argb(255, 0, 0, 0), argb(255, 200, 200, 200)},
        {"gray16", twoPixels(1, 16, {{0x0000, 0xFFFF}}), argb(255, 0, 0, 0), argb(255, 255, 255, 255)},
        // Stored inverted: 255 is no ink.
        {"cmyk8", twoPixels(4, 8, {{255, 0}, {255, 255}, {255, 255}, {255, 255}}), argb(255, 255, 255, 255),
         argb(255, 0, 255, 255)},
        {"cmyk16 with black", twoPixels(4, 16, {{0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}, {0, 0xFFFF}}),
         argb(255, 0, 0, 0), argb(255, 255, 255, 255)},
        {"lab8", twoPixels(9, 8, {{255, 0}, {128, 128}, {128, 128}}), argb(255, 255, 255, 255), argb(255, 0, 0, 0)},
        {"indexed", indexed, argb(255, 200, 100, 50), argb(255, 0, 0, 0)},
        {"bitmap", twoPixels(0, 1, {{1, 0}}), argb(255, 0, 0, 0), argb(255, 255, 255, 255)},
        {"transparency of a layered document", transparent, argb(128, 10, 30, 50), argb(255, 20, 40, 60)},
        {"an extra channel of a flat document is no transparency", userChannel, argb(255, 10, 30, 50),
         argb(255, 20, 40, 60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PsdDocument document;
        ASSERT_EQ(read(PsdTestWriter::write(c.document), PsdReadScope::composite, document), PsdStatus::done);
        ASSERT_TRUE(document.merged);
        EXPECT_EQ(document.merged.width, 2);
        EXPECT_EQ(document.merged.height, 1);
        EXPECT_EQ(document.merged.words[0], c.first);
        EXPECT_EQ(document.merged.words[1], c.second);
    }
}

TEST(PsdReader, LabMidGreyIsNeutral)
{
    // The second and third samples are stored with an offset of 128, so 128 means no colour and
    // the three outputs should agree.
    const auto rgb = psdPixelToRGB(PsdColorMode::lab, std::array<std::uint8_t, 3>{128, 128, 128}.data(), {});
    EXPECT_NEAR(rgb[0], rgb[1], 1);
    EXPECT_NEAR(rgb[1], rgb[2], 1);
    // A lightness sample of 128 is about 50 on the 0 to 100 scale, which sRGB encodes near 120 and
    // not at 128.
    EXPECT_NEAR(rgb[0], 120, 4);
}

// Writes the header fields as given, without checking them, so that tests can state impossible
// ones.
std::string header(std::string_view signature, unsigned version, unsigned channels, std::uint32_t height,
                   std::uint32_t width, unsigned depth, unsigned mode)
{
    std::string out(signature);
    // Writes the most significant byte first: put(300, 2) gives 0x01 0x2C.
    const auto put = [&](std::uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    put(version, 2);
    out.append(6, '\0');
    put(channels, 2);
    put(height, 4);
    put(width, 4);
    put(depth, 2);
    put(mode, 2);
    // Each length takes four bytes here. Version 2 stores the layer section length in eight, so a
    // caller that reads beyond the metadata has to append four more.
    out.append(12, '\0'); // three empty sections (colour mode, resources, layers)
    return out;
}

TEST(PsdReader, HeaderChecksAnswerStatuses)
{
    // The header cases each break one rule and keep the other fields legal, so the status names
    // the check that fired. Sizes sit just past their limits: 57 channels, 30001 wide, 300001
    // high.
    const struct {
        const char* name;
        std::string bytes;
        PsdStatus status;
    } cases[] = {
        {"empty", "", PsdStatus::fread_error},
        {"short", "8BPS\0\1", PsdStatus::fread_error},
        {"not a PSD", std::string(40, 'x'), PsdStatus::file_signature_error},
        {"version 3", header("8BPS", 3, 3, 10, 10, 8, 3), PsdStatus::file_version_error},
        {"no channels", header("8BPS", 1, 0, 10, 10, 8, 3), PsdStatus::channel_count_error},
        {"57 channels", header("8BPS", 1, 57, 10, 10, 8, 3), PsdStatus::channel_count_error},
        {"fewer channels than the mode needs", header("8BPS", 1, 2, 10, 10, 8, 3), PsdStatus::channel_count_error},
        {"width 0", header("8BPS", 1, 3, 10, 0, 8, 3), PsdStatus::invalid_image_dimension},
        {"PSD wider than 30000", header("8BPS", 1, 3, 10, 30001, 8, 3), PsdStatus::invalid_image_dimension},
        {"PSB taller than 300000", header("8BPS", 2, 3, 300001, 10, 8, 3), PsdStatus::invalid_image_dimension},
        {"depth 7", header("8BPS", 1, 3, 10, 10, 7, 3), PsdStatus::unsupported_depth},
        {"bitmap at 8 bits", header("8BPS", 1, 1, 10, 10, 8, 0), PsdStatus::unsupported_depth},
        {"mode 5", header("8BPS", 1, 3, 10, 10, 8, 5), PsdStatus::unsupported_color_mode},
        {"mode 10", header("8BPS", 1, 3, 10, 10, 8, 10), PsdStatus::unsupported_color_mode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PsdDocument document;
        EXPECT_EQ(read(c.bytes, PsdReadScope::metadata, document), c.status);
    }
    PsdDocument document;
    // 40000 is too wide for version 1 but allowed in version 2. The metadata scope is done
    // although the layer section length is four bytes short, so it does not depend on that field.
    EXPECT_EQ(read(header("8BPS", 2, 3, 40000, 40000, 8, 3), PsdReadScope::metadata, document), PsdStatus::done);
    EXPECT_TRUE(document.header.large);
}

TEST(PsdReader, HugeDeclaredImageWithoutItsDataFailsBeforeAllocating)
{
    // Both sides are at the version 2 limit and pass the header checks. Three channels would need
    // 2.7 × 10^11 bytes, while the file holds about forty.
    auto bytes = header("8BPS", 2, 3, 300000, 300000, 8, 3);
    bytes.append(4, '\0'); // one more zero for the 64-bit layer section length
    // The length 2 is given because the literal consists of zero bytes, which would otherwise make
    // an empty string.
    bytes += std::string("\0\0", 2); // raw composite, no data
    PsdDocument document;
    EXPECT_EQ(read(bytes, PsdReadScope::composite, document), PsdStatus::fread_error);
    // The last byte is the low half of the compression word, so this turns 0 (raw) into 1. The row
    // table would need 4 bytes for each of 3 × 300000 rows.
    bytes.back() = 1; // PackBits: the row table alone is missing
    EXPECT_EQ(read(bytes, PsdReadScope::composite, document), PsdStatus::fread_error);
}

// Reads the document with 64 MiB of address space beyond what the process
// uses, writes the status to stderr and exits; for death tests. A reader
// reaching for more gets no memory and answers image_too_large.
[[noreturn]] void readWithLittleMemory(const std::string& bytes, PsdReadScope scope)
{
    // Has to come before the read it restricts. The limit holds for the whole process, which is
    // why this runs only in the child of a death test.
    test::limitAddressSpace(std::uint64_t(64) << 20);
    PsdDocument document;
    // EXPECT_EXIT matches its pattern against stderr, so the status name is the only thing written
    // there.
    std::fputs(std::string(psdStatusName(read(bytes, scope, document))).c_str(), stderr);
    // Leaves at once, without running destructors or exit handlers under the reduced memory.
    std::_Exit(0);
}

TEST(PsdReader, StoredDataThatCannotFillTheImageIsRefusedBeforeAllocating)
{
    // The patterns are anchored and so require the exact status. An answer of image_too_large
    // would mean that the reader had tried to allocate before looking at the stored data.
    const struct {
        const char* name;
        std::string bytes;
        PsdReadScope scope;
        const char* status;
    } cases[] = {
        {"a zip layer channel of 8 bytes claiming 2^30 pixels of 32 bits", test::psdZipLayerBomb(),
         PsdReadScope::document, "^zip_decode_error$"},
        {"a PackBits layer channel whose rows are empty", test::psdPackBitsLayerBomb(), PsdReadScope::document,
         "^rle_decode_error$"},
        {"a PackBits composite whose rows are empty", test::psdPackBitsCompositeBomb(), PsdReadScope::composite,
         "^rle_decode_error$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the inputs tiny compared with what they claim. The largest part is the row table
        // of 256 rows at 4 bytes, 1024 bytes.
        EXPECT_LT(c.bytes.size(), 1200u);
        EXPECT_EXIT(readWithLittleMemory(c.bytes, c.scope), testing::ExitedWithCode(0), c.status);
    }
}

TEST(PsdReader, LargeCompositionNeedsACanvasTheStoredCompositeCouldFill)
{
    PsdTestDocument doc;
    // 30000 × 300 is 9,000,000 pixels, more than may be blended without stored data to back them.
    doc.width = 30000;
    doc.height = 300;
    doc.mode = 1;
    doc.rle = true;
    doc.realMergedData = false;
    PsdTestLayer small;
    small.right = small.bottom = 2;
    small.colour = {PsdTestWriter::fill(2, 2, 100)};
    doc.layers = {small};
    doc.composite = {PsdTestWriter::fill(30000, 300, 255)};
    const PsdRect whole{0, 0, 30000, 300};
    // Guards the test itself: if the limit were raised past this area, the refusal below would no
    // longer be exercised.
    ASSERT_GT(std::uint64_t(whole.width()) * std::uint64_t(whole.height()), maxPsdUnbackedBlendPixels);
    PsdDocument document;
    ASSERT_EQ(read(PsdTestWriter::write(doc), PsdReadScope::document, document), PsdStatus::done);
    // The composite is white and not the real picture, yet its stored rows could fill the canvas,
    // and that is enough to allow the whole area.
    EXPECT_TRUE(document.compositeFillsCanvas);
    EXPECT_EQ(blendPsdLayers(document, whole), PsdStatus::done);

    doc.composite = {PsdPlane{}}; // the compression word only
    ASSERT_EQ(read(PsdTestWriter::write(doc), PsdReadScope::document, document), PsdStatus::done);
    EXPECT_FALSE(document.compositeFillsCanvas);
    EXPECT_EQ(blendPsdLayers(document, whole), PsdStatus::image_too_large);
    // The limit applies to the requested area, not to the document: 2000 × 300 is 600,000 pixels
    // and passes without backing.
    EXPECT_EQ(blendPsdLayers(document, {0, 0, 2000, 300}), PsdStatus::done);
}

TEST(PsdReader, ZipLayerChannelsWithAndWithoutPrediction)
{
    // Values vary along each row, so that prediction has deltas to undo.
    const auto floatPlane = [](std::vector<float> values) {
        PsdPlane plane;
        for (float v : values)
            plane.push_back(floatBits(v));
        return plane;
    };
    // Compression 2 is plain zip and 3 is zip with prediction, which stores differences within a
    // row. The 8-bit row 0, 10, 250 becomes 0, 10, 240, and the next row starts afresh with 3.
    const struct {
        const char* name;
        int depth;
        int compression;
        std::vector<PsdPlane> colour;
    } cases[] = {
        {"8 bits", 8, 2, {{0, 10, 250, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, {9, 9, 9, 200, 100, 0}}},
        {"8 bits predicted", 8, 3, {{0, 10, 250, 3, 4, 5}, {1, 2, 3, 4, 5, 6}, {9, 9, 9, 200, 100, 0}}},
        {"16 bits predicted", 16, 3,
         {{0, 0xFFFF, 0x1234, 0x8000, 0x0101, 0x00FF}, {1, 2, 3, 4, 5, 6}, {0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0}}},
        {"32 bits predicted", 32, 3,
         {floatPlane({0.0f, 1.0f, 0.5f, 0.25f, 1.0f, 0.0f}), floatPlane({1.0f, 0.0f, 0.1f, 0.9f, 0.0f, 1.0f}),
          floatPlane({0.5f, 0.5f, 0.0f, 1.0f, 0.75f, 0.125f})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PsdTestDocument doc;
        doc.width = 3;
        doc.height = 2;
        doc.depth = c.depth;
        doc.composite = {PsdTestWriter::fill(3, 2, 0), PsdTestWriter::fill(3, 2, 0), PsdTestWriter::fill(3, 2, 0)};
        PsdTestLayer picture;
        picture.right = 3;
        picture.bottom = 2;
        picture.colour = c.colour;
        doc.layers = {picture};
        // The same layer stored raw is what the zip-compressed one must give.
        PsdDocument raw;
        // Read before layerZip is set, so this is the uncompressed reference.
        ASSERT_EQ(read(PsdTestWriter::write(doc), PsdReadScope::document, raw), PsdStatus::done);
        ASSERT_EQ(raw.layers.size(), 1u);
        ASSERT_EQ(raw.layers[0].colour[2].size(), 6u);
        // Compares the first samples of the two rows, for example 9 and 200. It makes sure the
        // reference really varies, since two reads that both gave flat planes would agree below.
        EXPECT_NE(raw.layers[0].colour[2][0], raw.layers[0].colour[2][3]);
        doc.layerZip = c.compression;
        PsdDocument zipped;
        ASSERT_EQ(read(PsdTestWriter::write(doc), PsdReadScope::document, zipped), PsdStatus::done);
        ASSERT_EQ(zipped.layers.size(), 1u);
        // Compares whole planes, so a prediction carried over from one row to the next would show.
        EXPECT_EQ(zipped.layers[0].colour, raw.layers[0].colour);
    }
}

TEST(PsdReader, ImageResources)
{
    auto doc = twoPixels(3, 8, {{1, 2}, {3, 4}, {5, 6}});
    // Each resource has its own text, so a mix-up between them shows. "EXIF1" and "ICC" have odd
    // lengths; the format pads such data to an even size, and the padding must not end up in the
    // string.
    doc.exif1 = "EXIF1";
    doc.exif3 = "EXIF3!";
    doc.iptc = "IPTC";
    doc.xmp = "<x/>";
    doc.icc = "ICC";
    // Stored as false, which has to stay distinct from not being stored at all: the version
    // information is present and says there is no real composite.
    doc.realMergedData = false;
    PsdDocument document;
    ASSERT_EQ(read(PsdTestWriter::write(doc), PsdReadScope::metadata, document), PsdStatus::done);
    EXPECT_EQ(document.resources.exif1, "EXIF1");
    EXPECT_EQ(document.resources.exif3, "EXIF3!");
    EXPECT_EQ(document.resources.iptc, "IPTC");
    EXPECT_EQ(document.resources.xmp, "<x/>");
    EXPECT_EQ(document.resources.icc, "ICC");
    EXPECT_TRUE(document.resources.hasVersionInfo);
    EXPECT_FALSE(document.resources.hasRealMergedData);
    // The metadata scope leaves the composite unread.
    EXPECT_FALSE(document.merged);

    doc.realMergedData.reset();
    // Reads into the document used above, so the version flag set by the first read must not
    // survive.
    ASSERT_EQ(read(PsdTestWriter::write(doc), PsdReadScope::metadata, document), PsdStatus::done);
    EXPECT_FALSE(document.resources.hasVersionInfo);
}

// A layer of one solid colour without an alpha plane. Right and bottom are exclusive, so equal
// edges give empty planes, as the group markers need.
PsdTestLayer layer(int left, int top, int right, int bottom, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    const int w = right - left, h = bottom - top;
    PsdTestLayer l;
    l.left = left;
    l.top = top;
    l.right = right;
    l.bottom = bottom;
    l.colour = {PsdTestWriter::fill(w, h, r), PsdTestWriter::fill(w, h, g), PsdTestWriter::fill(w, h, b)};
    return l;
}

// Seven layers, listed bottom to top, on a 4 × 2 canvas. Tests rely on the order: index 1 is the
// hidden layer and index 5 the one inside the hidden group.
PsdTestDocument layered(bool rle)
{
    PsdTestDocument doc;
    doc.width = 4;
    doc.height = 2;
    doc.rle = rle;
    doc.realMergedData = false;
    doc.composite = {PsdTestWriter::fill(4, 2, 255), PsdTestWriter::fill(4, 2, 255), PsdTestWriter::fill(4, 2, 255)};
    auto background = layer(0, 0, 4, 2, 0, 0, 200);
    auto hidden = layer(0, 0, 4, 2, 9, 9, 9);
    hidden.visible = false;
    // Covers columns 2 to 5 of a canvas with four columns, so only 2 and 3 can be drawn.
    auto half = layer(2, 0, 6, 2, 200, 0, 0); // reaches past the right edge
    half.opacity = 128;
    // One pixel at (0, 1), which is word 4 of the 4 × 2 result.
    auto masked = layer(0, 1, 1, 2, 0, 250, 0);
    masked.alpha = PsdTestWriter::fill(1, 1, 255);
    // A hidden group (its end marker first, bottom to top) hides what it holds.
    auto groupEnd = layer(0, 0, 0, 0, 0, 0, 0);
    // Section type 3 marks the end of a group and 1 the group itself. Reading from the bottom, the
    // end comes first and the group's visibility is known only after its contents.
    groupEnd.sectionType = 3;
    auto inGroup = layer(0, 0, 4, 2, 7, 7, 7);
    auto group = layer(0, 0, 0, 0, 0, 0, 0);
    group.sectionType = 1;
    group.visible = false;
    doc.layers = {background, hidden, half, masked, groupEnd, inGroup, group};
    return doc;
}

TEST(PsdReader, BlendsDrawnLayersInsideTheArea)
{
    for (const bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "packbits" : "raw");
        PsdDocument document;
        ASSERT_EQ(read(PsdTestWriter::write(layered(rle)), PsdReadScope::document, document), PsdStatus::done);
        ASSERT_EQ(document.layers.size(), 7u);
        EXPECT_FALSE(document.layers[1].drawn);
        // This layer is itself visible; it is left out because the group around it is hidden.
        EXPECT_FALSE(document.layers[5].drawn);
        ASSERT_EQ(blendPsdLayers(document, {0, 0, 4, 2}), PsdStatus::done);
        // Used only up to the next blend, which puts a new result into document.blended.
        const auto* words = document.blended.words.get();
        EXPECT_EQ(words[0], argb(255, 0, 0, 200));
        // Opacity 128 of 255: red 200 × 128 / 255 ≈ 100 and blue 200 × 127 / 255 ≈ 100.
        EXPECT_EQ(words[2], argb(255, 100, 0, 100)); // half opacity red over blue
        EXPECT_EQ(words[4], argb(255, 0, 250, 0));

        ASSERT_EQ(blendPsdLayers(document, {3, 1, 10, 10}), PsdStatus::done);
        EXPECT_EQ(document.blendedArea.left, 3); // clipped to the document
        EXPECT_EQ(document.blendedArea.right, 4);
        EXPECT_EQ(document.blended.width, 1);
        EXPECT_EQ(document.blended.height, 1);
        // The result starts at the clipped area's corner, so word 0 is the document's pixel (3,
        // 1).
        EXPECT_EQ(document.blended.words[0], argb(255, 100, 0, 100));
        // The right edge is exclusive, so an area starting at column 4 shares nothing with the
        // document. That has its own status and is not an empty success.
        EXPECT_EQ(blendPsdLayers(document, {4, 0, 8, 2}), PsdStatus::blend_empty_rect);
    }
}

TEST(PsdReader, SixteenBitLayersInTheirTaggedBlock)
{
    auto doc = layered(true);
    doc.depth = 16;
    doc.large = true;
    // Stores the layers in a tagged block instead of the usual layer info, and the reader has to
    // find the same seven there.
    doc.layersInTaggedBlock = true;
    for (auto& l : doc.layers)
        for (auto& plane : l.colour)
            for (auto& v : plane)
                v *= 257;
    for (auto& plane : doc.composite)
        for (auto& v : plane)
            v *= 257;
    auto bytes = PsdTestWriter::write(doc);
    PsdDocument document;
    ASSERT_EQ(read(bytes, PsdReadScope::document, document), PsdStatus::done);
    ASSERT_EQ(document.layers.size(), 7u);
    ASSERT_EQ(blendPsdLayers(document, {0, 0, 4, 2}), PsdStatus::done);
    // Only the background is drawn at (0, 0), so its blue must come back unchanged.
    EXPECT_EQ(document.blended.words[0], argb(255, 0, 0, 200));
}

TEST(PsdReader, TruncatedDocumentsGiveStatuses)
{
    std::vector<std::string> documents;
    documents.push_back(PsdTestWriter::write(layered(false)));
    documents.push_back(PsdTestWriter::write(layered(true)));
    auto psb = layered(true);
    psb.large = true;
    // Three hundred bytes of XMP make sure that several of the 64-byte steps cut inside the
    // resource section.
    psb.xmp = std::string(300, 'x');
    documents.push_back(PsdTestWriter::write(psb));
    for (const auto& bytes : documents) {
        for (std::size_t length = 0; length < bytes.size(); length += 64) {
            const auto cut = bytes.substr(0, length);
            for (const auto scope : {PsdReadScope::metadata, PsdReadScope::composite, PsdReadScope::document}) {
                PsdDocument document;
                // No particular status is expected, as it depends on the cut and the scope; the
                // test passes if no read crashes.
                const auto status = read(cut, scope, document);
                // A cut document can still read as done, so its layers are blended too, to
                // exercise that path on partial input.
                if (status == PsdStatus::done && scope == PsdReadScope::document)
                    (void)blendPsdLayers(document, {0, 0, 4, 2});
            }
        }
    }
}

} // namespace
} // namespace quillo
