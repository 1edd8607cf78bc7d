/*
 * Checks what JPEGDecoder keeps from a file's header: the metadata segments and the colour
 * profile, put together from its APP2 parts. Files are encoded with chosen marker segments,
 * readHeader parses them, and markers and iccProfile are compared with what went in. The flag
 * passed to readHeader decides whether EXIF, IPTC and XMP are kept; the profile comes out either
 * way. scanJPEGSegments walks cut files on its own and must find the same metadata blocks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/jpeg/JPEGDecoder.h"
#include "imageio/jpeg/JPEGMetadata.h"
#include "support/JPEGFixtures.h"

namespace quillo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An APP2 profile segment: number `sequence` of `count`, then the bytes.
JPEGMarkerSegment iccSegment(int sequence, int count, const Bytes& part)
{
    // The payload starts with the twelve bytes of the ICC identifier, its closing zero included.
    // The sequence number and the count follow as one byte each, so neither can go past 255.
    JPEGMarkerSegment segment{0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0}};
    segment.payload.push_back(std::uint8_t(sequence));
    segment.payload.push_back(std::uint8_t(count));
    segment.payload.insert(segment.payload.end(), part.begin(), part.end());
    return segment;
}

Bytes filled(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    // The pattern wraps at 256, and different seeds shift it, so parts joined in the wrong order
    // do not compare equal to the right whole.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(seed + i * 7);
    return bytes;
}

// The kept segments stay bounded however many the file holds, and the
// blocks among them still count, before the fillers or behind them.
TEST(JPEGDecoder, ManySegmentsBeforeThePictureKeepABoundedList)
{
    const Bytes profile = filled(3000, 1);
    struct Case {
        const char* name;
        JPEGMarkerSegment filler;
        bool metadata;
    };
    const Case cases[] = {
        {"empty APP2", {0xE2, {}}, true},
        {"empty APP2 without metadata", {0xE2, {}}, false},
        {"empty APP1", {0xE1, {}}, true},
        {"short APP1", {0xE1, {'x'}}, true},
        {"short APP13", {0xED, {'P', 'h', 'o'}}, true},
        {"short non-profile APP2", {0xE2, {'M', 'P', 'F', 0}}, true},
        {"Photoshop segment without IPTC", {0xED, {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0}},
         true},
    };
    for (const Case& c : cases) {
        for (const bool fillersFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fillersFirst ? ", fillers first" : ", fillers after"));
            std::size_t keptAtFirst = 0;
            for (const std::size_t count : {1025, 10000, 40000}) {
                JPEGEncodeOptions options;
                options.segments.assign(count, c.filler);
                // The fillers are already in the list here. Inserting at the end puts the EXIF and
                // IPTC segments behind them, inserting at the beginning puts them in front.
                const auto at = fillersFirst ? options.segments.end() : options.segments.begin();
                options.segments.insert(at, {test::exifSegment(6), test::iptcSegment("Quay")});
                options.iccProfile = profile;
                const Bytes file = test::makeJPEG(16, 12, options);

                JPEGDecoder decoder;
                ASSERT_TRUE(decoder.readHeader(file, c.metadata)) << decoder.errorText();
                EXPECT_EQ(decoder.info().width, 16);
                EXPECT_EQ(decoder.info().height, 12);
                const std::vector<JPEGMarker> kept = decoder.markers();
                // The smallest count runs first and sets the mark; 10000 and 40000 fillers must
                // then keep just as many segments.
                if (count == 1025)
                    keptAtFirst = kept.size();
                EXPECT_EQ(kept.size(), keptAtFirst) << count;
                // The one above maxKeptSegments is the most this test grants, whatever the filler.
                EXPECT_LE(kept.size(), std::size_t(JPEGDecoder::maxKeptSegments) + 1) << count;
                const JPEGMetadataBlocks blocks = findJPEGMetadataBlocks(kept);
                // Without metadata the EXIF and IPTC blocks must be missing, while the profile
                // below is still complete.
                EXPECT_EQ(blocks.exif.empty(), !c.metadata) << count;
                EXPECT_EQ(blocks.iptc.empty(), !c.metadata) << count;
                EXPECT_EQ(decoder.iccProfile(), profile) << count;

                // The walk over a refused file keeps no more, and finds the same.
                const auto cut = std::span(file).first(file.size() - 300);
                const JPEGSegmentScan scan = scanJPEGSegments(cut);
                // The two are the EXIF and the IPTC segment; neither the fillers nor the profile
                // are kept by this walk.
                EXPECT_EQ(scan.segments.size(), 2u) << count;
                EXPECT_FALSE(findJPEGMetadataBlocks(scan.segments).exif.empty()) << count;
                EXPECT_FALSE(findJPEGMetadataBlocks(scan.segments).iptc.empty()) << count;
            }
        }
    }
}

TEST(JPEGDecoder, AProfileIsPutTogetherFromItsSegments)
{
    const Bytes a = filled(1000, 3), b = filled(700, 5), c = filled(20, 9);
    // The whole is a, b and c in the order of their numbers, whatever order the file has them in.
    Bytes whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    whole.insert(whole.end(), c.begin(), c.end());
    const JPEGMarkerSegment other{0xE2, {'F', 'P', 'X', 'R', 0, 1, 2}};
    struct Case {
        const char* name;
        std::vector<JPEGMarkerSegment> segments;
        Bytes expected;
    };
    // A profile comes out only if the numbers 1 to count each occur once and the counts agree. In
    // the other cases the result is empty, never a partial profile. The last case has 300
    // segments, more than a one-byte number can tell apart.
    const Case cases[] = {
        {"in order", {iccSegment(1, 3, a), iccSegment(2, 3, b), iccSegment(3, 3, c)}, whole},
        {"out of order", {iccSegment(3, 3, c), iccSegment(1, 3, a), iccSegment(2, 3, b)}, whole},
        {"among other segments", {iccSegment(1, 3, a), other, test::exifSegment(1), iccSegment(2, 3, b), other,
                                  iccSegment(3, 3, c)}, whole},
        {"one segment", {iccSegment(1, 1, a)}, a},
        {"none", {other}, {}},
        {"a segment missing", {iccSegment(1, 3, a), iccSegment(3, 3, c)}, {}},
        {"a segment repeated", {iccSegment(1, 2, a), iccSegment(1, 2, a), iccSegment(2, 2, b)}, {}},
        {"counts differ", {iccSegment(1, 2, a), iccSegment(2, 3, b)}, {}},
        {"number zero", {iccSegment(0, 1, a)}, {}},
        {"number past the count", {iccSegment(1, 1, a), iccSegment(2, 1, b)}, {}},
        {"more segments than numbers", std::vector<JPEGMarkerSegment>(300, iccSegment(1, 1, a)), {}},
    };
    for (const Case& k : cases) {
        JPEGEncodeOptions options;
        options.segments = k.segments;
        const Bytes file = test::makeJPEG(16, 12, options);
        JPEGDecoder decoder;
        // A broken set of profile segments costs the profile alone; the header is still read.
        ASSERT_TRUE(decoder.readHeader(file, false)) << k.name;
        EXPECT_EQ(decoder.iccProfile(), k.expected) << k.name;
    }

    // A profile larger than one segment holds, as the encoder splits it.
    JPEGEncodeOptions options;
    options.iccProfile = filled(150000, 11);
    const Bytes file = test::makeJPEG(16, 12, options);
    JPEGDecoder decoder;
    ASSERT_TRUE(decoder.readHeader(file, true));
    // A segment's length field allows 65535 bytes. Less 2 for the length itself and 14 for
    // identifier, number and count, 65519 are left for the profile, so 150000 bytes need three
    // segments.
    EXPECT_EQ(decoder.markers().size(), 3u);
    EXPECT_EQ(decoder.iccProfile(), options.iccProfile);
}

TEST(JPEGDecoder, KeptSegmentsAreTheFilesOwnBytesInOrder)
{
    JPEGEncodeOptions options;
    // Only the first segment of each block is kept.
    options.segments = {test::xmpSegment(test::samplePacket), test::exifSegment(3), test::iptcSegment("Quay"),
                        {0xE1, {}}, test::exifSegment(6), test::xmpSegment(test::samplePacket),
                        test::iptcSegment("Pier")};
    const Bytes file = test::makeJPEG(16, 12, options);
    JPEGDecoder decoder;
    ASSERT_TRUE(decoder.readHeader(file, true));
    const std::vector<JPEGMarker> kept = decoder.markers();
    ASSERT_EQ(kept.size(), 3u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // The first three segments are XMP, EXIF and IPTC, so the kept ones line up with
        // options.segments by index. The empty APP1 and the later repeats must not appear.
        EXPECT_EQ(kept[i].code, options.segments[i].code);
        EXPECT_EQ(Bytes(kept[i].data.begin(), kept[i].data.end()), options.segments[i].payload);
        // The markers point into the input and are no copies, so the file's bytes have to outlive
        // them.
        EXPECT_TRUE(kept[i].data.data() > file.data() && kept[i].data.data() < file.data() + file.size());
    }

    // Without metadata only profile segments are kept.
    ASSERT_TRUE(decoder.readHeader(file, false));
    // The same decoder reads a second header, and nothing of the first one's list may remain. This
    // file has no profile, so the list is empty.
    EXPECT_TRUE(decoder.markers().empty());

    // A segment cut off by the end of the input fails the header.
    const std::size_t exifAt = std::string_view(reinterpret_cast<const char*>(file.data()), file.size()).find("Exif");
    ASSERT_NE(exifAt, std::string_view::npos);
    // The cut falls ten bytes after the start of \"Exif\", within that segment's payload.
    EXPECT_FALSE(decoder.readHeader(std::span(file).first(exifAt + 10), true));
}

} // namespace
} // namespace quillo
