/*
 * Checks Metadata by itself, through JSON and through BSON, mostly by changing one known record
 * and comparing the result. The record from sample(), the text in sampleJSON and the expected BSON
 * layout describe the same values, so a change to one has to be carried into the others. JSON
 * tests edit a tree built from the record, while BSON tests write it with toBSON and can swap a
 * single element through readWith. Equality ignores the zone of the capture time, so zone and
 * offset need checks of their own.
 */
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BsonDocument.h"
#include "filesystem/metadata/Metadata.h"
#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "support/LoopTest.h"
#include "support/NestedBson.h"

namespace quillo::metadata_test {
namespace {

using nlohmann::ordered_json;
using test::BsonDocument;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

// A tick is 100 ns, and the constant is the tick count at Unix time zero. For 1'622'548'800
// seconds the sum is 637'581'456'000'000'000, the modifiedStdTime in sampleJSON.
constexpr std::int64_t ticksOfUnixSeconds(std::int64_t seconds) { return 621'355'968'000'000'000 + seconds * 10'000'000; }
constexpr std::int64_t june1st2021Noon = ticksOfUnixSeconds(1'622'548'800); // 2021-06-01T12:00:00Z

Metadata sample()
{
    Metadata m;
    m.orientation = ExifOrientation::rot90;
    m.flags = MetadataFlags::inaccessible | MetadataFlags::captureTimeFallback;
    m.imageSize = {4000, 3000};
    m.fileSize = 123'456'789;
    m.captureTime = ZonedTime::utc(june1st2021Noon + 5'000'000);
    m.modifiedStdTime = june1st2021Noon;
    // With all 64 bits set this is the largest unsigned value. BSON stores it as a signed integer,
    // so the same bits show up there as -1.
    m.rgbHistogramBits = std::numeric_limits<std::uint64_t>::max();
    m.representativeColor.m_rgbw = {255, 128, 0, 64};
    return m;
}

// Has to match the dump of sample() byte for byte, including key order and the absence of spaces.
constexpr const char* sampleJSON =
    R"({"orientation":6,"flags":5,"imageSize":[4000,3000],"fileSize":123456789,)"
    R"("captureTime":"2021-06-01T12:00:00.5Z","modifiedStdTime":637581456000000000,)"
    R"("rgbHistogramBits":18446744073709551615,"representativeColor":{"m_rgbw":[255,128,0,64]}})";

Metadata fromText(const std::string& text) { return ordered_json::parse(text).get<Metadata>(); }

BsonDocument toBSON(const Metadata& m)
{
    BsonDocument doc;
    writeBSON(doc.get(), m);
    return doc;
}

TEST(MetadataTest, EmptyRecord)
{
    const Metadata m = Metadata::createEmpty();
    EXPECT_EQ(m.orientation, ExifOrientation::normal);
    EXPECT_EQ(m.flags, MetadataFlags::none);
    EXPECT_EQ(m.imageSize, (Vector2i{0, 0}));
    EXPECT_EQ(m.fileSize, 0u);
    EXPECT_EQ(m.captureTime.stdTime(), 0);
    EXPECT_EQ(m.captureTime.zone(), ZonedTime::Zone::utc);
    EXPECT_EQ(m.modifiedStdTime, 0);
    EXPECT_EQ(m.rgbHistogramBits, 0u);
    EXPECT_EQ(m.representativeColor, WeightedColor{});
    EXPECT_TRUE(m.empty());
}

// Orientation, capture time, histogram and colour may be set while empty() stays true; the
// inaccessible flag, a size or a modification time ends it. One nonzero dimension is enough, so
// {1, 0} already counts.
TEST(MetadataTest, WhatMakesARecordNonEmpty)
{
    struct Case {
        const char* change;
        void (*apply)(Metadata&);
        bool empty;
    };
    const Case cases[] = {
        {"orientation", [](Metadata& m) { m.orientation = ExifOrientation::rot180; }, true},
        {"capture time", [](Metadata& m) { m.captureTime = ZonedTime::utc(june1st2021Noon); }, true},
        {"histogram", [](Metadata& m) { m.rgbHistogramBits = 3; }, true},
        {"colour", [](Metadata& m) { m.representativeColor = WeightedColor(1, 0, 0, 1); }, true},
        {"inaccessible", [](Metadata& m) { m.flags = MetadataFlags::inaccessible; }, false},
        {"width", [](Metadata& m) { m.imageSize = {1, 0}; }, false},
        {"height", [](Metadata& m) { m.imageSize = {0, 1}; }, false},
        {"file size", [](Metadata& m) { m.fileSize = 1; }, false},
        {"modification", [](Metadata& m) { m.modifiedStdTime = 1; }, false},
    };
    for (const Case& c : cases) {
        Metadata m = Metadata::createEmpty();
        c.apply(m);
        EXPECT_EQ(m.empty(), c.empty) << c.change;
    }
}

TEST(MetadataTest, MergeXMPMetadata)
{
    Metadata file = sample();
    file.flags = MetadataFlags::captureTimeFallback;
    const Metadata original = file;

    Metadata sidecar;
    // Orientation 0 and capture time 0 count as not given, and the file size of a sidecar is not
    // taken over, so this merge changes nothing.
    sidecar.orientation = ExifOrientation{0};
    sidecar.captureTime = ZonedTime::utc(0);
    sidecar.fileSize = 5;
    mergeXMPMetadata(file, sidecar);
    EXPECT_EQ(file, original);

    // The instant is usable now, but captureTimeFallback on the sidecar keeps it from replacing
    // the record's own time of noon plus half a second.
    sidecar.captureTime = ZonedTime::withOffset(june1st2021Noon, 120);
    sidecar.flags = MetadataFlags::captureTimeFallback;
    mergeXMPMetadata(file, sidecar);
    EXPECT_EQ(file.captureTime, original.captureTime);

    // Without the flag the sidecar's time wins, along with its offset. The record's own flags are
    // not touched, so captureTimeFallback stays set even though the time was replaced.
    sidecar.flags = MetadataFlags::none;
    sidecar.orientation = ExifOrientation::rot270;
    mergeXMPMetadata(file, sidecar);
    EXPECT_EQ(file.orientation, ExifOrientation::rot270);
    EXPECT_EQ(file.captureTime.stdTime(), june1st2021Noon);
    EXPECT_EQ(file.captureTime.offsetMinutes(), 120);
    EXPECT_EQ(file.flags, MetadataFlags::captureTimeFallback);
    EXPECT_EQ(file.fileSize, original.fileSize);
}

TEST(MetadataTest, ModifiedTimeKeepsTheInstantInUTC)
{
    Metadata m;
    // Noon UTC at an offset of -300 minutes reads 07:00 on the clock. Only the instant is stored,
    // so the offset is gone when modifiedTime() returns a UTC value.
    m.setModifiedTime(ZonedTime::withOffset(june1st2021Noon, -300));
    EXPECT_EQ(m.modifiedStdTime, june1st2021Noon);
    EXPECT_EQ(m.modifiedTime().zone(), ZonedTime::Zone::utc);
    EXPECT_EQ(m.modifiedTime().stdTime(), june1st2021Noon);
}

TEST(MetadataTest, EqualityAndHashIgnoreTheCaptureTimeZone)
{
    Metadata a = sample();
    Metadata b = sample();
    // The instant is the same and only the zone differs. Records that compare equal must also hash
    // alike, or an unordered_set could hold both.
    b.captureTime = ZonedTime::withOffset(a.captureTime.stdTime(), 60);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Metadata>{}(a), std::hash<Metadata>{}(b));
    b.representativeColor.m_rgbw[3] = 1;
    EXPECT_NE(a, b);
    // Here a equals sample(), while b has 1 instead of 64 in its last colour byte, so three
    // inserts leave two elements.
    const std::unordered_set<Metadata> set{a, b, sample()};
    EXPECT_EQ(set.size(), 2u);
}

TEST(MetadataTest, WeightedColorRoundsFractionsToBytes)
{
    // Components are clamped to the range 0 to 1, then scaled to 255 and rounded: 0.5 gives 127.5
    // and becomes 128, -1 becomes 0 and 2 becomes 255. Reading divides by 255, so 0.5 comes back
    // as 128/255.
    const WeightedColor c(1.0f, 0.5f, -1.0f, 2.0f);
    EXPECT_EQ(c.m_rgbw, (std::array<std::uint8_t, 4>{255, 128, 0, 255}));
    EXPECT_FLOAT_EQ(c.weight(), 1.0f);
    EXPECT_FLOAT_EQ(c.rgb().y(), 128 / 255.0f);
    EXPECT_EQ(c.color(), (RGBColor{1.0f, 128 / 255.0f, 0.0f, 1.0f}));
}

// ---- JSON ----

TEST(MetadataJSONTest, WritesEveryKeyInFieldOrder)
{
    EXPECT_EQ(ordered_json(sample()).dump(), sampleJSON);
    EXPECT_EQ(ordered_json(Metadata::createEmpty()).dump(),
              R"({"orientation":1,"flags":0,"imageSize":[0,0],"fileSize":0,"captureTime":"0001-01-01T00:00:00Z",)"
              R"("modifiedStdTime":0,"rgbHistogramBits":0,"representativeColor":{"m_rgbw":[0,0,0,0]}})");
}

TEST(MetadataJSONTest, RoundTrip)
{
    Metadata m = sample();
    // Text keeps single ticks and offsets that are not whole hours. A lost offset would pass the
    // equality check, hence the separate look at offsetMinutes().
    m.captureTime = ZonedTime::withOffset(june1st2021Noon + 1234, -90);
    const Metadata read = fromText(ordered_json(m).dump());
    EXPECT_EQ(read, m);
    EXPECT_EQ(read.captureTime.offsetMinutes(), -90);
    EXPECT_EQ(read.captureTime.stdTime(), june1st2021Noon + 1234);
    EXPECT_EQ(nlohmann::json::parse(sampleJSON).get<Metadata>(), sample());
}

TEST(MetadataJSONTest, KeyOrderAndUnknownKeysDoNotMatter)
{
    const std::string text =
        R"({"foo":[1,{"x":2}],"representativeColor":{"m_rgbw":[255,128,0,64],"extra":true},"rgbHistogramBits":18446744073709551615,)"
        R"("modifiedStdTime":637581456000000000,"captureTime":"2021-06-01T12:00:00.5Z","fileSize":123456789,)"
        R"("imageSize":[4000,3000],"flags":5,"orientation":6})";
    EXPECT_EQ(fromText(text), sample());
}

TEST(MetadataJSONTest, EveryKeyIsRequired)
{
    for (const char* key : {"orientation", "flags", "imageSize", "fileSize", "captureTime", "modifiedStdTime",
                            "rgbHistogramBits", "representativeColor"}) {
        ordered_json json = sample();
        json.erase(key);
        EXPECT_THAT([&] { json.get<Metadata>(); },
                    ThrowsMessage<std::runtime_error>(StrEq(fmt::format("Missing field \"{}\" in Metadata.", key))));
    }
    ordered_json json = sample();
    // A gap in the nested object is reported under WeightedColor, the type that owns the key.
    json["representativeColor"].erase("m_rgbw");
    EXPECT_THAT([&] { json.get<Metadata>(); },
                ThrowsMessage<std::runtime_error>(StrEq("Missing field \"m_rgbw\" in WeightedColor.")));
}

TEST(MetadataJSONTest, ArraySizes)
{
    ordered_json json = sample();
    json["imageSize"] = {1, 2, 3};
    EXPECT_THAT([&] { json.get<Metadata>(); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"imageSize\" of Metadata: more than 2 entries.")));
    // Too few entries are accepted in JSON and the missing height stays 0. The BSON reader refuses
    // an array with one entry.
    json["imageSize"] = {7};
    EXPECT_EQ(json.get<Metadata>().imageSize, (Vector2i{7, 0}));
    json["representativeColor"]["m_rgbw"] = {1, 2, 3, 4, 5};
    EXPECT_THAT([&] { json.get<Metadata>(); }, ThrowsMessage<std::runtime_error>(HasSubstr("\"m_rgbw\"")));
}

TEST(MetadataJSONTest, WrongTypesAndRanges)
{
    struct Case {
        const char* key;
        ordered_json value;
        const char* message;
    };
    // The large numbers sit one past their limits: 2147483648 is 2^31, 4294967296 is 2^32 and
    // 9223372036854775808 is 2^63. The text "6" and the fraction 6.5 are refused, not converted.
    // For an unreadable date the parser's own message follows the field name.
    const Case cases[] = {
        {"orientation", "6", "Field \"orientation\" of Metadata: expected an integer."},
        {"orientation", 6.5, "Field \"orientation\" of Metadata: expected an integer."},
        {"orientation", 2147483648ll, "Field \"orientation\" of Metadata: value out of range."},
        {"flags", -1, "Field \"flags\" of Metadata: value out of range."},
        {"flags", 4294967296ll, "Field \"flags\" of Metadata: value out of range."},
        {"fileSize", -1, "Field \"fileSize\" of Metadata: value out of range."},
        {"modifiedStdTime", 9223372036854775808ull, "Field \"modifiedStdTime\" of Metadata: value out of range."},
        {"imageSize", 5, "Field \"imageSize\" of Metadata: expected an array."},
        {"captureTime", 0, "Field \"captureTime\" of Metadata: expected a date and time text."},
        {"captureTime", "yesterday",
         "Field \"captureTime\" of Metadata: Invalid date and time text: \"yesterday\"."},
        {"representativeColor", ordered_json::array(), "Field \"representativeColor\" of Metadata: expected an object."},
    };
    for (const Case& c : cases) {
        ordered_json json = sample();
        json[c.key] = c.value;
        EXPECT_THAT([&] { json.get<Metadata>(); }, ThrowsMessage<std::runtime_error>(StrEq(c.message))) << c.key;
    }
    ordered_json json = sample();
    json["representativeColor"]["m_rgbw"] = {256, 0, 0, 0};
    EXPECT_THAT([&] { json.get<Metadata>(); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"m_rgbw\" of WeightedColor: value out of range.")));
    // Exceptions of the JSON library do not derive from std::runtime_error, so a top-level array
    // has to be turned down by the reader's own check.
    EXPECT_THROW(ordered_json::array().get<Metadata>(), std::runtime_error);
}

TEST(MetadataJSONTest, CaptureTimeWithoutZoneIsLocal)
{
    ordered_json json = sample();
    // Text without Z or an offset is taken as local time. The instant is not compared because it
    // depends on the time zone of the machine.
    json["captureTime"] = "2021-06-01T12:00:00";
    EXPECT_EQ(json.get<Metadata>().captureTime.zone(), ZonedTime::Zone::local);
}

// ---- BSON ----

TEST(MetadataBSONTest, LayoutOfTheDocument)
{
    // Integer widths belong to the format: 32 bits for orientation and flags, 64 for fileSize,
    // modifiedStdTime and rgbHistogramBits. The capture time becomes a date in milliseconds, and
    // the colour bytes FF 80 00 40 become one binary value.
    const BsonDocument doc = toBSON(sample());
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"orientation", "flags", "imageSize", "fileSize", "captureTime",
                                                    "modifiedStdTime", "rgbHistogramBits", "representativeColor"}));
    EXPECT_EQ(doc.json(),
              R"({ "orientation" : { "$numberInt" : "6" }, "flags" : { "$numberInt" : "5" }, )"
              R"("imageSize" : [ { "$numberInt" : "4000" }, { "$numberInt" : "3000" } ], )"
              R"("fileSize" : { "$numberLong" : "123456789" }, )"
              R"("captureTime" : { "$date" : { "$numberLong" : "1622548800500" } }, )"
              R"("modifiedStdTime" : { "$numberLong" : "637581456000000000" }, )"
              R"("rgbHistogramBits" : { "$numberLong" : "-1" }, )"
              R"("representativeColor" : { "m_rgbw" : { "$binary" : { "base64" : "/4AAQA==", "subType" : "00" } } } })");
}

