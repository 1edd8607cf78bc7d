/*
 * Checks which LibRaw settings a 6000x4000 picture gets for a given target size, sensor pattern,
 * output colour and crop, and then how these settings land in LibRaw's own parameters. The table
 * tests build a request with request6000, pass it to chooseRawDevelopment and compare the plain
 * result. The LibRaw handle in the test of applied parameters is filled by hand, so no picture
 * file is opened or decoded here.
 */
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include "imageio/raw/RawDevelopment.h"

namespace quillo {
namespace {

// A zero target sets no size limit and an empty crop stays empty in the result, so a test names
// just what it varies. The colour is not set here; a test that depends on it sets it on the
// returned request.
RawDevelopmentRequest request6000(Vector2i target, bool xtrans = false, Recti crop = {})
{
    RawDevelopmentRequest r;
    r.size = {6000, 4000};
    r.sizeTarget = target;
    r.xtrans = xtrans;
    r.cropRect = crop;
    return r;
}

TEST(RawDevelopment, HalfSizeWhenHalfThePictureMeetsTheTarget)
{
    struct Case {
        Vector2i target;
        bool xtrans;
        bool halfScale;
        bool halfSize;
        int qual;
    };
    // Half of 6000x4000 is 3000x2000, which just meets that target, while one pixel more on either
    // axis (3001 or 2001) needs full development. X-Trans at 1024x1024 gets halfScale without
    // halfSize.
    const Case cases[] = {
        {{0, 0}, false, false, false, 4},     {{3000, 2000}, false, true, true, 0},
        {{3001, 2000}, false, false, false, 4}, {{3000, 2001}, false, false, false, 4},
        {{1024, 1024}, false, true, true, 0}, {{1024, 1024}, true, true, false, 0},
        {{0, 0}, true, false, false, 3},
    };
    for (const Case& c : cases) {
        const RawDevelopment d = chooseRawDevelopment(request6000(c.target, c.xtrans));
        EXPECT_EQ(d.halfScale, c.halfScale) << c.target.x() << " " << c.target.y() << " " << c.xtrans;
        EXPECT_EQ(d.halfSize, c.halfSize) << c.target.x() << " " << c.target.y() << " " << c.xtrans;
        EXPECT_EQ(d.userQual, c.qual) << c.target.x() << " " << c.target.y() << " " << c.xtrans;
    }
}

TEST(RawDevelopment, OutputColourByFormat)
{
    RawDevelopmentRequest r = request6000({0, 0});
    r.color = RawOutputColor::srgb;
    RawDevelopment d = chooseRawDevelopment(r);
    EXPECT_EQ(d.outputBps, 8);
    EXPECT_EQ(d.outputColor, 1);
    // The inverse power and the slope of the linear toe of the sRGB curve.
    EXPECT_DOUBLE_EQ(d.gamma[0], 1.0 / 2.4);
    EXPECT_DOUBLE_EQ(d.gamma[1], 12.92);
    r.color = RawOutputColor::razezozRGB;
    d = chooseRawDevelopment(r);
    EXPECT_EQ(d.outputBps, 16);
    EXPECT_EQ(d.outputColor, 4);
    // Power 1 and slope 1 make the curve a straight line, so these 16-bit values stay linear.
    EXPECT_DOUBLE_EQ(d.gamma[0], 1.0);
    EXPECT_DOUBLE_EQ(d.gamma[1], 1.0);
}

TEST(RawDevelopment, CropIsClippedAndWidenedForXTrans)
{
    struct Case {
        Recti requested;
        bool xtrans;
        Recti expected;
    };
    // A crop wholly outside gives an empty one. For X-Trans each side grows to at least 512: 100 +
    // 512 = 612. At the far corner there is no room to grow, so the origin moves back instead:
    // 6000 - 512 = 5488 and 4000 - 512 = 3488.
    const Case cases[] = {
        {{}, false, {}},
        {{{7000, 0}, {8000, 100}}, false, {}},
        {{{100, 100}, {200, 150}}, false, {{100, 100}, {200, 150}}},
        {{{-50, -50}, {200, 150}}, false, {{0, 0}, {200, 150}}},
        {{{5900, 3900}, {7000, 5000}}, false, {{5900, 3900}, {6000, 4000}}},
        {{{100, 100}, {200, 150}}, true, {{100, 100}, {612, 612}}},
        {{{5900, 3900}, {6000, 4000}}, true, {{5488, 3488}, {6000, 4000}}},
    };
    for (const Case& c : cases) {
        const RawDevelopment d = chooseRawDevelopment(request6000({0, 0}, c.xtrans, c.requested));
        EXPECT_EQ(d.crop, c.expected) << fmt::format("{} {}", c.requested, c.xtrans);
    }
    // A picture narrower than 512 pixels gives its whole width.
    RawDevelopmentRequest narrow = request6000({0, 0}, true, {{10, 10}, {20, 20}});
    narrow.size = {300, 200};
    EXPECT_EQ(chooseRawDevelopment(narrow).crop, (Recti{{0, 0}, {300, 200}}));
}

TEST(RawDevelopment, ParametersAddToLibRawDefaults)
{
    libraw_data_t* data = libraw_init(0);
    ASSERT_NE(data, nullptr);
    // Read before anything is applied, so the check below holds whatever LibRaw's defaults are.
    const unsigned defaults = data->params.raw_processing_options;
    data->color.cam_mul[0] = 2.0f;
    data->color.cam_mul[2] = 1.5f;
    // The corners (100, 50) and (612, 306) must arrive as a width of 512 and a height of 256.
    const RawDevelopment d = chooseRawDevelopment(request6000({1000, 1000}, false, {{100, 50}, {612, 306}}));
    applyRawDevelopment(*data, d);
    const libraw_output_params_t& p = data->params;
    EXPECT_EQ(p.raw_processing_options, defaults | LIBRAW_PROCESSING_CAMERAWB_FALLBACK_TO_DAYLIGHT);
    // A flag from the defaults, which plain assignment of the options would lose.
    EXPECT_TRUE(p.raw_processing_options & LIBRAW_PROCESSING_CONVERTFLOAT_TO_INT);
    EXPECT_EQ(p.half_size, 1);
    EXPECT_EQ(p.user_qual, 0);
    EXPECT_EQ(p.use_camera_wb, 1);
    EXPECT_EQ(p.no_auto_bright, 1);
    EXPECT_EQ(p.user_flip, 0);
    EXPECT_EQ(p.max_raw_memory_mb, 4096u);
    EXPECT_FLOAT_EQ(p.user_mul[0], 2.0f);
    EXPECT_FLOAT_EQ(p.user_mul[2], 1.5f);
    // Origin, width and height, as LibRaw reads the crop box.
    EXPECT_EQ(p.cropbox[0], 100u);
    EXPECT_EQ(p.cropbox[1], 50u);
    EXPECT_EQ(p.cropbox[2], 512u);
    EXPECT_EQ(p.cropbox[3], 256u);
    libraw_close(data);
}

TEST(RawDevelopment, XTransIsTheSixBySixPattern)
{
    libraw_iparams_t iparams{};
    iparams.filters = 9;
    EXPECT_TRUE(isXTrans(iparams));
    iparams.filters = 0x94949494; // RGGB Bayer
    EXPECT_FALSE(isXTrans(iparams));
    // Zero means there is no colour filter pattern at all.
    iparams.filters = 0;
    EXPECT_FALSE(isXTrans(iparams));
}

} // namespace
} // namespace quillo
