/*
 * Builds JPEG XL files in memory, partly with libjxl directly and partly with the program's own
 * saver, and checks what loading and saving them yields. The box helpers put Exif and XMP content
 * together, encodeWithBoxes wraps it around a flat picture, and a recording handler then shows
 * which fields and XMP keys the loader passed on. Other cases feed in damaged, oversized or
 * cropped input and compare the status, the log text and the pixels. The save cases go through a
 * load again, or look at the bytes and files left behind.
 */
#include <cstring>

#include <gtest/gtest.h>
#include <jxl/encode.h>

#include "base/image/HalfFloatTable.h"
#include "base/metadata/ExifReader.h"
#include "imageio/ImageSaver.h"
#include "imageio/freeimage/FormatFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using namespace test;
using namespace test::formats;

// One metadata box to be written. The type must be exactly four characters, so XMP is "xml " with
// a trailing space; compress asks libjxl to store the content Brotli-compressed.
struct Box {
    std::string type;
    Bytes content;
    bool compress = false;
};

// A small JPEG XL container with metadata boxes before the codestream.
Bytes encodeWithBoxes(int width, int height, const std::vector<Box>& boxes)
{
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    // libjxl accepts JxlEncoderAddBox only after this call, which also makes the output a
    // container instead of a bare codestream.
    JxlEncoderUseBoxes(encoder);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = width;
    info.ysize = height;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // This is orientation 6, which differs from the 3 in the Exif block, so a test can tell which
    // of the two arrived last.
    info.orientation = JXL_ORIENT_ROTATE_90_CW;
    EXPECT_EQ(JxlEncoderSetBasicInfo(encoder, &info), JXL_ENC_SUCCESS);
    JxlColorEncoding encoding;
    JxlColorEncodingSetToSRGB(&encoding, JXL_FALSE);
    JxlEncoderSetColorEncoding(encoder, &encoding);
    for (const Box& box : boxes)
        EXPECT_EQ(JxlEncoderAddBox(encoder, box.type.c_str(), box.content.data(), box.content.size(),
                                   box.compress ? JXL_TRUE : JXL_FALSE),
                  JXL_ENC_SUCCESS);
    JxlEncoderCloseBoxes(encoder);
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    // One flat grey keeps the codestream tiny whatever the dimensions; the test with the 6000 x
    // 6000 picture depends on that.
    const Bytes pixels(std::size_t(width) * height * 3, 128);
    const JxlPixelFormat layout{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    EXPECT_EQ(JxlEncoderAddImageFrame(frame, &layout, pixels.data(), pixels.size()), JXL_ENC_SUCCESS);
    JxlEncoderCloseInput(encoder);
    Bytes out(1 << 16);
    std::uint8_t* next = out.data();
    std::size_t room = out.size();
    JxlEncoderStatus status;
    while ((status = JxlEncoderProcessOutput(encoder, &next, &room)) == JXL_ENC_NEED_MORE_OUTPUT) {
        // Resizing may move the vector's memory, so the write position is kept as an offset and
        // the pointer is rebuilt from it. With 65536 bytes all used, the vector grows to 131072
        // and the room is 65536 again.
        const std::size_t offset = next - out.data();
        out.resize(out.size() * 2);
        next = out.data() + offset;
        room = out.size() - offset;
    }
    EXPECT_EQ(status, JXL_ENC_SUCCESS);
    out.resize(next - out.data());
    JxlEncoderDestroy(encoder);
    return out;
}

// A little-endian TIFF block with one IFD0 entry: Orientation = 3.
Bytes tiffWithOrientation()
{
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
}

// The content opens with a four-byte big-endian offset, counted from the end of those four bytes
// to the TIFF header. The gap is filled with 0xEE, so a reader that ignores the offset finds no
// TIFF header. An offset of 6 gives 00 00 00 06, six filler bytes, then the TIFF data.
Bytes exifBox(std::uint32_t offset, const Bytes& tiff)
{
    Bytes content{std::uint8_t(offset >> 24), std::uint8_t(offset >> 16), std::uint8_t(offset >> 8),
                  std::uint8_t(offset)};
    content.insert(content.end(), offset, 0xEE);
    content.insert(content.end(), tiff.begin(), tiff.end());
    return content;
}

// The extra text becomes the value of xmp:Label, so it must not contain quotes or markup. Rating
// and Label are both present even when it is empty, which is why the tests expect two keys.
Bytes xmpBox(const std::string& extra = {})
{
    const std::string packet = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="3" xmp:Label=")"
                               + extra + R"("/></rdf:RDF></x:xmpmeta>)";
    return Bytes(packet.begin(), packet.end());
}