TEST(MetadataBSONTest, RoundTripKeepsMillisecondsInUTC)
{
    Metadata m = sample();
    // With all 32 bits set the value exceeds a positive int32, so it is stored as a negative
    // number and must come back unchanged.
    m.flags = static_cast<MetadataFlags>(0xFFFFFFFFu);
    // 5'001'234 ticks are 500.1234 ms. A BSON date keeps 500 ms, which is 5'000'000 ticks, and has
    // no room for the offset.
    m.captureTime = ZonedTime::withOffset(june1st2021Noon + 5'001'234, 120);
    const Metadata read = readMetadataBSON(toBSON(m).get());
    EXPECT_EQ(read.flags, m.flags);
    EXPECT_EQ(read.captureTime.stdTime(), june1st2021Noon + 5'000'000);
    EXPECT_EQ(read.captureTime.zone(), ZonedTime::Zone::utc);
    Metadata expected = m;
    expected.captureTime = ZonedTime::utc(june1st2021Noon + 5'000'000);
    EXPECT_EQ(read, expected);
    // before 1970 the milliseconds are truncated toward zero
    m.captureTime = ZonedTime::utc(ticksOfUnixSeconds(-1) + 5'001'234);
    // The input lies 499.8766 ms before 1970. Cutting toward zero leaves -499 ms, which is 501 ms
    // after second -1, or 5'010'000 ticks, so the time read back is slightly later than the one
    // written.
    EXPECT_EQ(readMetadataBSON(toBSON(m).get()).captureTime.stdTime(), ticksOfUnixSeconds(-1) + 5'010'000);
}

