/*
 * Checks the hash behind the ids of ICC profiles, the built-in profiles with their tone curves,
 * and the cache of profiles read from ICC bytes. Caching is tested by object identity: equal
 * references mean the same profile object, not merely the same colours. Tests that need fresh ICC
 * data number a built-in profile's bytes, each with numbers of its own, because the cache outlives
 * a single test on the same thread.
 */
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/image/colour/ColorProfile.h"
#include "base/image/colour/LittleCms.h"
#include "base/image/colour/MurmurHash3.h"
#include "support/LogCapture.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

// Gives a view without a copy, so the text has to outlive the span.
std::span<const std::uint8_t> bytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Distinct valid ICC data: the working-space profile with its profile-id
// field (header bytes 84 to 99) numbered.
std::vector<std::uint8_t> numberedICC(std::uint32_t number)
{
    std::vector<std::uint8_t> icc = createRazezozRGBProfile()->iccData();
    // Writes the first four of the sixteen bytes, in the machine's own byte order. That is enough,
    // as the numbers only have to make the data differ.
    std::memcpy(icc.data() + 84, &number, sizeof number);
    return icc;
}

std::string descriptionOf(const ColorProfile& profile)
{
    // Room for 63 characters and the terminator. The return below narrows each character to a
    // char, which keeps plain ASCII names intact.
    wchar_t text[64] = {};
    cmsGetProfileInfo(profile->handle(), cmsInfoDescription, "en", "US", text, 64);
    return std::string(text, text + std::wcslen(text));
}