// Reads the first two bytes as a little-endian number; the field must hold at least two.
std::uint16_t orientationValue(const Bytes& bytes) { return std::uint16_t(bytes[0] | bytes[1] << 8); }

TEST(JXLLoad, ExifOffsetIsHonouredAndBoxesArriveInFileOrder)
{
    // The Exif box is stored plain and the XMP box compressed, so one file takes the loader
    // through both kinds.
    const Bytes file = encodeWithBoxes(16, 8, {{"Exif", exifBox(6, tiffWithOrientation()), false},
                                               {"xml ", xmpBox(), true}});
    FieldRecorder handler;
    const LoadOutcome out = loadWith<JXLImageFormat>(file, "jxl", handler, ImageLoadSettings::noImage());
    ASSERT_EQ(out.status, ImageIOStatus::ok);
    EXPECT_FALSE(out.result.image);
    EXPECT_EQ(out.result.uncroppedSize, Vector2i(16, 8));
    // The codestream's orientation, then the Exif block's.
    ASSERT_EQ(handler.count(metadata_fields::orientation), 2);
    EXPECT_EQ(orientationValue(*handler.last(metadata_fields::orientation)), 3);
    EXPECT_EQ(handler.xmpKeys, (std::vector<std::string>{"xmp:Rating", "xmp:Label"}));
}

