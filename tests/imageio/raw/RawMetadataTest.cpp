/*
 * Checks how directory entries that LibRaw meets while parsing reach a metadata handler as raw
 * bytes with their byte order. handleRawField is driven over a FakeStream that can lie about its
 * size, and onRawExifField over a LibRaw buffer stream; both deliver through an MHW wrapped around
 * a handler of the test. The last tests cover the conversions of LibRaw's own numbers, floats to
 * rationals and flip codes to orientations.
 */
#include <cstring>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include "imageio/raw/RawMetadataCompletion.h"
#include "imageio/raw/RawMetadataReader.h"
#include "imageio/raw/RawMetadataSink.h"

namespace quillo {
namespace {

namespace f = metadata_fields;

struct Recorded {
    MetadataField field;
    std::vector<std::uint8_t> bytes;
    Endian endian;
};

struct RecordingHandler {
    std::vector<Recorded> fields;
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
    {
        // Copies the bytes, since a span only views memory that belongs to the caller.
        fields.push_back({field, {bytes.begin(), bytes.end()}, endian});
        return true;
    }
};

// A stream record over bytes that claims "claimedSize" and counts reads.
struct FakeStream {
    std::vector<std::uint8_t> bytes;
    std::int64_t claimedSize = 0;
    std::int64_t position = 0;
    int reads = 0;

