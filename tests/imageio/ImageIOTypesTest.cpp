/*
 * Pins the value types that configure image loading and saving, and the way MetadataSink adapts
 * different handlers. The settings tests check defaults, ranges and equality without touching a
 * picture. The sink tests wrap the null handler and two small recorders, then check that the
 * sink's answers match the set overloads a handler offers and that calls reach the wrapped object.
 */
#include <gtest/gtest.h>

#include "imageio/ImageIOTypes.h"
#include "imageio/MetadataHandlers.h"

namespace quillo {
namespace {

using R = ImageRepresentation;

struct AllowedCase {
    R min;
    R max;
    bool none, thumbnail, preview, full;
};

TEST(ImageLoadSettings, AllowsTheRepresentationsBetweenMinAndMax)
{
    // Both ends of the range count. With min full and max thumbnail no value meets both ends, so
    // such a range allows nothing, not even one of its own ends.
    const AllowedCase cases[] = {
        {R::full, R::full, false, false, false, true},
        {R::none, R::none, true, false, false, false},
        {R::thumbnail, R::full, false, true, true, true},
        {R::full, R::thumbnail, false, false, false, false},
    };
    for (const AllowedCase& c : cases) {
        ImageLoadSettings settings;
        settings.minRepresentation = c.min;
        settings.maxRepresentation = c.max;
        EXPECT_EQ(settings.isAllowed(R::none), c.none);
        EXPECT_EQ(settings.isAllowed(R::thumbnail), c.thumbnail);
        EXPECT_EQ(settings.isAllowed(R::preview), c.preview);
        EXPECT_EQ(settings.isAllowed(R::full), c.full);
    }
    EXPECT_TRUE(ImageLoadSettings::defaults().isAllowed(R::full));
    EXPECT_FALSE(ImageLoadSettings::defaults().isAllowed(R::none));
    EXPECT_TRUE(ImageLoadSettings::noImage().isAllowed(R::none));
    EXPECT_FALSE(ImageLoadSettings::noImage().isAllowed(R::thumbnail));
}

TEST(ImageLoadResult, DefaultIsEmpty)
{
    const ImageLoadResult result;
    EXPECT_FALSE(result.image);
    EXPECT_EQ(result.uncroppedSize, Vector2i(0, 0));
    EXPECT_EQ(result.cropRect, Recti{});
}

TEST(ImageSaveSettings, DefaultsAndEqualityByProfileIdentity)
{
    const ImageSaveSettings settings;
    EXPECT_EQ(settings.quality, 95);
    // 0.0625 is 1/16, which binary floating point holds exactly, so a plain comparison is enough.
    EXPECT_EQ(settings.compressionRate, 0.0625);
    EXPECT_EQ(settings.flags, ImageSaveFlags{ImageSaveFlag::optimize});
    EXPECT_EQ(settings.subSampling, ImageSaveSubsampling::sample420);
    EXPECT_FALSE(settings.colorProfile);

    ImageSaveSettings withProfile;
    withProfile.colorProfile = createSRGBProfile();
    EXPECT_NE(settings, withProfile);
    ImageSaveSettings sameProfile;
    // The profile comes from a second call to createSRGBProfile. It must compare and hash like the
    // first, or equal settings would miss each other as keys of a hash container.
    sameProfile.colorProfile = createSRGBProfile();
    EXPECT_EQ(withProfile, sameProfile);
    EXPECT_EQ(std::hash<ImageSaveSettings>()(withProfile), std::hash<ImageSaveSettings>()(sameProfile));

    ImageSaveSettings progressive;
    progressive.flags.insert(ImageSaveFlag::progressive);
    EXPECT_NE(settings, progressive);
}

struct XMPRecorder {
    int fields = 0;
    int properties = 0;
    bool set(MetadataField, std::span<const std::uint8_t>, Endian)
    {
        ++fields;
        return true;
    }
    // NativeRecorder lacks this overload. Having it is what turns the sink's acceptsXMP to true.
    bool set(std::string_view, const XMPLazyValue&)
    {
        ++properties;
        return true;
    }
};

struct NativeRecorder {
    int fields = 0;
    bool set(MetadataField, std::span<const std::uint8_t>, Endian)
    {
        ++fields;
        return true;
    }
};

TEST(MetadataSink, TellsWhatTheHandlerTakes)
{
    MetadataSink null(NullMetadataHandler::inst);
    EXPECT_FALSE(null.wantsMetadata());
    EXPECT_FALSE(null.acceptsXMP());
    EXPECT_FALSE(null.set(metadata_fields::imageWidth, {}, Endian::littleEndian));

    NativeRecorder native;
    MetadataSink nativeSink(native);
    EXPECT_TRUE(nativeSink.wantsMetadata());
    EXPECT_FALSE(nativeSink.acceptsXMP());
    EXPECT_TRUE(nativeSink.set(metadata_fields::imageWidth, {}, Endian::littleEndian));
    // The count is read from native itself, so the sink has to forward to the caller's object and
    // not to a copy.
    EXPECT_EQ(native.fields, 1);

    XMPRecorder xmp;
    MetadataSink xmpSink(xmp);
    EXPECT_TRUE(xmpSink.acceptsXMP());
    const auto produce = [] { return XMPValue(); };
    EXPECT_TRUE(xmpSink.set("dc:title", XMPLazyValue(produce)));
    EXPECT_EQ(xmp.properties, 1);
}

} // namespace
} // namespace quillo
