/*
 * Saves generated pictures as JPEG in memory, then examines the result in two ways. readHeaders
 * walks the file's segments by hand, so the encoder's defaults are checked without relying on the
 * loader, and loadImage reads the same bytes back to compare size, format, colour and metadata.
 * The pictures come from rampBuffer, and rampColour says what a given pixel should be.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/metadata/XMPMetadataHandler.h"
#include "imageio/ImageLoader.h"
#include "imageio/ImageSaver.h"
#include "freeimage/FormatFixtures.h"

namespace quillo {
namespace {

using test::formats::Bytes;
using test::formats::pixelsOf;
using test::formats::rampBuffer;
using test::formats::rampColour;

// What a JPEG's headers say about how it was encoded.
struct JPEGHeaders {
    int frameMarker = 0;                 // 0xC0 baseline, 0xC2 progressive
    std::vector<std::uint8_t> sampling;  // per component, h << 4 | v
    std::vector<std::uint8_t> firstTable; // the first quantisation table, zigzag order
    bool hasXMP = false;
};

JPEGHeaders readHeaders(const Bytes& file)
{
    JPEGHeaders headers;
    // Skips the two bytes of the start marker. From there each segment is 0xFF, a marker byte and
    // a big-endian length that counts its own two bytes but not the marker, so a length of 67
    // moves on by 69.
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const int marker = file[at + 1];
        const std::size_t length = std::size_t(file[at + 2]) << 8 | file[at + 3];
        const std::uint8_t* body = file.data() + at + 4;
        // Compressed picture data follows the start of scan and has no segment lengths to walk by.
        if (marker == 0xDA)
            break;
        if ((marker == 0xC0 || marker == 0xC1 || marker == 0xC2) && headers.frameMarker == 0) {
            headers.frameMarker = marker;
            // The component count is at body[5], followed by three bytes for each component; the
            // middle one is the sampling, at body[7], body[10] and body[13].
            for (int c = 0; c < body[5]; ++c)
                headers.sampling.push_back(body[6 + 3 * c + 1]);
        }
        if (marker == 0xDB && headers.firstTable.empty())
            headers.firstTable.assign(body + 1, body + 65);
        // Exif data uses the same marker, so the name at the start decides. It ends with a zero
        // byte, where the string stops.
        if (marker == 0xE1 && std::string(reinterpret_cast<const char*>(body)).starts_with("http://ns.adobe.com/xap/1.0/"))
            headers.hasXMP = true;
        at += 2 + length;
    }
    return headers;
}

Bytes saveToMemory(const CountedRef<ImageBuffer>& image, std::string_view extension, const ImageSaveSettings& settings,
                   const MetadataMap& metadata = {})
{
    MemoryOutputStream out;
    // An ASSERT cannot be used in a function that returns a value, so callers get the bytes even
    // after a failed save.
    EXPECT_TRUE(saveImage(CountedRef<const ImageBuffer>(image), out, extension, settings, metadata)) << extension;
    return out.bytes();
}

TEST(ImageSaveDefaults, JPEGAtQuality95BaselineAnd420LoadsBackAtItsSize)
{
    struct Case {
        const char* name;
        PixelFormat format;
        int width, height;
    };
    // 33 by 17 is no multiple of the 16 by 16 blocks that 4:2:0 works in, so the padding must be
    // gone again after loading.
    const Case cases[] = {
        {"rgb", PixelFormat::rgb24u, 64, 48},
        {"rgba loses its alpha", PixelFormat::rgba32u, 33, 17},
        {"grey", PixelFormat::luminance8u, 20, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = saveToMemory(rampBuffer(c.width, c.height, c.format), "jpg", {});
        ASSERT_GE(file.size(), 3u);
        EXPECT_EQ(file[0], 0xFF);
        EXPECT_EQ(file[1], 0xD8);
        const JPEGHeaders headers = readHeaders(file);
        // Not progressive; the default quality 95 scales the standard luminance
        // table's corners (16, 99) to 2 and 10.
        EXPECT_EQ(headers.frameMarker, 0xC0);
        ASSERT_EQ(headers.firstTable.size(), 64u);
        // Quality 95 scales the table to 200 - 2 * 95 = 10 percent: 16 becomes 1.6 and 99 becomes
        // 9.9, rounded to 2 and 10.
        EXPECT_EQ(headers.firstTable.front(), 2);
        EXPECT_EQ(headers.firstTable.back(), 10);
        EXPECT_FALSE(headers.hasXMP);
        // Colour is subsampled 4:2:0 and always three components.
        EXPECT_EQ(headers.sampling, (std::vector<std::uint8_t>{0x22, 0x11, 0x11}));

        ImageLoadSettings settings;
        settings.colorFormat = ColorFormat::sRGB;
        MemoryInputStream in(file);
        const ImageLoadResult loaded = loadImage(in, "jpg", NullMetadataHandler::inst, settings);
        ASSERT_TRUE(loaded.image);
        EXPECT_EQ(loaded.uncroppedSize, Vector2i(c.width, c.height));
        EXPECT_EQ(loaded.image->size(), Vector2i(c.width, c.height));
        EXPECT_EQ(loaded.image->internalFormat(), PixelFormat::bgr24u);
        const auto pixels = pixelsOf(loaded.image);
        const int x = c.width / 2, y = c.height / 2;
        const RGBColor want = rampColour(x, y, c.width, c.height);
        const RGBColor got = pixels->getPixel(x, y);
        // A grey source has no colour to compare with the ramp, so its channels need only agree.
        // For the others 0.06 allows about 15 of 255 levels of loss.
        if (c.format == PixelFormat::luminance8u) {
            EXPECT_NEAR(got.r(), got.g(), 0.02f);
        } else {
            EXPECT_NEAR(got.r(), want.r(), 0.06f);
            EXPECT_NEAR(got.g(), want.g(), 0.06f);
            EXPECT_NEAR(got.b(), want.b(), 0.06f);
        }
    }
}

TEST(ImageSaveDefaults, AnXMPPacketSurvivesAJPEGRoundTrip)
{
    const std::string packet =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3"/></rdf:RDF></x:xmpmeta>)";
    MetadataMap metadata;
    metadata[metadata_fields::xmlPacket] = Bytes(packet.begin(), packet.end());
    const Bytes file = saveToMemory(rampBuffer(40, 30, PixelFormat::rgb24u), "jpg", {}, metadata);
    EXPECT_TRUE(readHeaders(file).hasXMP);

    // The packet must arrive whether or not the pixels are decoded.
    const struct {
        const char* name;
        ImageLoadSettings settings;
    } cases[] = {{"metadata only", ImageLoadSettings::noImage()}, {"with pixels", ImageLoadSettings{}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, XMPValue> arrived;
        XMPMetadataHandler handler([&](bool converted, std::string_view key, const XMPLazyValue& value) {
            // Converted values are passed over, so the map holds just what was reported under its
            // own XMP key.
            if (!converted)
                arrived[std::string(key)] = value.get();
            return true;
        });
        MemoryInputStream in(file);
        const ImageLoadResult loaded = loadImage(in, "jpg", handler, c.settings);
        handler.finalize();
        EXPECT_EQ(loaded.uncroppedSize, Vector2i(40, 30));
        // Stops here if the key is missing, since at() below would throw. The attribute's text "3"
        // is expected as a number.
        ASSERT_TRUE(arrived.contains("xmp:Rating"));
        EXPECT_EQ(arrived.at("xmp:Rating"), XMPValue(3.0));
    }
}

} // namespace
} // namespace quillo