TEST(MetadataBSONTest, EveryKeyIsRequiredAndUnknownKeysAreSkipped)
{
    const BsonDocument full = toBSON(sample());
    for (const char* key : {"orientation", "flags", "imageSize", "fileSize", "captureTime", "modifiedStdTime",
                            "rgbHistogramBits", "representativeColor"}) {
        BsonDocument doc;
        doc.copyWithout(full, key);
        EXPECT_THAT([&] { readMetadataBSON(doc.get()); },
                    ThrowsMessage<std::runtime_error>(StrEq(fmt::format("Missing field \"{}\" in Metadata.", key))));
    }
    // Moves orientation to the end, behind an unknown key, so a reader that relies on position or
    // stops at a strange key would fail.
    BsonDocument reordered;
    reordered.copyWithout(full, "orientation");
    BSON_APPEND_UTF8(reordered.get(), "foo", "bar");
    BSON_APPEND_INT32(reordered.get(), "orientation", 6);
    EXPECT_EQ(readMetadataBSON(reordered.get()), sample());
}

// Replaces one element of the sample's document.
template <class Append>
Metadata readWith(const char* key, Append append)
{
    const BsonDocument full = toBSON(sample());
    BsonDocument doc;
    // The old element has to be left out first, since appending does not replace an element with
    // the same key. The new one lands at the end, which works because the reader takes keys in any
    // order.
    doc.copyWithout(full, key);
    append(doc.get(), key);
    return readMetadataBSON(doc.get());
}