TEST(JXLLoad, AFailingBoxLosesOnlyItsOwnMetadata)
{
    struct Case {
        const char* name;
        Bytes exif;
    };
    // Each box fails at a different step: an offset of 4096 with two bytes behind it, a good
    // offset leading to something other than TIFF, and three bytes that cannot even hold the
    // offset.
    const Case cases[] = {
        {"offset beyond the box", Bytes{0, 0, 0x10, 0, 'I', 'I'}},
        {"no TIFF header after the offset", exifBox(2, Bytes{'X', 'X', 'X', 'X', 0, 0, 0, 0})},
        {"too short", Bytes{0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Bytes file = encodeWithBoxes(8, 8, {{"Exif", c.exif, false}, {"xml ", xmpBox(), false}});
        FieldRecorder handler;
        const LoadOutcome out = loadWith<JXLImageFormat>(file, "jxl", handler, srgbSettings());
        EXPECT_EQ(out.status, ImageIOStatus::ok) << c.name;
        EXPECT_TRUE(out.result.image) << c.name;
        // The one orientation left is the codestream's. The XMP box follows the bad Exif box, so
        // its two keys show that reading went on.
        EXPECT_EQ(handler.count(metadata_fields::orientation), 1) << c.name;
        EXPECT_EQ(handler.xmpKeys.size(), 2u) << c.name;
    }
}

// The TIFF data after the offset is read up to the cap and refused past it.
TEST(JXLLoad, AnExifBoxBeyondTheCapIsRefused)
{
    const struct {
        std::size_t size;
        bool read;
    } cases[] = {{maxExifBlockSize, true}, {maxExifBlockSize + 1, false}};
    for (const auto& c : cases) {
        Bytes tiff = tiffWithOrientation();
        // Zeros after the directory leave the block readable, so size alone decides the outcome.
        // The cap applies to the TIFF data without the offset field and the gap: at the cap the
        // box content is 10 bytes longer and is still read.
        tiff.resize(c.size, 0);
        const Bytes file = encodeWithBoxes(8, 8, {{"Exif", exifBox(6, tiff), true}});
        FieldRecorder handler;
        LogCapture log;
        const LoadOutcome out = loadWith<JXLImageFormat>(file, "jxl", handler, ImageLoadSettings::noImage());
        EXPECT_EQ(out.status, ImageIOStatus::ok) << c.size;
        EXPECT_EQ(handler.count(metadata_fields::orientation), c.read ? 2 : 1) << c.size;
        EXPECT_EQ(log.contains("Exif box ignored: " + std::to_string(c.size)
                               + " bytes of TIFF data, more than the 1048576 an EXIF block may hold"),
                  !c.read)
            << c.size;
    }
}

TEST(JXLLoad, LargeAndInvalidXMPBoxes)
{
    // 600 KiB of packet arrives whole, over three chunks.
    const std::string filler(600 * 1024, 'a');
    Bytes xml = xmpBox(filler);
    // Position 20 is just inside the quotes of the xmlns:x value, so the replacement character
    // lands in an attribute value and the XML stays well formed.
    xml.insert(xml.begin() + 20, 0xFF); // not UTF-8: replaced, the rest still parses
    const Bytes file = encodeWithBoxes(8, 8, {{"xml ", xml, true}});
    FieldRecorder handler;
    EXPECT_EQ(loadWith<JXLImageFormat>(file, "jxl", handler, ImageLoadSettings::noImage()).status, ImageIOStatus::ok);
    EXPECT_EQ(handler.xmpKeys.size(), 2u);

    // The tiled source's kind of handler (no XMP) and the null handler read no XMP.
    struct FieldsOnly {
        // Offers set for plain fields and nothing for XMP, so this load also proves that the
        // loader compiles and runs with such a handler. Each call is counted and reported as
        // accepted.
        int calls = 0;
        bool set(MetadataField, std::span<const std::uint8_t>, Endian) { return ++calls > 0; }
    } fieldsOnly;
    EXPECT_EQ(loadWith<JXLImageFormat>(file, "jxl", fieldsOnly, ImageLoadSettings::noImage()).status,
              ImageIOStatus::ok);
    EXPECT_EQ(fieldsOnly.calls, 3); // width, height, orientation
}

TEST(JXLLoad, RecognitionAndDamage)
{
    const Bytes file = encodeImage(rampBuffer(32, 16, PixelFormat::rgb24u), "jxl");
    ASSERT_FALSE(file.empty());
    struct Case {
        const char* name;
        Bytes bytes;
        ImageIOStatus status;
    };
    // FF 0A is the signature of a bare codestream, so these 64 bytes are recognised as JPEG XL and
    // fail only in decoding. That is why the status is formatError and not unsupportedFormat.
    Bytes garbage{0xFF, 0x0A};
    garbage.resize(64, 0x33);
    const Bytes png = encodeImage(rampBuffer(4, 4, PixelFormat::rgb24u), "png");
    // The two short inputs count as unrecognised: the first has the whole codestream signature but
    // nothing after it, the second is one byte short of the 12-byte container signature. Half of a
    // real file is recognised and then reported as damaged.
    const Case cases[] = {
        {"two bytes", Bytes{0xFF, 0x0A}, ImageIOStatus::unsupportedFormat},
        {"eleven bytes", Bytes(file.begin(), file.begin() + 11), ImageIOStatus::unsupportedFormat},
        {"png", png, ImageIOStatus::unsupportedFormat},
        {"codestream signature then garbage", garbage, ImageIOStatus::formatError},
        {"truncated", Bytes(file.begin(), file.begin() + file.size() / 2), ImageIOStatus::formatError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadWith<JXLImageFormat>(c.bytes, "jxl", NullMetadataHandler::inst, {}).status, c.status) << c.name;
}

// A stream that claims a huge size: the whole-file read is refused before reading.
class HugeStream final : public ImageInputStream {
public:
    std::uint64_t size() const override { return std::uint64_t(1) << 40; }
    std::uint64_t tell() const override { return m_position; }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::size_t read(std::span<std::uint8_t> buffer) override
    {
        static const std::uint8_t signature[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
        // Only the 12 signature bytes are ever delivered. A request for 16 bytes at position 8
        // gets 4, and from position 12 on the answer is 0, as at the end of a file.
        const std::size_t n = std::min<std::size_t>(buffer.size(), m_position < 12 ? 12 - m_position : 0);
        std::memcpy(buffer.data(), signature + m_position, n);
        m_position += n;
        bytesRead += n;
        return n;
    }
    std::uint64_t bytesRead = 0;

private:
    std::uint64_t m_position = 0;
};

TEST(JXLLoad, WholeFileReadHasACap)
{
    HugeStream stream;
    MetadataSink sink(NullMetadataHandler::inst);
    ImageLoadResult result;
    LogCapture log;
    EXPECT_EQ(JXLImageFormat::load(stream, "jxl", sink, {}, result), ImageIOStatus::error);
    // Exactly the signature was read: the stream was recognised as JPEG XL, and its claimed size
    // of 1 TiB was turned down before any attempt to fetch the rest.
    EXPECT_EQ(stream.bytesRead, 12u);
    EXPECT_TRUE(log.contains("File too large to be decoded"));
}

TEST(JXLLoad, AnnouncedSizeBeyondWhatTheFileCanHoldIsNotDecoded)
{
    // A flat 6000 x 6000 picture takes a few hundred bytes: its 216 MB of
    // half-float pixels are more than such a file is believed to expand to.
    const Bytes file = encodeWithBoxes(6000, 6000, {});
    // The refusal weighs the pixels against the file's size, so the file has to stay small for the
    // test to mean anything. Below 16384 bytes, 216,000,000 bytes of pixels are more than 13,000
    // for each byte of the file.
    ASSERT_LT(file.size(), 16384u);
    LogCapture log;
    EXPECT_EQ(loadWith<JXLImageFormat>(file, "jxl", NullMetadataHandler::inst, {}).status, ImageIOStatus::error);
    EXPECT_TRUE(log.contains("Image too large to be decoded: 6000 x 6000"));
    // Without an image no pixel memory is needed, so the same file loads and still reports its
    // size.
    const LoadOutcome metadataOnly = loadWith<JXLImageFormat>(file, "jxl", NullMetadataHandler::inst, ImageLoadSettings::noImage());
    EXPECT_EQ(metadataOnly.status, ImageIOStatus::ok);
    EXPECT_EQ(metadataOnly.result.uncroppedSize, Vector2i(6000, 6000));
}

TEST(JXLLoad, CropAndTargetScaleTogether)
{
    const Bytes file = encodeImage(rampBuffer(400, 300, PixelFormat::rgb24u), "jxl");
    ImageLoadSettings settings = srgbSettings();
    settings.cropRect = Recti{Vector2i(10, 10), Vector2i(111, 91)};
    settings.sizeTarget = Vector2i(100, 100);
    const LoadOutcome out = loadWith<JXLImageFormat>(file, "jxl", NullMetadataHandler::inst, settings);
    ASSERT_EQ(out.status, ImageIOStatus::ok);
    // The scaled picture covers the target instead of fitting inside it: 300 rows become 100, and
    // 400 / 3 = 133.3 columns become 134. The crop is given in unscaled pixels and shrinks along:
    // 10, 111 and 91 become 3, 37 and 30, which leaves an image of 34 x 27.
    EXPECT_EQ(out.result.uncroppedSize, Vector2i(134, 100));
    EXPECT_EQ(out.result.cropRect, (Recti{Vector2i(3, 3), Vector2i(37, 30)}));
    EXPECT_EQ(out.result.image->size(), Vector2i(34, 27));
    EXPECT_EQ(formatOf(out.result), PixelFormat::rgb48f);

    // A crop that misses the image: ok, no image.
    settings.cropRect = Recti{Vector2i(500, 500), Vector2i(600, 600)};
    const LoadOutcome missed = loadWith<JXLImageFormat>(file, "jxl", NullMetadataHandler::inst, settings);
    EXPECT_EQ(missed.status, ImageIOStatus::ok);
    EXPECT_FALSE(missed.result.image);
}

TEST(JXLSave, SixteenBitAndFloatAlphaSurviveARoundTrip)
{
    for (const PixelFormat format : {PixelFormat::rgba64f, PixelFormat::rgba64u, PixelFormat::rgba128f}) {
        const auto image = rampBuffer(24, 10, format);
        ImageSaveSettings settings;
        settings.quality = 100;
        const Bytes file = encodeImage(image, "JXL", settings);
        ASSERT_FALSE(file.empty()) << pixelFormatName(format);
        const LoadOutcome out = loadWith<JXLImageFormat>(file, "jxl", NullMetadataHandler::inst, srgbSettings());
        ASSERT_EQ(out.status, ImageIOStatus::ok);
        // All three formats come back as half-floats, also the one saved from 32-bit floats. Both
        // alpha values are exact in a half-float, so the comparison below needs no tolerance for
        // rounding.
        ASSERT_EQ(formatOf(out.result), PixelFormat::rgba64f);
        const auto pixels = pixelsOf(out.result.image);
        // Alpha 0.25 and 0.75 alternate; 8-bit alpha would round 0.25 to 64/255.
        for (int x = 0; x < 2; ++x)
            EXPECT_FLOAT_EQ(pixels->getPixel(x, 3).s[3], 0.25f + 0.5f * float(x)) << pixelFormatName(format);
    }
}

TEST(JXLSave, StridedRowsAreRepacked)
{
    auto image = rampBuffer(40, 20, PixelFormat::rgb48u);
    image->cropInPlace(Recti{Vector2i(5, 2), Vector2i(29, 18)});
    ImageSaveSettings settings;
    settings.quality = 100;
    const Bytes file = encodeImage(image, "jxl", settings);
    const LoadOutcome out = loadWith<JXLImageFormat>(file, "jxl", NullMetadataHandler::inst, srgbSettings());
    ASSERT_EQ(out.status, ImageIOStatus::ok);
    ASSERT_EQ(out.result.image->size(), Vector2i(24, 16));
    const auto pixels = pixelsOf(out.result.image);
    // Both far corners and a point between them are compared. If the saver took the cropped rows
    // as lying back to back, the error would grow with each row and show at (23, 15). The
    // tolerance leaves room for half-floats, whose step just below 1 is about 0.0005.
    for (const Vector2i p : {Vector2i(0, 0), Vector2i(23, 15), Vector2i(7, 9)}) {
        const RGBColor want = image->getPixel(p.x(), p.y());
        const RGBColor got = pixels->getPixel(p.x(), p.y());
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got.s[c], want.s[c], 1e-3) << p.x() << "," << p.y();
    }
}

TEST(JXLSave, RefusalsAndDistances)
{
    LogCapture log;
    MemoryOutputStream out;
    // A pixel format the encoder cannot take is an error with a log line, while a foreign
    // extension is unsupportedFormat. Neither may leave bytes in the stream, which both calls
    // share.
    EXPECT_EQ(JXLImageFormat::save(rampBuffer(4, 4, PixelFormat::bgr24u), out, "jxl", {}, {}), ImageIOStatus::error);
    EXPECT_TRUE(log.contains("JXL unsupported pixel format: bgr24u"));
    EXPECT_EQ(JXLImageFormat::save(rampBuffer(4, 4, PixelFormat::rgb24u), out, "jpg", {}, {}),
              ImageIOStatus::unsupportedFormat);
    EXPECT_TRUE(out.bytes().empty());
    EXPECT_NEAR(JXLImageFormat::distanceForQuality(95), 0.60606f, 1e-5);
    EXPECT_NEAR(JXLImageFormat::distanceForQuality(75), 3.63636f, 1e-5);
    // Qualities outside the scale end at its limits. A libjxl distance of 0 is lossless, and
    // larger distances lose more.
    EXPECT_EQ(JXLImageFormat::distanceForQuality(-4), 15.0f);
    EXPECT_EQ(JXLImageFormat::distanceForQuality(150), 0.0f);
}

TEST(JXLSave, AFailedFileSaveLeavesTheTargetAsItWas)
{
    TempDir dir;
    const auto target = dir.write("picture.jxl", "old contents");
    EXPECT_FALSE(saveImageFile(rampBuffer(4, 4, PixelFormat::bgr24u), target, "", {}, {}));
    EXPECT_EQ(readNative(target), "old contents");
    // The directory listing also rules out a temporary file left over from the failed save.
    EXPECT_EQ(listFiles(dir.path()), std::vector<std::string>{"picture.jxl"});
    EXPECT_TRUE(saveImageFile(rampBuffer(4, 4, PixelFormat::rgb24u), target, "", {}, {}));
    EXPECT_EQ(readNative(target).substr(4, 4), "JXL ");
}

} // namespace
} // namespace quillo