TEST(MurmurHash3, MatchesTheReferenceValues)
{
    struct Case {
        std::string_view text;
        std::uint32_t seed;
        std::uint32_t hash;
    };
    // The lengths cover the hash's four-byte blocks and its tail: "abc" is tail only, "abcd" one
    // block without a tail, "hello" one block and one byte, and the long sentence, with 43
    // characters, ten blocks and three bytes.
    const Case cases[] = {
        {"", 0, 0u},
        {"", 1, 0x514E28B7u},
        {"a", 0, 0x3C2569B2u},
        {"abc", 0, 0xB3DD93FAu},
        {"abcd", 0, 0x43ED676Au},
        {"hello", 0, 0x248BFA47u},
        {"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(murmurHash3x86_32(bytesOf(c.text), c.seed), c.hash) << c.text;
}

TEST(ColorProfile, BuiltInsHaveTheirIdsAndAlphaConventions)
{
    struct Case {
        ColorProfile (*create)();
        const char* id;
        bool premultiplied;
        const char* description; // empty: none written
    };
    const Case cases[] = {
        {&createSRGBProfile, "sRGB", false, nullptr},
        {&createSRGBPremultipliedProfile, "sRGB", true, nullptr},
        {&createRazezozRGBProfile, "RazezozRGB", false, "RazezozRGB"},
        {&createRazezozRGBPremultipliedProfile, "RazezozRGB", true, "RazezozRGB"},
        {&createAdobeRGBProfile, "AdobeRGB", false, "AdobeRGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ColorProfile profile = c.create();
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->id(), c.id);
        EXPECT_EQ(profile->premultipliedAlpha(), c.premultiplied);
        EXPECT_EQ(profile->colorSpace(), 0x52474220u);
        if (c.description) {
            EXPECT_EQ(descriptionOf(profile), c.description);
        }
        // One object per accessor and thread.
        EXPECT_EQ(c.create(), profile);
    }
    // The two share the id "sRGB" and differ in their alpha convention, so an id alone does not
    // identify a profile object.
    EXPECT_NE(createSRGBProfile(), createSRGBPremultipliedProfile());
    EXPECT_NE(createRazezozRGBProfile(), createRazezozRGBPremultipliedProfile());
}

// Sends white and mid-grey through each profile to XYZ. The grey's Y divided by the white's Y is
// the tone curve's value at 0.5, whatever the scale of Y.
TEST(ColorProfile, ParametricBuiltInsHaveTheirToneCurves)
{
    // Razezoz RGB is linear, Adobe RGB has gamma 2.2 (not 563/256).
    cmsHTRANSFORM toXYZ;
    cmsHPROFILE xyz = cmsCreateXYZProfileTHR(getLCMS());
    float out[3];
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    const float white[3] = {1.0f, 1.0f, 1.0f};
    float whiteY;

    toXYZ = cmsCreateTransformTHR(getLCMS(), createRazezozRGBProfile()->handle(), TYPE_RGB_FLT, xyz, TYPE_XYZ_FLT,
        INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(toXYZ, nullptr);
    cmsDoTransform(toXYZ, white, out, 1);
    // Saved now, because the next call writes the grey into the same array.
    whiteY = out[1];
    cmsDoTransform(toXYZ, grey, out, 1);
    EXPECT_NEAR(out[1] / whiteY, 0.5, 1e-4);
    cmsDeleteTransform(toXYZ);

    toXYZ = cmsCreateTransformTHR(
        getLCMS(), createAdobeRGBProfile()->handle(), TYPE_RGB_FLT, xyz, TYPE_XYZ_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(toXYZ, nullptr);
    cmsDoTransform(toXYZ, white, out, 1);
    whiteY = out[1];
    cmsDoTransform(toXYZ, grey, out, 1);
    // The tolerance is just tight enough to tell the two exponents apart: 0.5 to the power of 2.2
    // is about 0.21764, and with 563/256 it is about 0.21776, some 1.2e-4 away.
    EXPECT_NEAR(out[1] / whiteY, std::pow(0.5, 2.2), 1e-4);
    cmsDeleteTransform(toXYZ);
    cmsCloseProfile(xyz);
}

TEST(ColorProfile, OtherThreadsHaveTheirOwnBuiltIns)
{
    const ColorProfile here = createSRGBProfile();
    const ColorProfileImpl* there = nullptr;
    std::string thereId;
    std::thread([&] {
        const ColorProfile profile = createSRGBProfile();
        // Only the address leaves the thread, and it is never dereferenced, as the profile may be
        // gone once the thread has ended. The id is copied for the same reason.
        there = profile.get();
        thereId = profile->id();
    }).join();
    EXPECT_NE(there, here.get());
    EXPECT_EQ(thereId, "sRGB");
}

TEST(ColorProfile, ICCDataIsCachedByBytesAndAlphaFlag)
{
    const std::vector<std::uint8_t> icc = numberedICC(1);
    const ColorProfile straight = createProfileFromICC(icc, false);
    EXPECT_EQ(createProfileFromICC(icc, false), straight);
    EXPECT_FALSE(straight->premultipliedAlpha());
    // The id is the decimal form of the hash over all the bytes, with the default seed.
    EXPECT_EQ(straight->id(), std::to_string(murmurHash3x86_32(icc)));

    const ColorProfile premultiplied = createProfileFromICC(icc, true);
    EXPECT_NE(premultiplied, straight);
    EXPECT_TRUE(premultiplied->premultipliedAlpha());
    // The alpha flag separates the cached objects but does not enter the id, which depends on the
    // bytes alone.
    EXPECT_EQ(premultiplied->id(), straight->id());

    const ColorProfileImpl* there = nullptr;
    std::string thereId;
    std::thread([&] {
        const ColorProfile profile = createProfileFromICC(icc, false);
        there = profile.get();
        thereId = profile->id();
    }).join();
    EXPECT_NE(there, straight.get());
    EXPECT_EQ(thereId, straight->id());
}

TEST(ColorProfile, SavedBuiltInsReadBackWithAHashId)
{
    for (const ColorProfile& builtIn : {createRazezozRGBProfile(), createAdobeRGBProfile(), createSRGBProfile()}) {
        const std::vector<std::uint8_t> icc = builtIn->iccData();
        // An ICC header takes 128 bytes, so anything longer has content after it.
        ASSERT_GT(icc.size(), 128u);
        const ColorProfile read = createProfileFromICC(icc, false);
        EXPECT_EQ(read->id(), std::to_string(murmurHash3x86_32(icc)));
        // Reading does not recognise a built-in by its data: the profile gets the hash as its id
        // and not the built-in's name.
        EXPECT_NE(read->id(), builtIn->id());
        if (builtIn->id() != "sRGB") {
            EXPECT_EQ(descriptionOf(read), builtIn->id());
        }
    }
}

TEST(ColorProfile, TheICCCacheHolds32Profiles)
{
    const ColorProfile first = createProfileFromICC(numberedICC(100), false);
    const ColorProfile second = createProfileFromICC(numberedICC(101), false);
    // Together with the two above this makes 32 entries, 100 to 131, which fill the cache and push
    // out whatever earlier tests left in it.
    for (std::uint32_t i = 2; i < 32; ++i)
        createProfileFromICC(numberedICC(100 + i), false);
    EXPECT_EQ(createProfileFromICC(numberedICC(100), false), first); // touched: now the most recent
    createProfileFromICC(numberedICC(200), false); // evicts 101, the least recent
    EXPECT_EQ(createProfileFromICC(numberedICC(100), false), first);
    // Since second still holds the evicted profile, its address cannot be reused, and a different
    // reference really means a new object.
    EXPECT_NE(createProfileFromICC(numberedICC(101), false), second);
}

TEST(ColorProfile, UnreadableICCDataIsRefused)
{
    test::LogCapture log;
    const std::vector<std::vector<std::uint8_t>> refused = {
        {},
        std::vector<std::uint8_t>(64, 0),
        std::vector<std::uint8_t>(200, 0xFF),
        [] {
            auto icc = numberedICC(7);
            icc.resize(100); // cut inside the header
            return icc;
        }(),
        [] {
            auto icc = numberedICC(8);
            icc[36] = 'x'; // not "acsp"
            return icc;
        }(),
    };
    for (const auto& icc : refused) {
        EXPECT_EQ(test::messageOf([&] { createProfileFromICC(icc, false); }), "Failed to parse ICC data");
        // Asked a second time to show that a refused input leaves nothing in the cache that would
        // be returned as a profile.
        EXPECT_EQ(test::messageOf([&] { createProfileFromICC(icc, false); }), "Failed to parse ICC data");
    }
    EXPECT_TRUE(log.contains("LCMS error "));
}

TEST(ColorProfile, ICCDataOver4GiBIsRefusedBeforeItIsRead)
{
    // Address space only: the size is checked before any byte is touched.
    const std::size_t size = std::size_t(0xFFFFFFFF) + 1;
    // The pages permit no access, so reading a single byte would end the test with a fault instead
    // of the expected message.
    void* reserved = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(reserved, MAP_FAILED);
    const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(reserved), size);
    EXPECT_EQ(
        test::messageOf([&] { createProfileFromICC(huge, false); }), "ICC data is larger than the maximum of 4 GiB");
    munmap(reserved, size);
}

} // namespace
} // namespace quillo
