/*
 * Drives the handler with raw field bytes and looks at the XMP properties its callback receives.
 * Simple fields come out during set, while dates and coordinates wait for finalize, because their
 * parts arrive as separate fields in no fixed order. Values are lazy, so a conversion error
 * surfaces only when the callback reads them. Most tests therefore use a collector that records
 * value or error, and others let the exception escape into the handler to see that it costs one
 * property and a log line.
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/metadata/XMPMetadataHandler.h"
#include "support/ScopedTimeZone.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

namespace mf = metadata_fields;
using Bytes = std::vector<std::uint8_t>;
using Kind = XMPValueTypes;

// One call of the callback. `converted` is true for a property derived from metadata fields and
// false for one handed in as XMP; when `error` is filled, `value` keeps its default.
struct Emitted {
    bool converted;
    std::string key;
    XMPValue value;
    std::string error;
};

// Collects what the handler emits, reading every value.
struct Collector {
    std::vector<Emitted> emitted;
    // The lambda holds `this`, so a Collector must stay where it was built. `emitted` is declared
    // before the handler and is therefore destroyed after it, which keeps the vector alive for as
    // long as the handler exists.
    XMPMetadataHandler handler{[this](bool converted, std::string_view key, const XMPLazyValue& value) {
        Emitted e{converted, std::string(key), {}, ""};
        // Catching here turns a failed read into data the tests can compare; left uncaught, it
        // would go into the handler, which treats it differently.
        try {
            e.value = value.get();
        } catch (const std::exception& error) {
            e.error = error.what();
        }
        emitted.push_back(std::move(e));
        return true;
    }};

    // Gives the first match, or null when the key was never emitted. The pointer holds only until
    // `emitted` grows again.
    const Emitted* find(std::string_view key) const
    {
        for (const Emitted& e : emitted)
            if (e.key == key)
                return &e;
        return nullptr;
    }
};

// Text as EXIF stores it, with a closing NUL; tests for unterminated text build their bytes
// directly.
Bytes text(std::string_view s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Ticks are ten-millionths of a second, so half a second is 5'000'000.
XMPCivilTime civil(std::int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, std::int64_t ticks = 0)
{
    return {y, mo, d, h, mi, s, ticks};
}

TEST(XMPMetadataHandlerTest, SingleFields)
{
    struct Case {
        MetadataField field;
        Bytes bytes;
        Endian endian;
        std::string key;
        XMPValue value;
    };
    // Some values show a rule. Flash 0x19 is binary 11001: the lowest bit says fired and bits 3
    // and 4 give mode 3. Keywords "a; b;;c" lose the space after a separator but keep the empty
    // entry, while creators are split at line breaks. A title ends at its first NUL, and the byte
    // 0xFF, which can't occur in UTF-8, becomes U+FFFD.
    const Case cases[] = {
        {mf::imageWidth, {0, 0x10, 0, 0}, Endian::littleEndian, "tiff:ImageWidth", XMPValue::integer(4096)},
        {mf::exposureBiasValue, {0xFF, 0xFF, 0xFF, 0xFD, 0, 0, 0, 6}, Endian::bigEndian, "exif:ExposureBiasValue",
         XMPValue(XMPRational{-3, 6})},
        {mf::flash, {0x19, 0}, Endian::littleEndian, "exif:Flash", XMPValue(XMPFlash{true, false, 3, false, 0})},
        {mf::rating, {0, 3}, Endian::bigEndian, "xmp:Rating", XMPValue::real(3.0)},
        {mf::isoSpeedRatings, {0, 100, 0, 200}, Endian::bigEndian, "exif:ISOSpeedRatings", XMPValue::integers({100, 200})},
        {mf::iptcKeywords, {'a', ';', ' ', 'b', ';', ';', 'c'}, Endian::bigEndian, "dc:subject",
         XMPValue::texts({"a", "b", "", "c"})},
        {mf::iptcCreator, {'A', '\n', 'B'}, Endian::bigEndian, "dc:creator", XMPValue::texts({"A", "B"})},
        {mf::iptcTitle, {'T', 0, 'x'}, Endian::bigEndian, "dc:title", XMPValue(XMPAltLang("T"))},
        {mf::make, {'C', 0xFF, 'n', 0}, Endian::bigEndian, "tiff:Make", XMPValue::properName("C\xEF\xBF\xBDn")},
        {mf::lensModel, text("Lens"), Endian::bigEndian, "aux:Lens", XMPValue::text("Lens")},
        {mf::iptcUrgency, {'5'}, Endian::bigEndian, "photoshop:Urgency", XMPValue::integer(5)},
        {mf::gpsAltitudeRef, {1}, Endian::bigEndian, "exif:GPSAltitudeRef", XMPValue::integer(1)},
    };
    for (const Case& c : cases) {
        Collector collector;
        EXPECT_TRUE(collector.handler.set(c.field, c.bytes, c.endian));
        // One property is there straight after set, without finalize: these fields depend on no
        // other.
        ASSERT_EQ(collector.emitted.size(), 1u) << c.key;
        EXPECT_TRUE(collector.emitted[0].converted);
        EXPECT_EQ(collector.emitted[0].key, c.key);
        EXPECT_EQ(collector.emitted[0].error, "") << c.key;
        EXPECT_EQ(collector.emitted[0].value, c.value) << c.key;
    }
}

TEST(XMPMetadataHandlerTest, AFieldThatFailsIsLoggedAndSkipped)
{
    test::LogCapture log;
    bool answered = false;
    // This callback doesn't catch, so a failing get() leaves through it into the handler before
    // `answered` is set.
    XMPMetadataHandler handler([&](bool, std::string_view, const XMPLazyValue& value) {
        value.get();
        answered = true;
        return false;
    });
    // Two bytes can't fill a 32-bit width. The failure still answers true, meaning go on, so one
    // bad field doesn't end the reading of a file.
    EXPECT_TRUE(handler.set(mf::imageWidth, Bytes{1, 2}, Endian::littleEndian));
    EXPECT_FALSE(answered);
    EXPECT_TRUE(log.contains("Reading metadata field imageWidth failed: Metadata size mismatch."));
    EXPECT_TRUE(handler.set(mf::iptcUrgency, Bytes{'x'}, Endian::bigEndian));
    EXPECT_TRUE(log.contains("Reading metadata field iptcUrgency failed"));
    // With a readable value the callback's own false comes back through set, which is how a caller
    // learns to stop.
    EXPECT_FALSE(handler.set(mf::imageWidth, Bytes{1, 2, 3, 4}, Endian::littleEndian));
}

TEST(XMPMetadataHandlerTest, DatesCombineTheirParts)
{
    // Gives dates without an offset a known zone: Berlin is one hour ahead of UTC in January, so
    // 07:08:09 local is 06:08:09 UTC.
    const test::ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        const char* name;
        std::vector<std::tuple<MetadataField, Bytes, Endian>> fields;
        std::string key;
        XMPValue value;
        // Checked apart from the value, since the expected dates are built with utc() whatever
        // kind of zone the handler found.
        XMPDateTime::Zone kind;
    };
    // With "+02:00", 07:08:09 becomes 05:08:09 UTC, and the sub-second text "5" is a decimal
    // fraction, so half a second. The picture's zone 0xFFFB is -5 hours and moves 07:08:09 to
    // 12:08:09. An unreadable fraction is dropped while its date stays, and a date delivered twice
    // keeps the later text.
    const Case cases[] = {
        {"offset and fraction",
         {{mf::dateTimeOriginal, text("2021:05:06 07:08:09"), Endian::bigEndian},
          {mf::subSecTimeOriginal, text("5"), Endian::bigEndian},
          {mf::offsetTimeOriginal, text("+02:00"), Endian::bigEndian}},
         "exif:DateTimeOriginal", XMPValue(XMPDateTime::utc(civil(2021, 5, 6, 5, 8, 9, 5'000'000))), XMPDateTime::Zone::fixed},
        {"zero date", {{mf::dateTime, text("0000:00:00 00:00:00"), Endian::bigEndian}}, "tiff:DateTime",
         XMPValue(XMPDateTime()), XMPDateTime::Zone::utc},
        {"machine zone", {{mf::dateTime, text("2021:01:06 07:08:09"), Endian::bigEndian}}, "tiff:DateTime",
         XMPValue(XMPDateTime::utc(civil(2021, 1, 6, 6, 8, 9))), XMPDateTime::Zone::local},
        {"picture zone",
         {{mf::timeZoneOffset, {0xFF, 0xFB}, Endian::bigEndian},
          {mf::dateTimeDigitized, text("2021:01:06 07:08:09"), Endian::bigEndian}},
         "exif:DateTimeDigitized", XMPValue(XMPDateTime::utc(civil(2021, 1, 6, 12, 8, 9))), XMPDateTime::Zone::fixed},
        {"sub-second text that is no number",
         {{mf::dateTime, text("2021:01:06 07:08:09"), Endian::bigEndian}, {mf::subSecTime, text("12 "), Endian::bigEndian}},
         "tiff:DateTime", XMPValue(XMPDateTime::utc(civil(2021, 1, 6, 6, 8, 9))), XMPDateTime::Zone::local},
        {"second delivery wins",
         {{mf::dateTime, text("2020:01:01 00:00:00"), Endian::bigEndian},
          {mf::dateTime, text("2021:01:06 07:08:09"), Endian::bigEndian}},
         "tiff:DateTime", XMPValue(XMPDateTime::utc(civil(2021, 1, 6, 6, 8, 9))), XMPDateTime::Zone::local},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        Collector collector;
        for (const auto& [field, bytes, endian] : c.fields)
            EXPECT_TRUE(collector.handler.set(field, bytes, endian));
        // Nothing may come out early: an offset can follow its date, as in the first case, or a
        // zone precede it, as in the fourth.
        EXPECT_TRUE(collector.emitted.empty()) << c.name;
        collector.handler.finalize();
        ASSERT_EQ(collector.emitted.size(), 1u) << c.name;
        EXPECT_EQ(collector.emitted[0].key, c.key) << c.name;
        EXPECT_EQ(collector.emitted[0].error, "") << c.name;
        EXPECT_EQ(collector.emitted[0].value, c.value) << c.name;
        if (collector.emitted[0].value.is<Kind::dateTime>()) {
            EXPECT_EQ(collector.emitted[0].value.get<Kind::dateTime>().zone(), c.kind) << c.name;
        }
        // The trailing space is what makes "12 " unreadable; the log quotes the text so that this
        // can be seen.
        if (std::string_view(c.name) == "sub-second text that is no number") {
            EXPECT_TRUE(log.contains("Failed to parse subSecTime: '12 '"));
        }
    }
}

TEST(XMPMetadataHandlerTest, TimeTexts)
{
    // Results are in minutes. "-00:30" must give -30 although its hour is zero, so the sign can't
    // be taken from the hour number alone. "+9" counts as whole hours, an empty text as 0, and
    // blanks are ignored even inside: 2 * 60 + 15 = 135.
    const std::pair<const char*, std::int32_t> offsets[] = {
        {"+05:30", 330}, {"-03:00", -180}, {"-00:30", -30}, {"+9", 540}, {"", 0}, {" + 02: 15 ", 135},
    };
    for (const auto& [text, minutes] : offsets)
        EXPECT_EQ(metadata_text::parseTimeOffset(text), minutes) << text;
    // No number, an hour out of range and a fractional hour all throw instead of giving a wrong
    // offset.
    for (const char* bad : {"+xx", "+25:00", "1.5:00"})
        EXPECT_ANY_THROW(metadata_text::parseTimeOffset(bad)) << bad;
    // An all-zero date parses without error and is recognised as such, which lets the handler emit
    // an empty date for it.
    EXPECT_TRUE(metadata_text::parseTimeValue("0000:00:00 00:00:00").allZero());
    // Slashes and single digits are accepted; index 2 is the day.
    EXPECT_EQ(metadata_text::parseTimeValue("2021/5/6").parts[2], 6);
    EXPECT_ANY_THROW(metadata_text::parseTimeValue("2021:x:06"));
}

TEST(XMPMetadataHandlerTest, AMalformedOffsetLosesOnlyItsOwnDate)
{
    test::LogCapture log;
    Collector collector;
    collector.handler.set(mf::dateTimeOriginal, text("2021:05:06 07:08:09"), Endian::bigEndian);
    // Only the original date has this offset, so the damage has to stay with it.
    collector.handler.set(mf::offsetTimeOriginal, text("+xx:00"), Endian::bigEndian);
    collector.handler.set(mf::dateTime, text("2021:05:06 07:08:09"), Endian::bigEndian);
    // Big-endian 48/1, 51/1 and 2400/100 (0x0960 over 100): 24 seconds are 0.4 minutes, hence the
    // 51.4 below.
    collector.handler.set(mf::gpsLatitude, Bytes{0, 0, 0, 48, 0, 0, 0, 1, 0, 0, 0, 51, 0, 0, 0, 1, 0, 0, 9, 0x60, 0, 0, 0, 100},
                          Endian::bigEndian);
    collector.handler.set(mf::gpsLatitudeRef, text("N"), Endian::bigEndian);
    collector.handler.finalize();
    // The date is dropped whole rather than emitted with some other zone.
    EXPECT_EQ(collector.find("exif:DateTimeOriginal"), nullptr);
    EXPECT_NE(collector.find("tiff:DateTime"), nullptr);
    const Emitted* latitude = collector.find("exif:GPSLatitude");
    ASSERT_NE(latitude, nullptr);
    ASSERT_TRUE(latitude->value.is<Kind::gpsCoordinate>()) << latitude->error;
    const XMPGPSCoord& g = latitude->value.get<Kind::gpsCoordinate>();
    EXPECT_EQ(g.reference, XMPGPSCoord::Ref::north);
    EXPECT_EQ(g.degrees, 48);
    EXPECT_NEAR(g.minutes, 51.4, 1e-9);
    EXPECT_TRUE(log.contains("Reading metadata field offsetTimeOriginal failed"));
}

TEST(XMPMetadataHandlerTest, GPSCoordinates)
{
    // The same 48/1, 51/1, 2400/100 in little-endian order.
    const Bytes latitude = {48, 0, 0, 0, 1, 0, 0, 0, 51, 0, 0, 0, 1, 0, 0, 0, 0x60, 9, 0, 0, 100, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<std::pair<MetadataField, Bytes>> fields;
        std::string error; // empty: 48 degrees 51.4 minutes south
        std::size_t emitted = 1;
    };
    // A reference may lack its NUL but may not be longer than letter plus NUL. A coordinate
    // without a reference is still emitted and fails on reading, whereas a reference alone emits
    // nothing. Bytes(24) has the right size but zero denominators, so it gets past the length
    // check and fails on the division.
    const Case cases[] = {
        {"complete", {{mf::gpsLatitude, latitude}, {mf::gpsLatitudeRef, text("S")}}, ""},
        {"reference without its terminator", {{mf::gpsLatitude, latitude}, {mf::gpsLatitudeRef, Bytes{'S'}}}, ""},
        {"reference of three bytes", {{mf::gpsLatitude, latitude}, {mf::gpsLatitudeRef, Bytes{'S', 'S', 0}}},
         "Metadata array size mismatch."},
        {"no reference", {{mf::gpsLatitude, latitude}}, "Missing GPS coordinate reference."},
        {"reference only", {{mf::gpsLatitudeRef, text("N")}}, "", 0},
        {"short coordinate", {{mf::gpsLatitude, Bytes(16)}, {mf::gpsLatitudeRef, text("N")}}, "Metadata array size mismatch."},
        {"bad reference", {{mf::gpsLatitude, latitude}, {mf::gpsLatitudeRef, text("Q")}}, "Invalid GPS coordinate reference: Q"},
        {"zero denominator", {{mf::gpsLatitude, Bytes(24)}, {mf::gpsLatitudeRef, text("N")}},
         "Invalid GPS coordinate: a part has denominator 0."},
    };
    for (const Case& c : cases) {
        Collector collector;
        for (const auto& [field, bytes] : c.fields)
            collector.handler.set(field, bytes, Endian::littleEndian);
        collector.handler.finalize();
        ASSERT_EQ(collector.emitted.size(), c.emitted) << c.name;
        if (c.emitted == 0)
            continue;
        // Must stop the test on a mismatch, because after a failure the value holds no coordinate
        // to get.
        ASSERT_EQ(collector.emitted[0].error, c.error) << c.name;
        if (c.error.empty()) {
            const XMPGPSCoord& g = collector.emitted[0].value.get<Kind::gpsCoordinate>();
            EXPECT_EQ(g.reference, XMPGPSCoord::Ref::south);
            EXPECT_EQ(g.degrees, 48);
            EXPECT_NEAR(g.minutes, 51.4, 1e-9);
        }
    }
}

TEST(XMPMetadataHandlerTest, GPSCoordinatesGivenAsText)
{
    struct Case {
        std::string coordinate;
        const char* reference; // null: no reference field
        XMPGPSCoord::Ref expectedReference;
        double expectedDegrees; // with the minutes folded in
        std::string error;
    };
    // Commas are read by their number: six pieces pair up as decimals, so
    // "52,00000,50,00000,34,01180" is 52, 50 and 34.0118, while "48,51,23" has three parts and
    // "48,51.396" two, with the dot as decimal point. A minus sign turns north into south but
    // leaves west as it is. A letter inside the text can replace the missing reference field. Four
    // parts, a zero denominator or an empty piece are refused with the text quoted.
    const Case cases[] = {
        {"48.8566", "N", XMPGPSCoord::Ref::north, 48.8566, ""},
        {"2.2944", "E", XMPGPSCoord::Ref::east, 2.2944, ""},
        {"48 51 23.76", "N", XMPGPSCoord::Ref::north, 48 + 51 / 60.0 + 23.76 / 3600, ""},
        {"48\t51\t23.76", "N", XMPGPSCoord::Ref::north, 48 + 51 / 60.0 + 23.76 / 3600, ""},
        {"52,00000,50,00000,34,01180", "N", XMPGPSCoord::Ref::north, 52 + 50 / 60.0 + 34.0118 / 3600, ""},
        {" 52,5,50,0,34,0 ", "N", XMPGPSCoord::Ref::north, 52.5 + 50 / 60.0 + 34 / 3600.0, ""},
        {"48,51,23", "N", XMPGPSCoord::Ref::north, 48 + 51 / 60.0 + 23 / 3600.0, ""},
        {"48,51.396", "S", XMPGPSCoord::Ref::south, 48 + 51.396 / 60, ""},
        {"48/1 51/1 2376/100", "N", XMPGPSCoord::Ref::north, 48 + 51 / 60.0 + 23.76 / 3600, ""},
        {"48 deg 51' 23.76\"", "N", XMPGPSCoord::Ref::north, 48 + 51 / 60.0 + 23.76 / 3600, ""},
        {"48\xC2\xB0 51' 23.76\" N", nullptr, XMPGPSCoord::Ref::north, 48 + 51 / 60.0 + 23.76 / 3600, ""},
        {"-33.8688", "N", XMPGPSCoord::Ref::south, 33.8688, ""},
        {"-70.5", "W", XMPGPSCoord::Ref::west, 70.5, ""},
        {"48.8566", nullptr, XMPGPSCoord::Ref::north, 0, "Missing GPS coordinate reference."},
        {"48.8566", "Q", XMPGPSCoord::Ref::north, 0, "Invalid GPS coordinate reference: Q"},
        {"48 51 23 7", "N", XMPGPSCoord::Ref::north, 0, "Invalid GPS coordinate text: '48 51 23 7'"},
        {"north", "N", XMPGPSCoord::Ref::north, 0, "Invalid GPS coordinate text: 'north'"},
        {"48/0", "N", XMPGPSCoord::Ref::north, 0, "Invalid GPS coordinate text: '48/0'"},
        {"48..5", "N", XMPGPSCoord::Ref::north, 0, "Invalid GPS coordinate text: '48..5'"},
        {"48 - 5", "N", XMPGPSCoord::Ref::north, 0, "Invalid GPS coordinate text: '48 - 5'"},
        {"52,00000,50,00000,34,", "N", XMPGPSCoord::Ref::north, 0,
         "Invalid GPS coordinate text: '52,00000,50,00000,34,'"},
        {"52,,50,00000,34,01180", "N", XMPGPSCoord::Ref::north, 0,
         "Invalid GPS coordinate text: '52,,50,00000,34,01180'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coordinate);
        Collector collector;
        // Even the eastern and western cases go through the latitude field; the direction expected
        // is that of the reference letter.
        collector.handler.set(mf::gpsLatitude, text(c.coordinate), Endian::littleEndian);
        if (c.reference)
            collector.handler.set(mf::gpsLatitudeRef, text(c.reference), Endian::littleEndian);
        collector.handler.finalize();
        ASSERT_EQ(collector.emitted.size(), 1u);
        ASSERT_EQ(collector.emitted[0].error, c.error);
        if (!c.error.empty())
            continue;
        const XMPGPSCoord& g = collector.emitted[0].value.get<Kind::gpsCoordinate>();
        EXPECT_EQ(g.reference, c.expectedReference);
        // Degrees and minutes are folded together, so the check doesn't depend on how a decimal
        // such as 48.8566 is divided between them.
        EXPECT_NEAR(g.degrees + g.minutes / 60, c.expectedDegrees, 1e-9);
    }
}

// A phone's file: each coordinate is 26 bytes of text with decimal commas
// and no terminator, each reference one letter without one.
TEST(XMPMetadataHandlerTest, GPSCoordinatesAsTextWithDecimalCommas)
{
    // Copies the characters alone, without the NUL that text() would add.
    const auto raw = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    Collector collector;
    collector.handler.set(mf::gpsLatitude, raw("52,00000,50,00000,34,01180"), Endian::bigEndian);
    collector.handler.set(mf::gpsLatitudeRef, raw("N"), Endian::bigEndian);
    collector.handler.set(mf::gpsLongitude, raw("11,00000,10,00000,58,28360"), Endian::bigEndian);
    collector.handler.set(mf::gpsLongitudeRef, raw("E"), Endian::bigEndian);
    collector.handler.finalize();
    const Emitted* latitude = collector.find("exif:GPSLatitude");
    const Emitted* longitude = collector.find("exif:GPSLongitude");
    // The pointers are used right below, so a missing property has to end the test here.
    ASSERT_TRUE(latitude && longitude);
    ASSERT_EQ(latitude->error, "");
    ASSERT_EQ(longitude->error, "");
    const XMPGPSCoord& north = latitude->value.get<Kind::gpsCoordinate>();
    const XMPGPSCoord& east = longitude->value.get<Kind::gpsCoordinate>();
    EXPECT_EQ(north.reference, XMPGPSCoord::Ref::north);
    EXPECT_EQ(north.degrees, 52);
    // The seconds end up in the minutes: 34.0118 / 60 is about 0.567, which gives 50.567.
    EXPECT_NEAR(north.minutes, 50 + 34.0118 / 60, 1e-9);
    EXPECT_EQ(east.reference, XMPGPSCoord::Ref::east);
    EXPECT_EQ(east.degrees, 11);
    EXPECT_NEAR(east.minutes, 10 + 58.2836 / 60, 1e-9);
    // Compares with the position rounded to four decimals, hence the tolerance of half a unit in
    // the last one.
    EXPECT_NEAR(north.degrees + north.minutes / 60, 52.8428, 5e-5);
    EXPECT_NEAR(east.degrees + east.minutes / 60, 11.1829, 5e-5);
}

TEST(XMPMetadataHandlerTest, PropertiesFoundAsXMPWin)
{
    Collector collector;
    // The date itself doesn't matter; the converted flag tells which of the two sources was
    // emitted.
    const auto produce = [] { return XMPValue(XMPDateTime()); };
    collector.handler.set(mf::dateTimeOriginal, text("2021:05:06 07:08:09"), Endian::bigEndian);
    // The key is the one the pending EXIF date would get. This property goes out at once, and
    // finalize then has to leave the EXIF date out, or two would be collected.
    EXPECT_TRUE(collector.handler.set("exif:DateTimeOriginal", XMPLazyValue(produce)));
    collector.handler.finalize();
    ASSERT_EQ(collector.emitted.size(), 1u);
    EXPECT_FALSE(collector.emitted[0].converted);

    // After finalize the handler starts afresh.
    collector.handler.set(mf::dateTimeOriginal, text("2021:05:06 07:08:09"), Endian::bigEndian);
    collector.handler.finalize();
    ASSERT_EQ(collector.emitted.size(), 2u);
    // The key given as XMP earlier no longer blocks it, so the same EXIF date now comes through as
    // a converted one.
    EXPECT_TRUE(collector.emitted[1].converted);
}

// A callback that reads values without a catch: a date or position that
// does not read loses only itself, with a line naming its field.
TEST(XMPMetadataHandlerTest, ACombinedValueThatFailsInTheCallbackLosesOnlyItself)
{
    const Bytes latitude = {48, 0, 0, 0, 1, 0, 0, 0, 51, 0, 0, 0, 1, 0, 0, 0, 0x60, 9, 0, 0, 100, 0, 0, 0};
    struct Case {
        const char* name;
        MetadataField field;
        Bytes bytes;
        const char* line;
    };
    // Each bad value parses far enough to be kept and fails only when read, or not at all as a
    // date: February has no day 30, there is no month 13, and the twenty-digit year is too large
    // for 64 bits.
    const Case cases[] = {
        {"a day the month does not have", mf::dateTime, text("2017:02:30 12:00:00"), "Skipping metadata field dateTime"},
        {"an ISO date", mf::dateTime, text("2017-03-04T05:06:07"), "Skipping metadata field dateTime"},
        {"a twenty-digit year", mf::dateTime, text("20170000000000000000:03:04 05:06:07"),
         "Skipping metadata field dateTime"},
        {"a digitized date of month 13", mf::dateTimeDigitized, text("2017:13:01 12:00:00"),
         "Skipping metadata field dateTimeDigitized"},
        {"a longitude part over zero", mf::gpsLongitude, Bytes(24), "Skipping metadata field gpsLongitude"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        std::vector<std::string> read;
        // The key is noted after get() has returned, so `read` lists only properties whose value
        // could be read.
        XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
            value.get();
            read.emplace_back(key);
            return true;
        });
        handler.set(c.field, c.bytes, Endian::littleEndian);
        // Sent in every case. Alone it emits nothing, and with the zero longitude it makes sure
        // the denominators are at fault and not a missing reference.
        handler.set(mf::gpsLongitudeRef, text("E"), Endian::littleEndian);
        handler.set(mf::dateTimeOriginal, text("2016:01:02 03:04:05"), Endian::littleEndian);
        handler.set(mf::gpsLatitude, latitude, Endian::littleEndian);
        handler.set(mf::gpsLatitudeRef, text("N"), Endian::littleEndian);
        EXPECT_NO_THROW(handler.finalize());
        // The good date and position must both survive, also when the bad value comes before them
        // in the same finalize.
        EXPECT_EQ(read, (std::vector<std::string>{"exif:DateTimeOriginal", "exif:GPSLatitude"}));
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST(XMPMetadataHandlerTest, DestructionNeverThrows)
{
    // finalize is never called, so the latitude is still waiting when the handler goes out of
    // scope. Destructors are noexcept by default: an exception leaving one would end the whole
    // test program, not just fail this test.
    EXPECT_NO_THROW({
        XMPMetadataHandler handler([](bool, std::string_view, const XMPLazyValue& value) -> bool {
            value.get();
            return true;
        });
        handler.set(mf::gpsLatitude, Bytes(24, 0), Endian::bigEndian); // no reference: reading it fails
    });
}

} // namespace
} // namespace quillo