TEST(MetadataBSONTest, IntegerElementTypes)
{
    // Either integer width will do for orientation if the value fits: 3 as int64 is read, while
    // 2^32 is refused and not cut down to 0. The flags field below is stricter and wants the
    // 32-bit type even for 1.
    EXPECT_EQ(readWith("orientation", [](bson_t* d, const char* k) { bson_append_int64(d, k, -1, 3); }).orientation,
              ExifOrientation::rot180);
    EXPECT_THAT([] { readWith("orientation", [](bson_t* d, const char* k) { bson_append_int64(d, k, -1, 1ll << 32); }); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"orientation\" of Metadata: value out of range.")));
    EXPECT_THAT([] { readWith("flags", [](bson_t* d, const char* k) { bson_append_int64(d, k, -1, 1); }); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"flags\" of Metadata: expected a 32-bit integer.")));
    // A 32-bit -1 is widened with its sign before it becomes unsigned, which gives the largest
    // 64-bit value and not 4294967295. Unlike in JSON, a negative number is no error for this
    // field.
    EXPECT_EQ(readWith("fileSize", [](bson_t* d, const char* k) { bson_append_int32(d, k, -1, -1); }).fileSize,
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(readWith("modifiedStdTime", [](bson_t* d, const char* k) { bson_append_int32(d, k, -1, -7); }).modifiedStdTime,
              -7);
    EXPECT_THAT([] { readWith("fileSize", [](bson_t* d, const char* k) { bson_append_double(d, k, -1, 1.0); }); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"fileSize\" of Metadata: expected an integer.")));
}