    // The record points back to this object through userptr, so the FakeStream must stay in place
    // for as long as the record is used. The callbacks capture nothing, which lets them convert to
    // plain function pointers.
    libraw_abstract_datastream_t record()
    {
        // Members not set below stay zero, so the code under test can rely on size, tell and read
        // alone.
        libraw_abstract_datastream_t r{};
        r.userptr = this;
        r.size = [](void* up) { return static_cast<FakeStream*>(up)->claimedSize; };
        r.tell = [](void* up) { return static_cast<FakeStream*>(up)->position; };
        r.read = [](void* dst, size_t len, size_t cnt, void* up) -> int {
            auto& s = *static_cast<FakeStream*>(up);
            // Counted before the bounds check, so a read that fails counts as well.
            ++s.reads;
            const std::size_t want = len * cnt;
            // A read past the end gives nothing rather than a part, and leaves the position where
            // it was.
            if (std::size_t(s.position) + want > s.bytes.size())
                return 0;
            std::memcpy(dst, s.bytes.data() + s.position, want);
            s.position += std::int64_t(want);
            // The result is the number of elements, as with fread, not the number of bytes.
            return static_cast<int>(cnt);
        };
        return r;
    }
};

TEST(RawMetadata, MapsLibRawDirectoryCodesToGroups)
{
    // TIFF codes go up by 0x10 per directory: 0x10 is directory 0 and 0x100 directory 15. 0x11 is
    // no such multiple, and like the other codes that are passed over it maps to 255.
    const std::pair<int, MetadataGroup> cases[] = {
        {0, MetadataGroup::exif},          {0x10, MetadataGroup::tiff},
        {0xA0, MetadataGroup::tiff},       {0x100, MetadataGroup::tiff},
        {2, MetadataGroup(255)},           {5, MetadataGroup(255)},
        {0x11, MetadataGroup(255)},        {0x78, MetadataGroup(255)},
    };
    for (auto [code, group] : cases)
        EXPECT_EQ(mapRawGroup(code), group) << code;
}

TEST(RawMetadata, ReadsAKnownEntryAndHandsItOnUndecoded)
{
    // 0x1770 is 6000, low byte first. One element of type 4 takes four bytes, so the value ends
    // exactly at the stream's end and must still be accepted.
    FakeStream stream{{0x70, 0x17, 0, 0}, 4};
    auto record = stream.record();
    RecordingHandler handler;
    MHW mh(handler);
    handleRawField(MetadataGroup::tiff, 0x0100, 4, 1, Endian::littleEndian, record, mh);
    ASSERT_EQ(handler.fields.size(), 1u);
    EXPECT_EQ(handler.fields[0].field, f::imageWidth);
    EXPECT_EQ(handler.fields[0].bytes, (std::vector<std::uint8_t>{0x70, 0x17, 0, 0}));
    EXPECT_EQ(handler.fields[0].endian, Endian::littleEndian);
}

TEST(RawMetadata, SkipsEntriesItCannotTakeWithoutReading)
{
    struct Case {
        const char* what;
        MetadataGroup group;
        std::uint16_t tag;
        int type;
        int len;
        std::int64_t size;
    };
    // Where the claimed size is 2^40, the value would fit the stream, so the count or the cap has
    // to refuse it. A count of 2^31 arrives as a negative int, and 0x7FFFFFFF elements of four
    // bytes come to nearly 8 GiB. The 65 bytes against 64 are one too many.
    const Case cases[] = {
        {"unknown tag", MetadataGroup::tiff, 0x829A, 5, 1, 64},
        {"wrong type", MetadataGroup::tiff, 0x0100, 3, 1, 64},
        {"no elements", MetadataGroup::exif, 0xA434, 2, 0, 64},
        {"count of 2^31", MetadataGroup::exif, 0xA434, 2, std::int32_t(0x80000000u), std::int64_t(1) << 40},
        {"longer than the stream", MetadataGroup::exif, 0xA434, 2, 65, 64},
        {"longer than the cap", MetadataGroup::tiff, 0x0111, 4, 0x7FFFFFFF, std::int64_t(1) << 40},
    };
    for (const Case& c : cases) {
        FakeStream stream{std::vector<std::uint8_t>(64, 'a'), c.size};
        auto record = stream.record();
        RecordingHandler handler;
        MHW mh(handler);
        handleRawField(c.group, c.tag, c.type, c.len, Endian::bigEndian, record, mh);
        EXPECT_TRUE(handler.fields.empty()) << c.what;
        // The refusal must come from the entry's description and the stream's size alone, before a
        // byte is fetched.
        EXPECT_EQ(stream.reads, 0) << c.what;
    }
}

TEST(RawMetadata, DropsAValueThatCannotBeRead)
{
    // The stream claims more than it holds.
    FakeStream stream{{'a', 'b'}, 64};
    auto record = stream.record();
    RecordingHandler handler;
    MHW mh(handler);
    // 20 bytes fit the claimed 64, so the size check passes and the read itself fails on the two
    // bytes held.
    handleRawField(MetadataGroup::exif, 0xA434, 2, 20, Endian::littleEndian, record, mh);
    EXPECT_EQ(stream.reads, 1);
    EXPECT_TRUE(handler.fields.empty());
}

TEST(RawMetadata, WrapperNotesLensModelAndLatitude)
{
    RecordingHandler handler;
    MHW mh(handler);
    const std::uint8_t byte = 0;
    mh.set(f::lensMake, {&byte, 1}, Endian::littleEndian);
    // The make alone does not count as a lens; the model does.
    EXPECT_FALSE(mh.have_lens);
    mh.set(f::lensModel, {&byte, 1}, Endian::littleEndian);
    mh.set(f::gpsLatitude, {&byte, 1}, Endian::littleEndian);
    EXPECT_TRUE(mh.have_lens);
    EXPECT_TRUE(mh.have_gps);
    // Noting a field does not swallow it: the handler still gets all three.
    EXPECT_EQ(handler.fields.size(), 3u);
}

TEST(RawMetadata, CallbackDispatchesByDirectoryAndByteOrder)
{
    std::uint8_t value[] = {0x00, 0x00, 0x17, 0x70};
    LibRaw_buffer_datastream inner(value, sizeof value);
    RecordingHandler handler;
    MHW mh(handler);
    // TIFF directory 1, big-endian.
    onRawExifField(&mh, 2 << 20 | 0x0100, 4, 1, 0x4D4D, &inner, 0);
    // The first call moved the stream past its four bytes. Without going back, the GPS entry could
    // be missing just because nothing was left to read.
    inner.seek(0, SEEK_SET);
    // A GPS directory: passed over.
    onRawExifField(&mh, 0x50000 | 0x0002, 4, 1, 0x4949, &inner, 0);
    ASSERT_EQ(handler.fields.size(), 1u);
    EXPECT_EQ(handler.fields[0].field, f::imageWidth);
    EXPECT_EQ(handler.fields[0].endian, Endian::bigEndian);
}

TEST(RawMetadata, CallbackKeepsAHandlerFailureUntilLibRawReturns)
{
    struct Throwing {
        int calls = 0;
        bool set(MetadataField, std::span<const std::uint8_t>, Endian)
        {
            ++calls;
            throw std::runtime_error("handler failed");
        }
    } handler;
    // Room for two values, so the second call is not stopped by the end of the data.
    std::uint8_t value[] = {0x70, 0x17, 0, 0, 0x70, 0x17, 0, 0};
    LibRaw_buffer_datastream inner(value, sizeof value);
    MHW mh(handler);
    EXPECT_NO_THROW(onRawExifField(&mh, 1 << 20 | 0x0100, 4, 1, 0x4949, &inner, 0));
    EXPECT_TRUE(mh.failed());
    EXPECT_NO_THROW(onRawExifField(&mh, 1 << 20 | 0x0100, 4, 1, 0x4949, &inner, 0));
    // After a failure further entries no longer reach the handler.
    EXPECT_EQ(handler.calls, 1);
    // The inner catch checks the message and throws again, so that the outer macro still sees the
    // exception and checks its type.
    EXPECT_THROW(
        try { mh.rethrowFailure(); } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "handler failed");
            throw;
        },
        std::runtime_error);
    // Throwing the failure hands it over, and the wrapper no longer holds it.
    EXPECT_FALSE(mh.failed());
}

