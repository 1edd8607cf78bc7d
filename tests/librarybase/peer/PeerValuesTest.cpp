/*
 * Checks that values exchanged between peers survive JSON, BSON and URL query text, that their
 * written forms stay fixed, and that faulty input is refused with a known message. Small helpers
 * build fixed ids and times and send a value through both encodings, so that most round trips need
 * one line. Refusals sit in tables of a call and its expected message, and a loop runs each call
 * and compares what it threw. The tests share no state, so their order does not matter.
 */
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <bson/bson.h>
#include <gtest/gtest.h>

#include "base/bson/BsonDocument.h"
#include "base/bson/BsonReader.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/peer/RestQuery.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"
#include "tests/support/NestedJson.h"

namespace quillo {
namespace {

using test::messageOf;

// Builds a valid 26-character ULID: 3 characters of prefix, 22 zeros and one digit. The modulo
// keeps the tail to a single digit, so peerID(1) and peerID(11) are the same id. Pass a number
// that is not negative, since a minus sign would make the text too long.
NodeID peerID(int n) { return NodeID::fromString("01J" + std::string(22, '0') + std::to_string(n % 10)); }

// FileTime counts ticks of 100 nanoseconds, so one millisecond is 10'000 of them. The tests below
// rely on zero being 1970-01-01T00:00:00Z, which makes the argument plain Unix milliseconds,
// negative before 1970.
FileTime msTime(std::int64_t milliseconds) { return FileTime(FileTime::duration(milliseconds * 10'000)); }

// Writes the value as an RPC argument "v" and reads it back.
template <class T>
T throughBson(const T& value)
{
    // The document is declared first so that it outlives the view and the iterator, which points
    // into its bytes until readBson has returned.
    BsonDocument document;
    PeerValue<T>::appendBson(document.get(), "v", value);
    const BsonView view(document.data());
    bson_iter_t iterator = view.begin();
    // A new BSON iterator stands before the first element, so it has to be advanced once before
    // the key or value can be read. EXPECT is used because the ASSERT macros return without a
    // value and do not compile in a function that returns T.
    EXPECT_TRUE(bson_iter_next(&iterator));
    EXPECT_STREQ(bson_iter_key(&iterator), "v");
    return PeerValue<T>::readBson(&iterator);
}

// Sends the value through text and through BSON separately, so a failure shows which of the two
// lost something. T needs an equality operator, and the JSON form is added to the first message
// because it shows the value readably.
template <class T>
void expectRoundTrips(const T& value)
{
    EXPECT_EQ(peerValueFromJson<T>(peerValueToJson(value)), value) << peerValueToJson(value);
    EXPECT_EQ(throughBson(value), value);
}

// Gives many members a value that differs from the default, so that a member forgotten by the
// writer or the reader makes the comparison fail. FileInformation{} is tested beside it as the
// opposite case.
FileInformation richFileInformation()
{
    FileInformation info;
    info.accessible = true;
    info.fileSize = 1234567890123ull;
    info.timeModified = msTime(1'700'000'000'123);
    // Four of the sixteen bytes are given and the others stay zero. 250 lies above 127, so a
    // reader that treats bytes as signed would be noticed.
    info.weakChecksum = {1, 2, 3, 250};
    info.xmpMetadata = "<x:xmpmeta>ü</x:xmpmeta>";
    info.cachedMetadata.fileSize = 77;
    info.cachedMetadata.imageSize = {640, 480};
    info.cachedExtendedMetadata = ExtendedMetadataFields{};
    // The explicit length 4 is needed because the data holds a zero byte; built from the bare
    // literal, the string would end after two bytes. The empty thumbnail in the middle must keep
    // its place, so the list still has three entries after reading.
    info.thumbnails = {std::string("\xFF\xD8\x00\xFF", 4), std::string(), std::string("abc")};
    return info;
}

// Covers records, lists of records, empty lists, enumerations, numbers and paths. Each line
// compares the whole value, so a new member is covered only if the type's equality looks at it and
// some line here gives it a value other than its default.
TEST(PeerValuesTest, RecordsRoundTripInJsonAndBson)
{
    expectRoundTrips(BramoAPIInformation{1, {"sync", "browse"}, "Laptop \"A\"", DeviceType::notebook});
    expectRoundTrips(InstanceStatus{peerID(1), peerID(2), true, "Disk", DriveKind::usbStick});
    expectRoundTrips(std::vector<InstanceStatus>{{peerID(1), {}, false, "", DriveKind::hardDisk}, {peerID(3), peerID(4), true, "x", DriveKind::cardReader}});
    // The second time is one day before 1970, that is -86'400'000 ms or 1969-12-31T00:00:00Z. It
    // checks that times before the Unix epoch keep their sign in both encodings.
    expectRoundTrips(LibraryInformation{peerID(5), "Photos", 3, 4, 5, msTime(1000), msTime(-86'400'000)});
    expectRoundTrips(LibraryCloneInformation{peerID(1), "Lib", peerID(2), peerID(3)});
    expectRoundTrips(richFileInformation());
    expectRoundTrips(FileInformation{});
    expectRoundTrips(FileInfo{"a b.jpg", "/photos/2024", 99, msTime(1), msTime(2), false, false, true, true});
    expectRoundTrips(std::vector<FileInfo>{});
    // The path is already percent-encoded text. It has to come back as a/b%20c.jpg, neither
    // decoded to a space nor encoded again to %2520.
    expectRoundTrips(std::vector<FileChange>{{DirectoryChangeType::removed, "a/b%20c.jpg"}, {DirectoryChangeType::modified, "/"}});
    expectRoundTrips(std::vector<ByteString>{{1, 255}, {}, {0}});
    RevisionID revision;
    revision.bytes.fill(9);
    expectRoundTrips(std::vector<RevisionID>{revision, RevisionID{}});
    expectRoundTrips(FileStorageState::lingering);
    expectRoundTrips(FileAccessMode::onlyExisting);
    // This is 2^64 - 1. BSON integers are signed, and the same 64 bits read as a signed number are
    // -1, so the reader has to turn the element back into an unsigned value.
    expectRoundTrips(std::uint64_t{18446744073709551615ull});
    expectRoundTrips(std::int32_t{-7});
    expectRoundTrips(InternetPath{"/a/%C3%BC"});
}

// Fixes the exact text and element types, which a round trip can't do: if writer and reader
// changed together, the round trips would still pass while peers running other code could no
// longer read the result.
TEST(PeerValuesTest, WrittenFormsAreTheWireForms)
{
    EXPECT_EQ(peerValueToJson(BramoAPIInformation{1, {"sync"}, "n", DeviceType::server}),
              R"({"version":1,"features":["sync"],"name":"n","deviceType":"server"})");
    EXPECT_EQ(peerValueToJson(std::vector<FileChange>{{DirectoryChangeType::added, "a"}}), R"([{"kind":"added","path":"a"}])");
    EXPECT_EQ(peerValueToJson(std::vector<FileChange>{}), "[]");
    // This enumeration travels in JSON as its number, unlike the device, drive and change kinds
    // above and below, which travel by name. Its numeric values are therefore part of the format
    // and can't be reordered.
    EXPECT_EQ(peerValueToJson(FileStorageState::available), "2");
    // An empty library id is not left out or written as null but appears as 26 zeros. The member
    // order is part of the comparison too, because the whole text is compared.
    EXPECT_EQ(peerValueToJson(InstanceStatus{peerID(1), {}, true, "", DriveKind::networkDrive}),
              R"({"id":")" + peerID(1).toString() + R"(","libraryID":"00000000000000000000000000","available":true,"storageDeviceName":"","storageDeviceType":"networkDrive"})");
    // Fractions of a second lose their trailing zeros: 1'500 ms gives 01.5, and 0 ms gives no
    // fraction at all. The searched text starts at fileCount and ends with the closing brace, so
    // it also proves that endDate is the last member.
    EXPECT_NE(peerValueToJson(LibraryInformation{peerID(1), "L", 1, 2, 3, msTime(1'500), msTime(0)}).find(
                  R"("fileCount":1,"totalFileSize":2,"catalogSize":3,"startDate":"1970-01-01T00:00:01.5Z","endDate":"1970-01-01T00:00:00Z"})"),
              std::string::npos)
        << peerValueToJson(LibraryInformation{peerID(1), "L", 1, 2, 3, msTime(1'500), msTime(0)});
    FileInformation info;
    // In JSON each thumbnail becomes an array of byte numbers, and an empty one becomes []. The
    // checksum was never set here, yet its sixteen zeros are written, so its length in the text
    // does not depend on its content.
    info.thumbnails = {"\x01\x02", ""};
    const std::string text = peerValueToJson(info);
    EXPECT_NE(text.find(R"("thumbnails":[[1,2],[]])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("weakChecksum":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0])"), std::string::npos) << text;

    // BSON: enums by name, times as UTC date-time, thumbnails as binary, uint64 as int64.
    BsonDocument document;
    // Writes the members straight into the top-level document, with no enclosing key such as the
    // "v" used by throughBson. That is why they can be looked up by name directly.
    PeerValue<FileInformation>::writeBsonFields(document.get(), info);
    const BsonView view(document.data());
    // One iterator serves all the lookups, since each bson_iter_init_find starts again from the
    // beginning of the given document. ASSERT guards them because the iterator has no element to
    // inspect after a failed find.
    bson_iter_t element;
    ASSERT_TRUE(bson_iter_init_find(&element, view.get(), "timeModified"));
    EXPECT_EQ(bson_iter_type(&element), BSON_TYPE_DATE_TIME);
    ASSERT_TRUE(bson_iter_init_find(&element, view.get(), "fileSize"));
    EXPECT_EQ(bson_iter_type(&element), BSON_TYPE_INT64);
    ASSERT_TRUE(bson_iter_init_find(&element, view.get(), "thumbnails"));
    bson_iter_t thumbnail;
    // A BSON array is a nested document, so the iterator has to descend into it and then step once
    // to reach the first thumbnail.
    ASSERT_TRUE(bson_iter_recurse(&element, &thumbnail) && bson_iter_next(&thumbnail));
    EXPECT_EQ(bson_iter_type(&thumbnail), BSON_TYPE_BINARY);
    BsonDocument status;
    PeerValue<InstanceStatus>::writeBsonFields(status.get(), InstanceStatus{peerID(1), {}, true, "", DriveKind::camera});
    const BsonView statusView(status.data());
    ASSERT_TRUE(bson_iter_init_find(&element, statusView.get(), "storageDeviceType"));
    EXPECT_EQ(bsonTextOf(&element), "camera");
}

// Describes what the reader tolerates, so that peers may add members or write them in another
// order. The refusals are in the next test.
TEST(PeerValuesTest, RecordReadingRules)
{
    const std::string i1 = peerID(1).toString();
    // All five members are present here, but libraryID follows available, which is not the order
    // the writer uses. This first case therefore already shows that order does not matter.
    const std::string full = R"({"id":")" + i1 + R"(","available":true,"libraryID":")" + i1
        + R"(","storageDeviceName":"D","storageDeviceType":"camera"})";
    const InstanceStatus expected{peerID(1), peerID(1), true, "D", DriveKind::camera};
    EXPECT_EQ(peerValueFromJson<InstanceStatus>(full), expected);
    // Any order, unknown keys with nested values, white space, text after the value.
    EXPECT_EQ(peerValueFromJson<InstanceStatus>(
                  R"( { "x": {"a":[1,{"b":null}]}, "storageDeviceType":"camera", "y":[[]], "storageDeviceName":"D", "available":true,)"
                  R"( "libraryID":")" + i1 + R"(", "id":")" + i1 + R"(", "z":"}" } trailing)"),
              expected);
    // Optional members absent or null keep their defaults; a later key wins.
    EXPECT_EQ(peerValueFromJson<InstanceStatus>(R"({"id":")" + i1 + R"(","available":false,"libraryID":null})"),
              (InstanceStatus{peerID(1), {}, false, "", DriveKind::hardDisk}));
    // Shows how repeated keys and null combine. The second available replaces false with true, but
    // the null after storageDeviceName "a" counts as absent and does not reset it, so the name
    // stays "a".
    EXPECT_EQ(peerValueFromJson<InstanceStatus>(R"({"id":")" + i1 + R"(","available":false,"available":true,"storageDeviceName":"a","storageDeviceName":null})"),
              (InstanceStatus{peerID(1), {}, true, "a", DriveKind::hardDisk}));

    // A checksum shorter than sixteen bytes is accepted, and the remaining bytes stay zero:
    // [1,2,3] reads as 1, 2, 3 and thirteen zeros. Revision ids are stricter and need their full
    // length when they arrive as arguments.
    const FileInformation info = peerValueFromJson<FileInformation>(
        R"({"fileSize":1,"timeModified":"2024-05-06T07:08:09Z","weakChecksum":[1,2,3],"xmpMetadata":"","thumbnails":[],"cachedMetadata":null})");
    EXPECT_FALSE(info.accessible);
    EXPECT_EQ(info.weakChecksum, (FixedBytes<16>{1, 2, 3}));
    EXPECT_TRUE(info.thumbnails.empty());
    EXPECT_EQ(info.cachedMetadata, Metadata{});

    EXPECT_TRUE(peerValueFromJson<std::vector<InstanceStatus>>(" []").empty());
}

// Each case breaks one rule and expects the start of the resulting message. Where a position is
// given, it is the zero-based byte offset of the offending value in the text.
TEST(PeerValuesTest, RecordReadingFailures)
{
    const std::string i1 = peerID(1).toString();
    struct Case {
        std::function<void()> read;
        std::string message; // the start of the message
    };
    // This start is 52 bytes long, which explains the offsets below. With the 16 bytes of
    // "weakChecksum":[ the first array element is at byte 68; sixteen elements written as "0,"
    // take 32 more bytes, so the seventeenth is at byte 100.
    const std::string fileInfoStart = R"({"fileSize":1,"timeModified":"2024-05-06T07:08:09Z",)";
    // The required member is stored under the key "version", but the message calls it version_; a
    // record with the key "version_" therefore fails as if it were missing. When several members
    // are missing, the first in the record's order is reported, so a record without version and
    // features names version_. A null in a required member is not treated as missing: it reaches
    // the value's own reader and fails there as a wrong type.
    const Case cases[] = {
        {[] { peerValueFromJson<BramoAPIInformation>(R"({"version_":1,"features":[],"name":"","deviceType":"pc"})"); },
         "Missing non-optional field 'version_' of type 'BramoAPIInformation'"},
        {[] { peerValueFromJson<BramoAPIInformation>(R"({"name":"","deviceType":"pc"})"); },
         "Missing non-optional field 'version_' of type 'BramoAPIInformation'"},
        {[] { peerValueFromJson<BramoAPIInformation>(R"({"version":1,"name":"","deviceType":"pc"})"); },
         "Missing non-optional field 'features' of type 'BramoAPIInformation'"},
        {[] { peerValueFromJson<BramoAPIInformation>(R"({"version":1,"features":[],"name":"","deviceType":"Server"})"); },
         "Enumeration: unknown member name \"Server\"."},
        {[] { peerValueFromJson<BramoAPIInformation>(R"({"version":1,"features":[],"name":"","deviceType":"default"})"); },
         "Enumeration: unknown member name"},
        {[] { peerValueFromJson<BramoAPIInformation>(R"({"version":1,"features":[],"name":"","deviceType":4})"); },
         "JSON parse error at byte 50: expected a string"},
        {[] { peerValueFromJson<BramoAPIInformation>(R"({"version":2147483648,"features":[],"name":"","deviceType":"pc"})"); },
         "JSON value at byte 11: out of the range of a 32-bit integer."},
        {[] { peerValueFromJson<BramoAPIInformation>(R"({"version":1.0,"features":[],"name":"","deviceType":"pc"})"); },
         "JSON parse error at byte 11: expected an integer"},
        {[&] { peerValueFromJson<InstanceStatus>(R"({"id":null,"available":true})"); }, "JSON parse error at byte 6: expected a string"},
        {[&] { peerValueFromJson<InstanceStatus>(R"({"available":true})"); }, "Missing non-optional field 'id' of type 'InstanceStatus'"},
        {[&] { peerValueFromJson<InstanceStatus>(R"({"id":")" + i1 + R"("})"); },
         "Missing non-optional field 'available' of type 'InstanceStatus'"},
        {[&] { peerValueFromJson<InstanceStatus>(R"({"id":"0123","available":true})"); }, "ULID must have a length of 26 characters."},
        {[] { peerValueFromJson<std::vector<InstanceStatus>>("{}"); }, "JSON parse error at byte 0: expected '['"},
        {[] { peerValueFromJson<std::vector<InstanceStatus>>(R"([{"available":true}])"); }, "Missing non-optional field 'id'"},
        {[&] { peerValueFromJson<FileInformation>(fileInfoStart + R"("weakChecksum":[],"xmpMetadata":""})"); },
         "Missing non-optional field 'thumbnails' of type 'FileInformation'"},
        {[&] { peerValueFromJson<FileInformation>(R"({"thumbnails":[]})"); },
         "Missing non-optional field 'fileSize' of type 'FileInformation'"},
        {[&] { peerValueFromJson<FileInformation>(fileInfoStart + R"("weakChecksum":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"); },
         "JSON value at byte 100: more than 16 bytes."},
        {[&] { peerValueFromJson<FileInformation>(fileInfoStart + R"("weakChecksum":[256]})"); }, "JSON value at byte 68: a byte must be an integer from 0 to 255."},
        {[&] { peerValueFromJson<FileInformation>(fileInfoStart + R"("thumbnails":["AQI="]})"); }, "JSON parse error"},
        {[] { peerValueFromJson<FileInformation>(R"({"timeModified":"2024-05-06 07:08"})"); }, "point in time: "},
        {[] { peerValueFromJson<FileChange>(R"({"kind":"added","path":"a b"})"); }, "Invalid character in internet path."},
        {[] { peerValueFromJson<FileChange>(R"({"kind":"added","path":"a%2"})"); },
         "Unterminated percent encoding sequence in internet path."},
        {[] { peerValueFromJson<FileChange>(R"({"kind":"added","path":"a%zz"})"); },
         "Invalid percent encoding sequence in internet path."},
        {[] { peerValueFromJson<FileChange>(R"({"kind":0,"path":"a"})"); }, "JSON parse error"},
        {[] { peerValueFromJson<FileChange>(R"({"path":"a"})"); }, "Missing non-optional field 'kind' of type 'FileChange'"},
        {[] { peerValueFromJson<FileStorageState>(R"("available")"); }, "JSON parse error at byte 0: expected a number"},
        {[] { peerValueFromJson<FileStorageState>("3"); }, "The number is no member of the enumeration."},
        {[] { peerValueFromJson<LibraryInformation>(""); }, "JSON parse error at byte 0: expected '{', got the end of the text."},
    };
    for (const Case& c : cases) {
        const std::string message = messageOf(c.read);
        // rfind with position 0 finds a match only at the very start, so this is a prefix test. It
        // lets the cases leave out the tail of long messages, such as the parser's description of
        // what it found.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message << "\n  expected: " << c.message;
    }
    // The counterpart to the refusal of 3 above: a number that belongs to a member is accepted.
    EXPECT_EQ(peerValueFromJson<FileStorageState>("2"), FileStorageState::available);
}

// The same instant is written with different zones and has to give the same tick count. For
// example, 14:00 at +02:00 is 12:00 in UTC.
TEST(PeerValuesTest, TimesReadEveryZoneForm)
{
    const FileTime noon = msTime(1'704'110'400'000); // 2024-01-01T12:00:00Z
    EXPECT_EQ(peerValueFromJson<FileTime>(R"("2024-01-01T12:00:00Z")"), noon);
    EXPECT_EQ(peerValueFromJson<FileTime>(R"("2024-01-01T12:00:00.250Z")"), noon + std::chrono::milliseconds(250));
    EXPECT_EQ(peerValueFromJson<FileTime>(R"("2024-01-01T14:00:00+02:00")"), noon);
    // A text without a zone is compared with what ZonedTime makes of it, not with noon, so the
    // test does not assume which zone applies. Subtracting ULID::unix_base moves the result to the
    // 1970 origin that msTime uses.
    EXPECT_EQ(peerValueFromJson<FileTime>(R"("2024-01-01T12:00:00")"),
              FileTime(FileTime::duration(ZonedTime::fromISOExtString("2024-01-01T12:00:00").stdTime() - ULID::unix_base)));
    // One microsecond is ten ticks, so this checks that the writer keeps digits below the
    // millisecond instead of rounding them away.
    EXPECT_EQ(peerValueToJson(noon + std::chrono::microseconds(1)), R"("2024-01-01T12:00:00.000001Z")");

    // BSON: UTC date-time, or ISO text.
    BsonDocument document;
    // A length of -1 tells libbson to measure the zero-terminated key or text itself. 13:00 at
    // +01:00 is again noon in UTC.
    bson_append_utf8(document.get(), "v", -1, "2024-01-01T13:00:00+01:00", -1);
    const BsonView view(document.data());
    bson_iter_t element = view.begin();
    ASSERT_TRUE(bson_iter_next(&element));
    EXPECT_EQ(PeerValue<FileTime>::readBson(&element), noon);
}

// Query values are produced and read here without percent-encoding, so brackets and commas appear
// as they are. Escaping is a separate step, done by appendQueryParameter in the next test.
TEST(PeerValuesTest, QueryValues)
{
    // The name on the wire keeps the underscore of the C++ member. The name "default" is refused
    // further down, so renaming the member would change what peers can exchange.
    EXPECT_EQ(PeerValue<FileAccessMode>::toQuery(FileAccessMode::default_), "default_");
    EXPECT_EQ(PeerValue<FileAccessMode>::toQuery(FileAccessMode::onlyExisting), "onlyExisting");
    EXPECT_EQ(PeerValue<ByteString>::toQuery({1, 255}), "[1,255]");
    EXPECT_EQ(PeerValue<std::vector<ByteString>>::toQuery({{1, 2}, {}}), "[[1,2],[]]");
    EXPECT_EQ(PeerValue<std::int32_t>::toQuery(-1), "-1");
    EXPECT_EQ(PeerValue<bool>::toQuery(true), "true");
    EXPECT_EQ(PeerValue<NodeID>::toQuery(peerID(1)), peerID(1).toString());
    EXPECT_EQ(PeerValue<InternetPath>::toQuery({"/a%20b"}), "/a%20b");
    RevisionID revision;
    revision.bytes[0] = 1;
    // A revision id has 64 bytes and is written in full, so the expected text is the leading 1,
    // then 63 zeros, then the closing bracket.
    std::string revisionText = "[1";
    for (int i = 1; i < 64; ++i)
        revisionText += ",0";
    EXPECT_EQ(PeerValue<RevisionID>::toQuery(revision), revisionText + "]");

    EXPECT_EQ(PeerValue<FileAccessMode>::fromQuery("onlyExisting"), FileAccessMode::onlyExisting);
    EXPECT_EQ(PeerValue<ByteString>::fromQuery("[1,255]"), (ByteString{1, 255}));
    EXPECT_EQ(PeerValue<std::vector<ByteString>>::fromQuery("[[1],[2,3]]"), (std::vector<ByteString>{{1}, {2, 3}}));
    EXPECT_EQ(PeerValue<RevisionID>::fromQuery(PeerValue<RevisionID>::toQuery(revision)), revision);
    // Written as a subtraction because 2147483648 does not fit an int: the minus sign is applied
    // after the literal, so -2147483648 would have a wider type.
    EXPECT_EQ(PeerValue<std::int32_t>::fromQuery("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(PeerValue<std::uint64_t>::fromQuery("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(PeerValue<NodeID>::fromQuery(peerID(2).toString()), peerID(2));

    struct Refusal {
        std::function<void()> read;
        std::string message;
    };
    // Query values have to be used up completely: "[1] x" is refused, although peerValueFromJson
    // above ignores text after the value. Numbers just outside the range, such as 2147483648 for
    // 32 bits, are refused instead of wrapping round, and a bool is written as a word, not as 1.
    // Most messages quote the rejected text, so a caller can tell which parameter was meant.
    const Refusal refusals[] = {
        {[] { PeerValue<NodeID>::fromQuery("01J"); }, "ULID must have a length of 26 characters."},
        {[] { PeerValue<FileAccessMode>::fromQuery("default"); }, "Enumeration: unknown member name \"default\"."},
        {[] { PeerValue<bool>::fromQuery("1"); }, "Query value \"1\": expected true or false."},
        {[] { PeerValue<std::int32_t>::fromQuery("2147483648"); }, "Query value \"2147483648\": expected a decimal integer within range."},
        {[] { PeerValue<std::int32_t>::fromQuery("1.0"); }, "Query value \"1.0\": expected a decimal integer"},
        {[] { PeerValue<std::int32_t>::fromQuery(""); }, "Query value \"\": expected a decimal integer"},
        {[] { PeerValue<std::uint64_t>::fromQuery("-1"); }, "Query value \"-1\": expected a decimal integer"},
        {[] { PeerValue<ByteString>::fromQuery("[1,256]"); }, "Query value \"[1,256]\": expected a JSON array of integers from 0 to 255"},
        {[] { PeerValue<ByteString>::fromQuery("[1] x"); }, "Query value \"[1] x\": expected a JSON array"},
        {[] { PeerValue<ByteString>::fromQuery("AQI="); }, "Query value \"AQI=\": expected a JSON array"},
        {[] { PeerValue<RevisionID>::fromQuery("[1,2]"); }, "Query value \"[1,2]\": expected a revision id of 64 bytes."},
        {[] { PeerValue<InternetPath>::fromQuery("a b"); }, "Invalid character in internet path."},
    };
    for (const Refusal& r : refusals) {
        const std::string message = messageOf(r.read);
        EXPECT_EQ(message.rfind(r.message, 0), 0u) << message << "\n  expected: " << r.message;
    }
}

// The first parameter gets no separator and each later one is preceded by an ampersand. Values are
// escaped as a whole, so [1,255] becomes %5B1%2C255%5D, and a path that is already encoded is
// escaped once more: %20 turns into %2520 and is a path escape again after the receiver decodes
// the query. The tilde and the underscore pass unchanged.
TEST(PeerValuesTest, QueryStringsAreEncoded)
{
    std::string query;
    appendQueryParameter(query, "library_instance", PeerValue<NodeID>::toQuery(peerID(1)));
    appendQueryParameter(query, "file_hash", PeerValue<ByteString>::toQuery({1, 255}));
    appendQueryParameter(query, "access_mode", PeerValue<FileAccessMode>::toQuery(FileAccessMode::default_));
    appendQueryParameter(query, "load_full_metadata", PeerValue<bool>::toQuery(false));
    appendQueryParameter(query, "path", PeerValue<InternetPath>::toQuery({"/a%20b/c~d"}));
    EXPECT_EQ(query, "library_instance=" + peerID(1).toString()
                         + "&file_hash=%5B1%2C255%5D&access_mode=default_&load_full_metadata=false&path=%2Fa%2520b%2Fc~d");
    // The length 7 includes the final zero byte, which a plain literal would drop. A space becomes
    // %20, not a plus sign, and a real plus becomes %2B, so the two can't be confused when
    // decoded.
    EXPECT_EQ(encodeQueryComponent(std::string("a b+\xC3\xBC\0", 7)), "a%20b%2B%C3%BC%00");
}

// These reads start from an already parsed JSON tree instead of text, as when several arguments
// share one request body. Their errors therefore give no byte offset, as in "expected 64 bytes,
// got 2".
TEST(PeerValuesTest, BodyMembersReadFromAParsedBody)
{
    const nlohmann::json body = nlohmann::json::parse(R"({"source_instance":")" + peerID(2).toString()
                                                      + R"(","library_name":"L","revision":[1,2]})");
    EXPECT_EQ(peerValueFromJsonValue<NodeID>(body.at("source_instance")), peerID(2));
    EXPECT_EQ(peerValueFromJsonValue<std::string>(body.at("library_name")), "L");
    EXPECT_THROW(peerValueFromJsonValue<NodeID>(body.at("library_name")), std::runtime_error);
    // Revision ids in arguments have all 64 bytes.
    EXPECT_EQ(messageOf([&] { peerValueFromJsonValue<RevisionID>(body.at("revision")); }),
              "JSON value: expected 64 bytes, got 2.");
    RevisionID revision;
    revision.bytes.fill(3);
    EXPECT_EQ(peerValueFromJsonValue<RevisionID>(nlohmann::json::parse(peerValueToJson(revision))), revision);
}

TEST(PeerValuesTest, BodyMembersNestingTooDeeplyAreRefusedInsideATask)
{
    // Parsing builds the tree without recursion; writing it back would recurse.
    const nlohmann::json deep = nlohmann::json::parse(test::nestedJsonArrays());
    // The limit is checked before the value's type. A NodeID is read from a string, so an array
    // would be wrong anyway, but the depth is still what gets reported.
    const std::string tooDeep = "The JSON value nests arrays and objects more than 64 levels deep.";
    test::runInLoop([&] {
        EXPECT_EQ(messageOf([&] { peerValueFromJsonValue<RevisionID>(deep); }), tooDeep);
        EXPECT_EQ(messageOf([&] { peerValueFromJsonValue<std::vector<RevisionID>>(deep); }), tooDeep);
        EXPECT_EQ(messageOf([&] { peerValueFromJsonValue<NodeID>(deep); }), tooDeep);
    });
}

// BSON arguments are checked for type and length before use, and each case compares the complete
// message, not only its start.
TEST(PeerValuesTest, BsonArgumentsAreStrict)
{
    // Runs one case: append writes a single element "v", and readValue is expected to throw on it.
    // The message is taken while the document still exists, because the element points into its
    // bytes.
    const auto read = [](auto append, auto readValue) {
        BsonDocument document;
        append(document.get());
        const BsonView view(document.data());
        bson_iter_t element = view.begin();
        EXPECT_TRUE(bson_iter_next(&element));
        return messageOf([&] { readValue(&element); });
    };
    // One buffer of 65 bytes serves both lengths around the required 64: first all 65, then only
    // 63. A reader that merely copied 64 bytes would pass the first case and read past the data in
    // the second.
    std::vector<std::uint8_t> bytes(65, 1);
    EXPECT_EQ(read([&](bson_t* d) { bson_append_binary(d, "v", -1, BSON_SUBTYPE_BINARY, bytes.data(), 65); },
                   [](const bson_iter_t* e) { PeerValue<RevisionID>::readBson(e); }),
              "RevisionID: expected 64 bytes.");
    EXPECT_EQ(read([&](bson_t* d) { bson_append_binary(d, "v", -1, BSON_SUBTYPE_BINARY, bytes.data(), 63); },
                   [](const bson_iter_t* e) { PeerValue<RevisionID>::readBson(e); }),
              "RevisionID: expected 64 bytes.");
    EXPECT_EQ(read([](bson_t* d) { bson_append_int32(d, "v", -1, 1); },
                   [](const bson_iter_t* e) { PeerValue<std::string>::readBson(e); }),
              "BSON value: expected a string.");
    EXPECT_EQ(read([](bson_t* d) { bson_append_utf8(d, "v", -1, "default", -1); },
                   [](const bson_iter_t* e) { PeerValue<FileAccessMode>::readBson(e); }),
              "Enumeration: unknown member name \"default\".");
    EXPECT_EQ(read([](bson_t* d) { bson_append_utf8(d, "v", -1, "a b", -1); },
                   [](const bson_iter_t* e) { PeerValue<InternetPath>::readBson(e); }),
              "Invalid character in internet path.");
    EXPECT_EQ(read([](bson_t* d) {
                  // The child document writes into its parent's buffer. It has to be ended before
                  // anything else is appended to the parent or the parent is read, since that step
                  // completes the nested document's length.
                  bson_t child;
                  bson_append_document_begin(d, "v", -1, &child);
                  bson_append_utf8(&child, "path", -1, "a", -1);
                  bson_append_document_end(d, &child);
              },
                   [](const bson_iter_t* e) { PeerValue<FileChange>::readBson(e); }),
              "Missing non-optional field 'kind' of type 'FileChange' (no such key in the record).");
    EXPECT_EQ(read([](bson_t* d) { bson_append_int32(d, "v", -1, 1); },
                   [](const bson_iter_t* e) { PeerValue<std::vector<ByteString>>::readBson(e); }),
              "BSON value: expected an array.");
}

} // namespace
} // namespace quillo
