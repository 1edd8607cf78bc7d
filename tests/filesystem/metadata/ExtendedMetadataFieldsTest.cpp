/*
 * Pins down how a metadata record is written to and read from JSON and BSON: key order, number
 * formats, element types and the exact text of each error. Most tests start from the record of
 * sample, damage or replace one part of its JSON or BSON form, and check what reading makes of it.
 * The BSON variants go through readWith, which swaps a single element. The last tests cover the
 * conversion of durations, single fields tagged with their kind, and the table that links kinds to
 * XMP fields.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "BsonDocument.h"
#include "filesystem/metadata/ExtendedMetadataField.h"
#include "filesystem/metadata/ExtendedMetadataFields.h"

namespace quillo {
namespace {

using namespace std::string_literals;
using nlohmann::ordered_json;
using test::BsonDocument;
using testing::StrEq;
using testing::ThrowsMessage;
using Kind = ExtendedMetadataField::Kind;

// The order counts: the JSON and BSON tests compare it with the order in which the keys are
// written. The loops over missing keys also run through this list, so a new field is checked there
// only once its key is added here.
const std::vector<std::string> allKeys = {
    "isoRating", "exposureTime", "aperture",   "exposureBias",       "focalLength", "focalLength35",
    "rating",    "duration",     "keywords",   "label",              "urgency",     "make",
    "model",     "lensModel",    "keyColors",  "documentID",         "originalDocumentID", "instanceID",
    "derivedFrom", "ingredients", "renditionClass", "weakChecksum",  "weakImageID", "userFields"};

// Sixteen consecutive bytes from start; counting(240) runs from 240 to 255, the last start that
// does not wrap round to 0. Starts that are 16 apart give values with no byte in common.
MetadataBytes16 counting(std::uint8_t start)
{
    MetadataBytes16 bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(start + i);
    return bytes;
}

// Gives each top-level field a value other than its default, so one that is lost on the way shows
// up as a difference. The IDs use separate byte ranges, so mixing up two of them shows up too.
ExtendedMetadataFields sample()
{
    ExtendedMetadataFields f;
    f.isoRating = 100;
    f.exposureTime = 0.004f;
    f.aperture = 2.8f;
    f.exposureBias = -0.33f;
    f.focalLength = 35;
    f.focalLength35 = 52.5f;
    f.rating = 4;
    // 250 frames at 25 per second last 10 seconds, which is 100,000,000 units of a ten-millionth
    // of a second; VideoDurationTest has the same pair.
    f.duration = {100'000'000, 250};
    // The s suffix keeps the embedded NULs. As a plain literal the text would end after "Rome".
    f.keywords = "Travel|Rome\0Family\0\0sky"s;
    f.label = "Red";
    f.urgency = -3;
    f.make = "Canon";
    f.model = "EOS R5";
    f.lensModel = "RF 24-70mm\0RF 24-70mm F2.8"s;
    // The first entry of the first list and the last entry of the last list are set; the others
    // stay zero, so a shift or a swap of the lists is noticed.
    f.keyColors.keyColors[0].m_rgbw = {1, 2, 3, 4};
    f.keyColors.rightKeyColors[6].m_rgbw = {255, 255, 255, 255};
    f.documentID = counting(0);
    f.originalDocumentID = counting(16);
    f.instanceID = counting(32);
    f.derivedFrom = counting(48);
    f.ingredients = {counting(64), counting(80)};
    f.renditionClass = "proof:pdf";
    f.weakChecksum = counting(240);
    // Too large for a signed 32-bit integer, so the BSON round trip also shows that the bits
    // survive being stored as the int32 -16.
    f.weakImageID = 0xFFFFFFF0u;
    f.userFields = "a=1\0b=2"s;
    return f;
}

// BsonDocument has no move constructor, so the return either builds the result in place or makes a
// full copy; both leave the caller with a document of its own.
BsonDocument toBSON(const ExtendedMetadataFields& f)
{
    BsonDocument doc;
    writeBSON(doc.get(), f);
    return doc;
}

// Joins with commas and puts none at the ends: "0" three times gives "0,0,0", and a count of 0
// gives an empty text.
std::string repeated(const std::string& item, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + item;
    return text;
}

// Compares the whole text, so the order of the keys, the zeros written without a fraction and the
// full length of the fixed arrays are all part of the format. Each colour list has 7 entries even
// when nothing was set.
TEST(ExtendedMetadataJSONTest, FreshRecord)
{
    const std::string zeros16 = "[" + repeated("0", 16) + "]";
    const std::string colours = "[" + repeated(R"({"m_rgbw":[0,0,0,0]})", 7) + "]";
    const std::string expected =
        R"({"isoRating":0,"exposureTime":0,"aperture":0,"exposureBias":0,"focalLength":0,"focalLength35":0,"rating":0,)"
        R"("duration":{"duration":0,"frameCount":0},"keywords":"","label":"","urgency":0,"make":"","model":"","lensModel":"",)"
        R"("keyColors":{"keyColors":)" + colours + R"(,"centerKeyColors":)" + colours + R"(,"leftKeyColors":)" + colours
        + R"(,"rightKeyColors":)" + colours + R"(},"documentID":)" + zeros16 + R"(,"originalDocumentID":)" + zeros16
        + R"(,"instanceID":)" + zeros16 + R"(,"derivedFrom":)" + zeros16
        + R"(,"ingredients":[],"renditionClass":"","weakChecksum":)" + zeros16 + R"(,"weakImageID":0,"userFields":""})";
    // ordered_json keeps the order of insertion; plain nlohmann::json would sort the keys and hide
    // a change of order.
    EXPECT_EQ(ordered_json(ExtendedMetadataFields{}).dump(), expected);
}

// A float is widened to double and written with up to 16 significant digits. 1e20f is exactly
// 100000002004087734272 and becomes 1.000000020040877e+20, still far more than the 9 digits that
// identify a float. Whole values lose their fraction, so 100.0f is written as 100, where the
// library's own output for a double would be 100.0. NaN and infinity have no JSON number and
// become null.
TEST(ExtendedMetadataJSONTest, FloatsWithSixteenDigits)
{
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {
        {2.8f, "2.799999952316284"},
        {0.004f, "0.004000000189989805"},
        {-0.33f, "-0.3300000131130219"},
        {100.0f, "100"},
        {-4.0f, "-4"},
        {52.5f, "52.5"},
        {1e20f, "1.000000020040877e+20"},
        {3e-7f, "3.000000106112566e-07"},
        {std::nanf(""), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        ExtendedMetadataFields f;
        f.aperture = c.value;
        EXPECT_EQ(ordered_json(f)["aperture"].dump(), c.text) << c.value;
    }
}

TEST(ExtendedMetadataJSONTest, RoundTripKeepsTextsWithNULs)
{
    const ExtendedMetadataFields f = sample();
    const std::string text = ordered_json(f).dump();
    EXPECT_NE(text.find(R"("keywords":"Travel|Rome\u0000Family\u0000\u0000sky")"), std::string::npos);
    EXPECT_EQ(ordered_json::parse(text).get<ExtendedMetadataFields>(), f);
    // Plain json sorts its keys, so this reads the same record from a different key order.
    EXPECT_EQ(nlohmann::json::parse(text).get<ExtendedMetadataFields>(), f);

    std::vector<std::string> keys;
    // Kept in a variable because items() only refers to the object; a temporary would be gone
    // before the loop ran.
    const ordered_json parsed = ordered_json::parse(text);
    for (const auto& item : parsed.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, allKeys);
}

TEST(ExtendedMetadataJSONTest, KeyOrderAndUnknownKeysDoNotMatter)
{
    const ordered_json written = sample();
    ordered_json reversed = ordered_json::object();
    // Unknown to the record and placed first, so reading has to pass over it before it meets a
    // known key.
    reversed["foo"] = "bar";
    for (auto it = allKeys.rbegin(); it != allKeys.rend(); ++it)
        reversed[*it] = written[*it];
    EXPECT_EQ(reversed.get<ExtendedMetadataFields>(), sample());
}

TEST(ExtendedMetadataJSONTest, EveryKeyIsRequired)
{
    for (const std::string& key : allKeys) {
        // Starts from a full record each time, so exactly one key is missing and the message can
        // only be about that one.
        ordered_json json = sample();
        json.erase(key);
        EXPECT_THAT([&] { json.get<ExtendedMetadataFields>(); },
                    ThrowsMessage<std::runtime_error>(
                        StrEq(fmt::format("Missing field \"{}\" in ExtendedMetadataFields.", key))));
    }
    ordered_json json = sample();
    // For a nested object the message names the inner type, VideoDuration, and not the record
    // around it.
    json["duration"].erase("frameCount");
    EXPECT_THAT([&] { json.get<ExtendedMetadataFields>(); },
                ThrowsMessage<std::runtime_error>(StrEq("Missing field \"frameCount\" in VideoDuration.")));
    // Starts afresh, as the duration still lacks its frameCount and could be reported instead of
    // the key colours.
    json = sample();
    json["keyColors"].erase("rightKeyColors");
    EXPECT_THAT([&] { json.get<ExtendedMetadataFields>(); },
                ThrowsMessage<std::runtime_error>(StrEq("Missing field \"rightKeyColors\" in MetadataKeyColors.")));
}

// Each case breaks one value of a valid record. The message names the field and its type but no
// index, so the bad byte inside the second ingredient is reported for "ingredients" as a whole.
TEST(ExtendedMetadataJSONTest, RejectedValues)
{
    struct Case {
        const char* description;
        void (*change)(ordered_json&);
        const char* message;
    };
    // The values lie just past a limit where there is one: 1ll << 31 is 2147483648, one more than
    // a signed 32-bit integer holds, and -1 is just below an unsigned count. The null case is what
    // the writer makes of a NaN, so a NaN rating can be written to JSON but not read back.
    const Case cases[] = {
        {"NaN written as null", [](ordered_json& j) { j["rating"] = nullptr; },
         "Field \"rating\" of ExtendedMetadataFields: expected a number."},
        {"eighth key colour",
         [](ordered_json& j) { j["keyColors"]["keyColors"].push_back(j["keyColors"]["keyColors"][0]); },
         "Field \"keyColors\" of MetadataKeyColors: more than 7 entries."},
        {"seventeen bytes", [](ordered_json& j) { j["documentID"].push_back(0); },
         "Field \"documentID\" of ExtendedMetadataFields: more than 16 entries."},
        {"byte out of range", [](ordered_json& j) { j["ingredients"][1][0] = 300; },
         "Field \"ingredients\" of ExtendedMetadataFields: value out of range."},
        {"urgency out of range", [](ordered_json& j) { j["urgency"] = 1ll << 31; },
         "Field \"urgency\" of ExtendedMetadataFields: value out of range."},
        {"text as number", [](ordered_json& j) { j["make"] = 5; },
         "Field \"make\" of ExtendedMetadataFields: expected a string."},
        {"negative frame count", [](ordered_json& j) { j["duration"]["frameCount"] = -1; },
         "Field \"frameCount\" of VideoDuration: value out of range."},
    };
    for (const Case& c : cases) {
        ordered_json json = sample();
        c.change(json);
        EXPECT_THAT([&] { json.get<ExtendedMetadataFields>(); }, ThrowsMessage<std::runtime_error>(StrEq(c.message)))
            << c.description;
    }
}

// JSON arrays may be shorter than the field: {9, 8} fills two bytes of the checksum and leaves the
// other 14 zero. Longer arrays are refused, as RejectedValues shows.
TEST(ExtendedMetadataJSONTest, ShortArraysFillTheFirstEntries)
{
    ordered_json json = sample();
    json["weakChecksum"] = {9, 8};
    // array() is spelled out because the library may take nested braces for an object or a copy
    // instead of a list with one entry.
    json["keyColors"]["leftKeyColors"] = ordered_json::array({ordered_json{{"m_rgbw", {5}}}});
    const auto f = json.get<ExtendedMetadataFields>();
    EXPECT_EQ(f.weakChecksum, (MetadataBytes16{9, 8}));
    EXPECT_EQ(f.keyColors.leftKeyColors[0].m_rgbw, (std::array<std::uint8_t, 4>{5, 0, 0, 0}));
    EXPECT_EQ(f.keyColors.leftKeyColors[1], WeightedColor{});
}

TEST(ExtendedMetadataBSONTest, LayoutAndRoundTrip)
{
    const BsonDocument doc = toBSON(sample());
    // The elements come in the same order as the JSON keys.
    EXPECT_EQ(doc.keys(), allKeys);
    // Floats are stored as doubles and byte arrays as binaries. Entry 6 of centerKeyColors is
    // there although sample sets no colour in that list, so the lists are written at full length.
    const std::pair<const char*, bson_type_t> types[] = {
        {"isoRating", BSON_TYPE_DOUBLE},         {"duration", BSON_TYPE_DOCUMENT},
        {"duration.duration", BSON_TYPE_INT64},  {"duration.frameCount", BSON_TYPE_INT64},
        {"keywords", BSON_TYPE_UTF8},            {"urgency", BSON_TYPE_INT32},
        {"keyColors", BSON_TYPE_DOCUMENT},       {"keyColors.centerKeyColors", BSON_TYPE_ARRAY},
        {"keyColors.centerKeyColors.6", BSON_TYPE_DOCUMENT},
        {"keyColors.centerKeyColors.6.m_rgbw", BSON_TYPE_BINARY},
        {"documentID", BSON_TYPE_BINARY},        {"ingredients", BSON_TYPE_ARRAY},
        {"ingredients.1", BSON_TYPE_BINARY},     {"weakImageID", BSON_TYPE_INT32},
        {"userFields", BSON_TYPE_UTF8},
    };
    for (const auto& [key, type] : types)
        EXPECT_EQ(doc.typeOf(key), type) << key;
    EXPECT_EQ(readExtendedMetadataBSON(doc.get()), sample());
}

TEST(ExtendedMetadataBSONTest, NaNSurvives)
{
    ExtendedMetadataFields f = sample();
    f.rating = std::nanf("");
    const ExtendedMetadataFields read = readExtendedMetadataBSON(toBSON(f).get());
    // NaN is not equal to itself, so the field is tested with isnan and not by comparing whole
    // records.
    EXPECT_TRUE(std::isnan(read.rating));
    // Exact equality is right here: each float has an exact double, so the way through BSON loses
    // nothing.
    EXPECT_EQ(read.aperture, 2.8f);
}

// Reads the sample record after replacing the element named key with whatever append adds. The
// replacement ends up last in the document, so these tests also rely on elements being found in
// any position. Exceptions from reading pass through to the caller.
template <class Append>
ExtendedMetadataFields readWith(const char* key, Append append)
{
    const BsonDocument full = toBSON(sample());
    BsonDocument doc;
    doc.copyWithout(full, key);
    append(doc.get(), key);
    return readExtendedMetadataBSON(doc.get());
}

// A binary may be longer than the field but not shorter. Of the 17 bytes 100 to 116 the first 16
// are kept, which is counting(100), and 15 bytes are an error. JSON is stricter, where a
// seventeenth byte is refused.
TEST(ExtendedMetadataBSONTest, BinarySizes)
{
    const auto withChecksum = [](std::vector<std::uint8_t> bytes) {
        return readWith("weakChecksum", [&](bson_t* d, const char* k) {
            bson_append_binary(d, k, -1, BSON_SUBTYPE_BINARY, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        });
    };
    std::vector<std::uint8_t> seventeen(17);
    for (std::size_t i = 0; i < seventeen.size(); ++i)
        seventeen[i] = static_cast<std::uint8_t>(100 + i);
    EXPECT_EQ(withChecksum(seventeen).weakChecksum, counting(100));
    EXPECT_THAT([&] { withChecksum(std::vector<std::uint8_t>(15)); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Field \"weakChecksum\" of ExtendedMetadataFields: expected 16 bytes, got 15.")));
}

// Integer widths may differ, but numbers are not converted between integer and double: an int64 of
// -8 is accepted for urgency, while an int32 of 4 is refused for rating. weakImageID takes the
// bits of the int32, so -1 reads as 0xFFFFFFFF.
TEST(ExtendedMetadataBSONTest, ElementTypes)
{
    EXPECT_EQ(readWith("urgency", [](bson_t* d, const char* k) { bson_append_int64(d, k, -1, -8); }).urgency, -8);
    EXPECT_EQ(readWith("weakImageID", [](bson_t* d, const char* k) { bson_append_int32(d, k, -1, -1); }).weakImageID,
              0xFFFFFFFFu);
    EXPECT_THAT([] { readWith("rating", [](bson_t* d, const char* k) { bson_append_int32(d, k, -1, 4); }); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"rating\" of ExtendedMetadataFields: expected a double.")));
    EXPECT_THAT([] { readWith("label", [](bson_t* d, const char* k) { bson_append_int32(d, k, -1, 4); }); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"label\" of ExtendedMetadataFields: expected a string.")));
    EXPECT_THAT([] { readWith("keyColors", [](bson_t* d, const char* k) { bson_append_int32(d, k, -1, 4); }); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Field \"keyColors\" of ExtendedMetadataFields: expected a document.")));
}

TEST(ExtendedMetadataBSONTest, MissingKeys)
{
    const BsonDocument full = toBSON(sample());
    for (const std::string& key : allKeys) {
        BsonDocument doc;
        // Removes the element from an intact copy, so the other keys are present and the message
        // has to name this one.
        doc.copyWithout(full, key.c_str());
        EXPECT_THAT([&] { readExtendedMetadataBSON(doc.get()); },
                    ThrowsMessage<std::runtime_error>(
                        StrEq(fmt::format("Missing field \"{}\" in ExtendedMetadataFields.", key))));
    }
    EXPECT_THAT([] {
        readWith("duration", [](bson_t* d, const char* k) {
            bson_t duration;
            // The child is written into the buffer of its parent, so it has to be closed with
            // bson_append_document_end before the parent is used again.
            bson_append_document_begin(d, k, -1, &duration);
            bson_append_int64(&duration, "duration", -1, 5);
            bson_append_document_end(d, &duration);
        });
    }, ThrowsMessage<std::runtime_error>(StrEq("Missing field \"frameCount\" in VideoDuration.")));
}

// Unlike in JSON, a colour list in BSON has either no entries or exactly 7. An empty list reads as
// all default colours; 6 and 8 entries fail with different messages.
TEST(ExtendedMetadataBSONTest, KeyColourListSizes)
{
    const auto withKeyColours = [](std::size_t count) {
        return readWith("keyColors", [&](bson_t* d, const char* k) {
            bson_t colours;
            bson_append_document_begin(d, k, -1, &colours);
            // All four lists get the same count, and a wrong one is reported for "keyColors", the
            // first of them.
            for (const char* list : {"keyColors", "centerKeyColors", "leftKeyColors", "rightKeyColors"}) {
                bson_t array;
                bson_append_array_begin(&colours, list, -1, &array);
                for (std::size_t i = 0; i < count; ++i) {
                    bson_t colour;
                    // A BSON array is a document whose keys are the indexes as decimal text: "0",
                    // "1" and so on.
                    bson_append_document_begin(&array, std::to_string(i).c_str(), -1, &colour);
                    const std::uint8_t bytes[4] = {1, 2, 3, 4};
                    bson_append_binary(&colour, "m_rgbw", -1, BSON_SUBTYPE_BINARY, bytes, 4);
                    bson_append_document_end(&array, &colour);
                }
                bson_append_array_end(&colours, &array);
            }
            bson_append_document_end(d, &colours);
        });
    };
    EXPECT_EQ(withKeyColours(0).keyColors, MetadataKeyColors{});
    EXPECT_EQ(withKeyColours(7).keyColors.rightKeyColors[6].m_rgbw, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_THAT([&] { withKeyColours(6); },
                ThrowsMessage<std::runtime_error>(
                    StrEq("Field \"keyColors\" of MetadataKeyColors: expected 7 entries, got 6.")));
    EXPECT_THAT([&] { withKeyColours(8); },
                ThrowsMessage<std::runtime_error>(StrEq("Field \"keyColors\" of MetadataKeyColors: more than 7 entries.")));
}

// The duration is frames divided by the rate, in ten-millionths of a second. 1001 frames at
// 30000/1001 last 1002001/30000 seconds, which is 334,000,333.3 units, cut to 334,000,333. A rate
// with a zero in either part gives 0 instead of a division by zero, and the frame count is kept.
TEST(VideoDurationTest, FromXMPTime)
{
    struct Case {
        XMPTime time;
        VideoDuration expected;
    };
    const Case cases[] = {
        {{250, {25, 1}}, {100'000'000, 250}},
        {{100, {0, 1}}, {0, 100}},
        {{1001, {30000, 1001}}, {334'000'333, 1001}},
        {{50, {-25, 1}}, {static_cast<std::uint64_t>(-20'000'000), 50}},
        {{7, {25, 0}}, {0, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoDuration::fromXMPTime(c.time), c.expected) << c.time.frames;
}

// The kind is part of the value: label and make hold the same text "Red" and still differ.
TEST(ExtendedMetadataFieldTest, OneFieldOfAKind)
{
    const ExtendedMetadataField id = toExtendedMetadataField<Kind::weakImageID>(7);
    EXPECT_EQ(id.kind(), Kind::weakImageID);
    EXPECT_EQ(id.get<Kind::weakImageID>(), 7u);

    const ExtendedMetadataField label = toExtendedMetadataField<Kind::label>("Red");
    const ExtendedMetadataField make = toExtendedMetadataField<Kind::make>("Red");
    EXPECT_EQ(label.kind(), Kind::label);
    EXPECT_EQ(make.kind(), Kind::make);
    EXPECT_NE(label, make);
    EXPECT_EQ(toExtendedMetadataField<Kind::aperture>(2.8f).kind(), Kind::aperture);
    EXPECT_EQ(toExtendedMetadataField<Kind::ingredients>({counting(0)}).get<Kind::ingredients>().size(), 1u);
}

// Lists the kinds one by one with their expected XMP field, so a new kind needs a row here to be
// covered.
TEST(ExtendedMetadataFieldTest, XMPTags)
{
    struct Case {
        Kind kind;
        const char* key; // null: untagged
        XMPValueTypes type;
        std::uint16_t tag; // 0: no native field
    };
    const Case cases[] = {
        {Kind::isoRating, "exif:ISOSpeedRatings", XMPValueTypes::integers, 0x8827},
        {Kind::exposureTime, "exif:ExposureTime", XMPValueTypes::rational, 0x829A},
        {Kind::aperture, "exif:FNumber", XMPValueTypes::rational, 0x829D},
        {Kind::exposureBias, "exif:ExposureBiasValue", XMPValueTypes::rational, 0x9204},
        {Kind::focalLength, "exif:FocalLength", XMPValueTypes::rational, 0x920A},
        {Kind::focalLength35, "exif:FocalLengthIn35mmFilm", XMPValueTypes::integer, 0xA405},
        {Kind::rating, "xmp:Rating", XMPValueTypes::real_, 0x4746},
        {Kind::duration, "xmpDM:duration", XMPValueTypes::time, 0},
        {Kind::keywords, nullptr, {}, 0},
        {Kind::label, "xmp:Label", XMPValueTypes::text, 0},
        {Kind::urgency, "photoshop:Urgency", XMPValueTypes::integer, 0x020A},
        {Kind::make, "tiff:Make", XMPValueTypes::properName, 0x010F},
        {Kind::model, "tiff:Model", XMPValueTypes::properName, 0x0110},
        {Kind::lensModel, "aux:Lens", XMPValueTypes::text, 0xA434},
        {Kind::keyColors, nullptr, {}, 0},
        {Kind::documentID, nullptr, {}, 0},
        {Kind::originalDocumentID, nullptr, {}, 0},
        {Kind::instanceID, nullptr, {}, 0},
        {Kind::derivedFrom, nullptr, {}, 0},
        {Kind::ingredients, nullptr, {}, 0},
        {Kind::renditionClass, nullptr, {}, 0},
        {Kind::weakChecksum, nullptr, {}, 0},
        {Kind::weakImageID, nullptr, {}, 0},
        {Kind::userFields, "mediapro:UserFields", XMPValueTypes::texts, 0},
    };
    for (const Case& c : cases) {
        const XMPFieldDefinition* definition = xmpFieldOf(c.kind);
        // Printed as a number in failures, since kinds without an XMP field have no key to show.
        const auto kind = static_cast<int>(c.kind);
        if (c.key == nullptr) {
            EXPECT_EQ(definition, nullptr) << kind;
            // There is no definition to look into, so the checks below must not run.
            continue;
        }
        // ASSERT and not EXPECT, because the next lines dereference the pointer; a failure here
        // ends the test with the remaining kinds unchecked.
        ASSERT_NE(definition, nullptr) << kind;
        EXPECT_EQ(definition->key, c.key);
        EXPECT_EQ(definition->type, c.type) << c.key;
        if (c.tag == 0) {
            EXPECT_TRUE(definition->mappedFields.empty()) << c.key;
        } else {
            // Makes sure of the single entry before its tag is read by index.
            ASSERT_EQ(definition->mappedFields.size(), 1u) << c.key;
            EXPECT_EQ(metadataTag(definition->mappedFields[0]), c.tag) << c.key;
        }
    }
}

} // namespace
} // namespace quillo