TEST(MetadataBSONTest, CaptureTimeAsText)
{
    const Metadata read = readWith("captureTime", [](bson_t* d, const char* k) {
        // Text may stand in for a date and keeps what a date loses, the offset and single ticks.
        // 14:00 at +02:00 is noon UTC, and the seventh decimal adds one tick.
        bson_append_utf8(d, k, -1, "2021-06-01T14:00:00.0000001+02:00", -1);
    });
    EXPECT_EQ(read.captureTime.stdTime(), june1st2021Noon + 1);
    EXPECT_EQ(read.captureTime.offsetMinutes(), 120);
    // A millisecond is 10'000 ticks, so this date does not fit in 64-bit ticks and must raise an
    // error.
    EXPECT_THROW(readWith("captureTime", [](bson_t* d, const char* k) { bson_append_date_time(d, k, -1, INT64_MAX); }),
                 std::runtime_error);
}

TEST(MetadataBSONTest, ArraySizes)
{
    const auto withImageSize = [](std::vector<int> entries) {
        return readWith("imageSize", [&](bson_t* d, const char* k) {
            bson_t array;
            // The child array writes into the parent's buffer, so the parent must be left alone
            // until bson_append_array_end closes it.
            bson_append_array_begin(d, k, -1, &array);
            for (std::size_t i = 0; i < entries.size(); ++i)
                bson_append_int32(&array, std::to_string(i).c_str(), -1, entries[i]);
            bson_append_array_end(d, &array);
        });
    };
    // An empty array passes and gives {0, 0}, but a single entry is an error.
    EXPECT_EQ(withImageSize({}).imageSize, (Vector2i{0, 0}));
    EXPECT_EQ(withImageSize({5, 6}).imageSize, (Vector2i{5, 6}));
    EXPECT_THAT([&] { withImageSize({5}); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"imageSize\" of Metadata: expected 2 entries, got 1.")));
    EXPECT_THAT([&] { withImageSize({5, 6, 7}); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"imageSize\" of Metadata: more than 2 entries.")));
}

