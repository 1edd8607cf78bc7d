/*
 * Checks how API bodies are written and read as BSON and JSON, and how the form of a reply is
 * chosen. Sample values go through the serializers and back, and the BSON is also compared byte
 * for byte with documents produced separately. Damaged bodies must fail with a particular message.
 * The last two tests cover the two ends of a reply: the server picks a form from the Accept
 * header, and the receiver picks a reader from the content type.
 */
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bson/BsonDocument.h"
#include "librarybase/peer/PeerBodies.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/revision/RevisionWire.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::messageOf;

// The library node lists the group node by its ID, and the caption holds markup and a non-ASCII
// letter, which a text format could damage.
LibraryRevision bodyRevision()
{
    LibraryRevision revision = test::makeRevision(
        {test::makeNode("group", test::rid(1), {{Text("caption"), SerializedValue("a </b> ü")}}),
         test::makeNode("library", test::rid(0), {{Text("groups"), SerializedValue(std::vector<NodeID>{test::rid(1)})}}, 3)},
        {{Text("Host"), Text("h")}});
    revision.info.hash.bytes.fill(9);
    return revision;
}

RevisionDiff bodyDiff()
{
    RevisionDiff diff;
    diff.info = bodyRevision().info;
    diff.baseRevision.bytes.fill(4);
    // The two shapes of a changed node: one with just an ID and one that carries its node.
    diff.nodes = {ChangedNode(test::rid(3)), ChangedNode(test::makeNode("group", test::rid(4), {{Text("caption"), SerializedValue(1.5)}}))};
    return diff;
}