std::uint32_t u32(const std::array<std::uint8_t, 8>& bytes, int at)
{
    // Each byte is widened before its shift, as a plain byte becomes an int and a high one shifted
    // by 24 would not fit. The result is little-endian on every host.
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16
           | std::uint32_t(bytes[at + 3]) << 24;
}

TEST(RawMetadata, RationalsKeepTheirValue)
{
    struct Case {
        float value;
        std::uint32_t numerator;
        std::uint32_t denominator;
    };
    // Values are counted in millionths while that fits 32 bits. 8849 would give 8849000000, above
    // 4294967295, so its denominator drops to 100000. 4294 gives 4294000128 because floats of that
    // size lie 256 apart. Negative values become 0.
    const Case cases[] = {
        {48.0f, 48000000, 1000000},  {520.5f, 520500000, 1000000}, {0.0f, 0, 1000000},
        {-3.0f, 0, 1000000},         {8849.0f, 884900000, 100000},  {4294.0f, 4294000128u, 1000000},
    };
    for (const Case& c : cases) {
        const auto bytes = rawRationalBytes(c.value);
        EXPECT_EQ(u32(bytes, 0), c.numerator) << c.value;
        EXPECT_EQ(u32(bytes, 4), c.denominator) << c.value;
    }
    // Altitudes above 4,294 m stay close to their value.
    for (float altitude : {4295.0f, 8848.86f, 123456.0f}) {
        const auto bytes = rawRationalBytes(altitude);
        EXPECT_NEAR(double(u32(bytes, 0)) / u32(bytes, 4), altitude, altitude * 1e-6);
    }
}

TEST(RawMetadata, OrientationOfLibRawFlipCodes)
{
    // LibRaw's 3 and 6 have the same number in EXIF, while its 5, a quarter turn anticlockwise, is
    // EXIF's 8. Codes outside these give 0.
    const std::pair<int, std::uint16_t> cases[] = {{0, 0}, {3, 3}, {5, 8}, {6, 6}, {1, 0}, {7, 0}};
    for (auto [flip, orientation] : cases)
        EXPECT_EQ(rawOrientation(flip), orientation) << flip;
}

} // namespace
} // namespace quillo