TEST(MetadataBSONTest, ColourBinarySize)
{
    const auto withColour = [](std::vector<std::uint8_t> bytes) {
        return readWith("representativeColor", [&](bson_t* d, const char* k) {
            bson_t colour;
            bson_append_document_begin(d, k, -1, &colour);
            bson_append_binary(&colour, "m_rgbw", -1, BSON_SUBTYPE_BINARY, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            bson_append_document_end(d, &colour);
        });
    };
    // Surplus bytes are ignored and the first four are used, while too few are an error. The JSON
    // reader refuses a fifth entry instead.
    EXPECT_EQ(withColour({1, 2, 3, 4, 5}).representativeColor.m_rgbw, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_THAT([&] { withColour({1, 2, 3}); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"m_rgbw\" of WeightedColor: expected 4 bytes, got 3.")));
}

TEST(MetadataBSONTest, CorruptDocumentIsRejected)
{
    const BsonDocument full = toBSON(sample());
    std::vector<std::uint8_t> bytes(bson_get_data(full.get()), bson_get_data(full.get()) + full.get()->len);
    bytes[10] = 0x7F; // an element type that does not exist
    bson_t corrupt;
    ASSERT_TRUE(bson_init_static(&corrupt, bytes.data(), bytes.size()));
    EXPECT_THROW(readMetadataBSON(&corrupt), std::runtime_error);
}

TEST(MetadataBSONTest, DeeplyNestedDocumentsAreRefusedInsideATask)
{
    const std::vector<std::uint8_t> bytes = test::nestedBsonDocuments(30'000);
    bson_t deep;
    // bson_init_static refers to the buffer without copying it, so bytes has to outlive deep.
    ASSERT_TRUE(bson_init_static(&deep, bytes.data(), bytes.size()));
    test::runInLoop([&] {
        // Both readers have the same limit. Matching the message shows that depth is the reason
        // for the refusal and not a missing field.
        EXPECT_THAT([&] { readMetadataBSON(&deep); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("nests documents and arrays more than 64 levels deep")));
        EXPECT_THAT([&] { readExtendedMetadataBSON(&deep); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("nests documents and arrays more than 64 levels deep")));
    });
}

TEST(MetadataBSONTest, UnknownSubDocumentsWithinTheNestingLimitAreSkipped)
{
    const BsonDocument full = toBSON(sample());
    // The document that receives these as "extra" adds a level of its own on top.
    const std::vector<std::uint8_t> nested = test::nestedBsonDocuments(63);
    bson_t inner;
    ASSERT_TRUE(bson_init_static(&inner, nested.data(), nested.size()));
    BsonDocument withExtra(full);
    bson_append_document(withExtra.get(), "extra", -1, &inner);

    EXPECT_EQ(readMetadataBSON(withExtra.get()), sample());
}

} // namespace
} // namespace quillo::metadata_test
