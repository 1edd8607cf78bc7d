#include <FreeImage.h>
#include <gtest/gtest.h>

#include "imageio/ImageLoader.h"
#include "imageio/freeimage/FormatFixtures.h"
#include "imageio/freeimage/FreeImageLibrary.h"
#include "imageio/freeimage/HeaderDecodeSize.h"
#include "imageio/freeimage/HeaderFixtures.h"
#include "support/LogCapture.h"
#include "tests/support/AddressSpaceLimit.h"

namespace quillo {
namespace {

using namespace test;
using namespace test::formats;

Bytes withoutSignature(const Bytes& png) { return Bytes(png.begin() + 8, png.end()); }

TEST(FreeImageLoad, FormatsDecodedWholeKeepTheirSizes)
{
    ensureFreeImageReady();
    const Bytes png = encodeImage(rampBuffer(5, 3, PixelFormat::rgb24u), "png");
    const Bytes j2k = saveBitmap(FreeImage_Allocate(61, 33, 24), FIF_J2K);
    const Bytes jp2 = saveBitmap(FreeImage_Allocate(40, 36, 24), FIF_JP2);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(j2k.empty());
    ASSERT_FALSE(jp2.empty());
    const struct {
        const char* extension;
        Bytes bytes;
        Vector2i size;
    } cases[] = {
        {"sgi", sgiFile(3, 2, 3), {3, 2}},
        {"dds", ddsFile(4, 2), {4, 2}},
        {"wbmp", wbmpFile({9, 2}, 4), {9, 2}},
        {"iff", iffFile(4, 3, 8), {4, 3}},
        {"mng", mngFile(withoutSignature(png), 5, 3), {5, 3}},
        {"j2k", j2k, {61, 33}},
        {"jp2", jp2, {40, 36}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const LoadOutcome out =
            loadWith<FreeImageImageFormat>(c.bytes, c.extension, NullMetadataHandler::inst, ImageLoadSettings::noImage());
        EXPECT_EQ(out.status, ImageIOStatus::ok);
        EXPECT_EQ(out.result.uncroppedSize, c.size);
    }
}

// Loads with 64 MiB of address space beyond what the process uses, and
// exits with 0 when the load answers "error"; for death tests. The refusal
// is logged to stderr.
[[noreturn]] void loadWithLittleMemory(const Bytes& bytes, std::string_view extension,
                                       const ImageLoadSettings& settings)
{
    ensureFreeImageReady();
    limitAddressSpace(std::uint64_t(64) << 20);
    const LoadOutcome out = loadWith<FreeImageImageFormat>(bytes, extension, NullMetadataHandler::inst, settings);
    std::_Exit(out.status == ImageIOStatus::error ? 0 : 1);
}

TEST(FreeImageLoad, HeadersOfFormatsDecodedWholeAreCheckedBeforeDecoding)
{
    const struct {
        const char* extension;
        Bytes bytes;
        const char* size;
    } cases[] = {
        {"sgi", sgiFile(60000, 60000, 4), "60000 x 60000"},
        {"dds", ddsFile(40000, 40000), "40000 x 40000"},
        {"iff", iffFile(65535, 65535, 24), "65535 x 65535"},
        {"mng", mngFile(pngChunks(60000, 60000), 16, 16), "60000 x 60000"},
        {"j2k", j2kFile(60000, 60000, 60000, 16), "60000 x 60000"},
        {"jp2", jp2File(j2kFile(60000, 60000, 60000, 16), 60000, 60000), "60000 x 60000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_LT(c.bytes.size(), 1200u);
        const std::string refusal = std::string("Image too large to be decoded: ") + c.size;
        for (const auto& settings : {srgbSettings(), ImageLoadSettings::noImage()})
            EXPECT_EXIT(loadWithLittleMemory(c.bytes, c.extension, settings), testing::ExitedWithCode(0), refusal);
    }
}

TEST(FreeImageLoad, HeadersClaimingWhatTheFileCannotHoldAreRefused)
{
    // Two bytes more in the form than its chunks hold: FreeImage would read
    // chunks past the end of the file until its count wrapped back to zero.
    Bytes iffWithSlack = iffFile(4, 3, 8);
    iffWithSlack.insert(iffWithSlack.end(), 2, 0);
    iffWithSlack[7] = std::uint8_t(iffWithSlack[7] + 2);
    const struct {
        const char* what;
        const char* extension;
        Bytes bytes;
        ImageIOStatus status;
    } cases[] = {
        // 65025 tiles of one pixel, each of which needs bytes in the file.
        {"JPEG 2000 tiles", "j2k", j2kFile(255, 255, 1, 64), ImageIOStatus::formatError},
        {"IFF chunks that do not fill the form", "iff", iffWithSlack, ImageIOStatus::formatError},
        // Run-length tables of 60000 rows that the file does not hold.
        {"SGI row tables", "sgi",
         FieldWriter().big(474, 2).big(1, 1).big(1, 1).big(3, 2).big(16, 2).big(60000, 2).big(3, 2).zeros(500).done(),
         ImageIOStatus::formatError},
        // More channels than FreeImage decodes: their tables would come first.
        {"SGI channels", "sgi", sgiFile(2, 2, 200), ImageIOStatus::formatError},
        // Bits far beyond what the file holds, which FreeImage reads past its end.
        {"WBMP rows", "wbmp", wbmpFile({0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F}, 16), ImageIOStatus::unsupportedFormat},
        // Extension headers running to the end of the file.
        {"WBMP extension headers", "wbmp", FieldWriter().big(0, 1).big(0x80, 1).big(0x80, 1).big(0x80, 1).done(),
         ImageIOStatus::unsupportedFormat},
        // An image of the MNG whose chunk runs past the end of the file.
        {"MNG chunk", "mng",
         FieldWriter().big(0x8A4D4E47, 4).big(0x0D0A1A0A, 4).big(0x7FFFFFFF, 4).text("IHDR").zeros(20).done(),
         ImageIOStatus::formatError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const LoadOutcome out =
            loadWith<FreeImageImageFormat>(c.bytes, c.extension, NullMetadataHandler::inst, srgbSettings());
        EXPECT_EQ(out.status, c.status);
        EXPECT_TRUE(log.contains("header unreadable or beyond the file"));
    }
}

TEST(FreeImageLoad, PICTAndXBMAreNotDecoded)
{
    // The XBM's last row lacks its bits: FreeImage's reader would wait for
    // them for ever.
    const struct {
        const char* extension;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"pct", pictFile(4, 4), "FIF_PICT files are not decoded"},
        {"xbm", xbmFile(8, 2), "FIF_XBM files are not decoded"},
        {"xbm", FieldWriter().text("#define q_width 9\n#define q_height 2\nstatic char q_bits[] = {\n0x55, 0x00};\n").done(),
         "FIF_XBM files are not decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log;
        const LoadOutcome out =
            loadWith<FreeImageImageFormat>(c.bytes, c.extension, NullMetadataHandler::inst, srgbSettings());
        EXPECT_EQ(out.status, ImageIOStatus::unsupportedFormat);
        EXPECT_TRUE(log.contains(c.message));
    }
}

} // namespace
} // namespace quillo