FileInformation bodyFileInformation()
{
    FileInformation info;
    info.accessible = true;
    info.fileSize = 42;
    info.timeModified = FileTime(FileTime::duration(17'000'000'000'000'000));
    info.weakChecksum = {7, 7};
    info.xmpMetadata = "<x/>";
    info.cachedMetadata.fileSize = 42;
    // The explicit length keeps the leading NUL, at which a plain literal would end. The empty
    // second thumbnail must come back as an entry, not vanish.
    info.thumbnails = {std::string("\x00\x01", 2), ""};
    return info;
}

// Needs a type with operator==, since the check is that the value read equals the value written.
template <class T>
void expectBodiesRoundTrip(const T& value)
{
    // The serializer must append, not overwrite: the six characters stay and the type byte 0x03
    // follows at index 6, which is where reading starts.
    std::string bson = "prefix";
    bsonSerialize(bson, value);
    ASSERT_EQ(bson.substr(0, 7), std::string("prefix\x03", 7));
    EXPECT_EQ(bsonDeserialize<T>(std::string_view(bson).substr(6)), value);
    std::string json;
    jsonSerialize(json, value);
    EXPECT_EQ(json.front(), '{');
    // The JSON reader stops at the end of the object, so text after it is ignored; the BSON reader
    // refuses extra bytes, as the malformed cases show.
    EXPECT_EQ(jsonDeserialize<T>(json + " trailing"), value);
}

TEST(PeerBodiesTest, BodiesRoundTrip)
{
    expectBodiesRoundTrip(bodyRevision());
    expectBodiesRoundTrip(LibraryRevision{});
    expectBodiesRoundTrip(bodyDiff());
    expectBodiesRoundTrip(bodyFileInformation());
    expectBodiesRoundTrip(FileInformation{});

    // The BSON body is the type byte and the revision's document as the wire writes it.
    std::string body;
    bsonSerialize(body, bodyRevision());
    const std::vector<std::uint8_t> document = revisionToBson(bodyRevision());
    EXPECT_EQ(body, std::string(1, '\x03') + std::string(document.begin(), document.end()));
}

// The file-information body is written in place; it holds the same bytes as
// the record's document written on its own, whatever the thumbnails' sizes.
TEST(PeerBodiesTest, FileInformationBodyIsTheRecordsDocument)
{
    // No thumbnails, one, two of very different sizes, and finally an empty one beside a single
    // NUL byte.
    const std::vector<std::vector<std::string>> thumbnailCases = {
        {},
        {std::string(6'000, 'a')},
        {std::string(6'000, 'a'), std::string(300'000, 'b')},
        {"", std::string(1, '\0')},
    };
    for (const std::vector<std::string>& thumbnails : thumbnailCases) {
        FileInformation info = bodyFileInformation();
        info.thumbnails = thumbnails;
        BsonDocument document;
        PeerValue<FileInformation>::writeBsonFields(document.get(), info);
        const auto bytes = document.data();
        // Puts the document at offset 1,001 of the string. Its length field must count from the
        // document's own start, so a length taken from the whole string would differ here.
        const std::string prefix(1'000, 'p');
        std::string body = prefix;
        bsonSerialize(body, info);
        EXPECT_EQ(body, prefix + '\x03' + std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
            << thumbnails.size() << " thumbnails";
        EXPECT_EQ(bsonDeserialize<FileInformation>(std::string_view(body).substr(prefix.size())), info);
    }
}

// Keyword and other list texts of the extended metadata join their values
// with NUL characters; a file with two keywords must still reach the caller.
TEST(PeerBodiesTest, TextsJoinedWithNulCharactersRoundTrip)
{
    FileInformation info = bodyFileInformation();
    // The length is given because the text contains NULs: 11 + 1 + 6 + 2 + 3 = 23 characters. The
    // two NULs in a row enclose an empty entry.
    info.cachedExtendedMetadata.keywords = std::string("Travel|Rome\0Family\0\0sky", 23);
    // The literal is split because "\050" would be read as one octal escape, the character "(".
    // The length is 4 + 1 + 4 = 9.
    info.cachedExtendedMetadata.lensModel = std::string("24mm\0" "50mm", 9);
    expectBodiesRoundTrip(info);
}

TEST(PeerBodiesTest, MalformedBsonBodiesAreRefused)
{
    std::string good;
    bsonSerialize(good, bodyFileInformation());
    struct Case {
        std::string body;
        std::string message;
    };
    // Each message is the beginning of the expected one. The sizes leave out the type byte: a lone
    // 0x03 has 0 bytes of document, and three more bytes still fall short. Cutting or adding a
    // byte makes the declared length wrong. The last body is a valid empty document of 5 bytes,
    // which fails just for its missing fields.
    const Case cases[] = {
        {"", "Malformed BSON data"},
        {"\x03", "BSON document too short: 0 bytes."},
        {std::string("\x03\x05\x00\x00", 4), "BSON document too short: 3 bytes."},
        {good.substr(1), "BSON body: expected a document (type 0x03), got type 0x"},
        {std::string(1, '\x04') + good.substr(1), "BSON body: expected a document (type 0x03), got type 0x04."},
        {good.substr(0, good.size() - 1), "BSON document declares"},
        {good + '\0', "BSON document declares"},
        {std::string("\x03\x05\x00\x00\x00\x01", 6), "BSON document does not end with a 0 byte."},
        {std::string("\x03\x05\x00\x00\x00\x00", 6), "Missing non-optional field 'fileSize' of type 'FileInformation'"},
    };
    for (const Case& c : cases) {
        // The same bytes go to three readers, although the longer ones describe a FileInformation.
        // Getting the same message from each shows that the frame is checked before the fields.
        for (const auto& read : {std::function<void()>([&] { bsonDeserialize<FileInformation>(c.body); }),
                                 std::function<void()>([&] { bsonDeserialize<LibraryRevision>(c.body); }),
                                 std::function<void()>([&] { bsonDeserialize<RevisionDiff>(c.body); })}) {
            const std::string message = messageOf(read);
            // Each type misses a different field first, so only the common beginning of the
            // message is compared.
            if (c.message.starts_with("Missing"))
                EXPECT_EQ(message.rfind("Missing non-optional field", 0), 0u) << message;
            else
                EXPECT_EQ(message.rfind(c.message, 0), 0u) << message << "\n  expected: " << c.message;
        }
    }
    // No text at all, and valid JSON that is an array where an object is needed.
    EXPECT_THROW(jsonDeserialize<FileInformation>(""), std::runtime_error);
    EXPECT_THROW(jsonDeserialize<LibraryRevision>("[]"), std::runtime_error);
}

TEST(PeerBodiesTest, AcceptChoosesTheForm)
{
    struct Case {
        const char* accept;
        // An empty optional means that none of the offered forms is acceptable. The number is a
        // position in the offered list, so for jsonOnly 0 stands for JSON.
        std::optional<std::size_t> bsonThenJsonChoice; // 0 BSON, 1 JSON
        std::optional<std::size_t> jsonOnlyChoice;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"   ", 0, 0},
        {"*/*", 0, 0},
        {"application/*", 0, 0},
        {"application/json", 1, 0},
        {"application/json; charset=UTF-8", 1, 0},
        {"application/json, application/bson", 0, 0},
        {"application/bson;q=0.1, application/json;q=1", 0, 0},
        {"application/json;q=0.9, application/bson;q=0.1", 0, 0},
        {"application/json, */*", 1, 0},
        {"*/*, application/json", 1, 0},
        {"APPLICATION/BSON", 0, std::nullopt},
        {"text/html", std::nullopt, std::nullopt},
        {"application/bson", 0, std::nullopt},
        {"text/*, application/xml", std::nullopt, std::nullopt},
        {"application, json", std::nullopt, std::nullopt},
        {"application/json/x", std::nullopt, std::nullopt},
        {" application / json ", 1, 0},
        {"text/html, application/*;q=0.1", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseReplyForm(c.accept, bsonThenJson), c.bsonThenJsonChoice) << c.accept;
        EXPECT_EQ(chooseReplyForm(c.accept, jsonOnly), c.jsonOnlyChoice) << c.accept;
    }
}

TEST(PeerBodiesTest, ReplyContentTypeChoosesTheReader)
{
    struct Case {
        const char* contentType;
        std::optional<std::size_t> bsonThenJsonChoice;
        std::optional<std::size_t> jsonOnlyChoice;
    };
    // Parameters such as charset are ignored and wildcards match as in Accept, but an empty type
    // matches nothing here, whereas an empty Accept header takes the first form.
    const Case cases[] = {
        {"application/json; charset=UTF-8", 1, 0},
        {"application/json", 1, 0},
        {"APPLICATION/JSON; charset=latin1", 1, 0},
        {"application/bson", 0, std::nullopt},
        {"application/*", 0, 0},
        {"*/json", 1, 0},
        {"text/plain", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"nonsense", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Spans give both lists of forms one type, so that the two pairs fit in one initializer
        // list.
        for (const auto& [forms, expected] :
             {std::pair{std::span<const std::string_view>(bsonThenJson), c.bsonThenJsonChoice},
              std::pair{std::span<const std::string_view>(jsonOnly), c.jsonOnlyChoice}}) {
            if (expected) {
                EXPECT_EQ(replyFormOf(c.contentType, forms), *expected) << c.contentType;
            } else {
                // An empty content type is reported as application/octet-stream; other unknown
                // ones appear in the message as received.
                const std::string shown = *c.contentType ? c.contentType : "application/octet-stream";
                EXPECT_EQ(messageOf([&, &forms = forms] { replyFormOf(c.contentType, forms); }),
                          "Unrecognized content type: " + shown);
            }
        }
    }
}

} // namespace
} // namespace quillo
