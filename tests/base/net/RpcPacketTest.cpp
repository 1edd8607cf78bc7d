/*
 * Checks the RPC packet format in memory, without a connection. Packets from the encoders are
 * parsed again and compared field by field, while packets assembled from a kind byte and a BSON
 * document cover what other writers may send. Harmless differences must be accepted; anything
 * malformed must throw RpcProtocolError, which the connection tests then see as a closed
 * connection.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RpcBytes.h"
#include "base/bson/BsonDocument.h"
#include "base/net/RpcPacket.h"
#include "support/MessageOf.h"
#include "support/NestedBson.h"

namespace quillo {
namespace {

using test::packetOf;

TEST(RpcPacket, PacketsReadBackAsWritten)
{
    BsonDocument args;
    BSON_APPEND_UTF8(args.get(), "library_instance", "I1");
    BSON_APPEND_INT32(args.get(), "desired_thumbnail_resolution", 2);
    // std::get throws if the parser returned another kind of packet, so each of these lines also
    // checks the kind.
    auto call = std::get<RpcCall>(parseRpcPacket(encodeRpcCall(7, "libraries.getName", args.data())));
    EXPECT_EQ(call.id, 7);
    EXPECT_EQ(call.method, "libraries.getName");
    // The arguments are compared as bytes: they must come through unchanged, with the order and
    // types of their fields.
    EXPECT_EQ(std::vector<std::uint8_t>(call.args.data().begin(), call.args.data().end()), args.bytes());

    // The value only borrows the literal, which is why it is not destroyed; the cast is needed
    // because the field is not const and nothing here writes through it.
    bson_value_t text{};
    text.value_type = BSON_TYPE_UTF8;
    text.value.v_utf8.str = const_cast<char*>("Holiday");
    text.value.v_utf8.len = 7;
    auto answer = std::get<RpcReturn>(parseRpcPacket(encodeRpcReturn(7, RpcValue(text))));
    EXPECT_EQ(answer.id, 7);
    ASSERT_TRUE(answer.result);
    bson_iter_t value = answer.result->iter();
    EXPECT_STREQ(bson_iter_utf8(&value, nullptr), "Holiday");

    auto record = RpcValue::written([&](bson_t* parent, const char* key) { bson_append_document(parent, key, -1, args.get()); });
    auto recordAnswer = std::get<RpcReturn>(parseRpcPacket(encodeRpcReturn(8, record)));
    ASSERT_TRUE(recordAnswer.result);
    EXPECT_EQ(recordAnswer.result->type(), BSON_TYPE_DOCUMENT);
    // An embedded document must read back as a complete document of its own, with its length and
    // terminator, equal to the one put in.
    auto embedded = recordAnswer.result->document().data();
    EXPECT_EQ(std::vector<std::uint8_t>(embedded.begin(), embedded.end()), args.bytes());

    // A result that is absent is still an answer with an id, so the caller learns that its call
    // has ended.
    auto nothing = std::get<RpcReturn>(parseRpcPacket(encodeRpcReturn(9, std::nullopt)));
    EXPECT_EQ(nothing.id, 9);
    EXPECT_FALSE(nothing.result);

    auto failure = std::get<RpcFailure>(parseRpcPacket(encodeRpcFailure(10, 403, "Not allowed to access this resource.")));
    EXPECT_EQ(failure.id, 10);
    EXPECT_EQ(failure.status, 403);
    EXPECT_EQ(failure.message, "Not allowed to access this resource.");
}

TEST(RpcPacket, AnErrorMessageIsSentAsValidUtf8)
{
    // The five bytes are a, 0xff, b, NUL and c. The invalid byte becomes the three-byte
    // replacement character and the NUL is dropped, leaving "bc" after it. The literal is split
    // because the b would otherwise be read as part of the hex escape.
    auto failure = std::get<RpcFailure>(parseRpcPacket(encodeRpcFailure(1, 500, std::string("a\xff" "b\0c", 5))));
    EXPECT_EQ(failure.message, "a\xef\xbf\xbd" "bc");
    // A status that is not one is sent as 500, which the other side reads.
    EXPECT_EQ(std::get<RpcFailure>(parseRpcPacket(encodeRpcFailure(1, 42, "odd"))).status, 500);
}

// A record's texts may join values with NUL characters (the keywords of a
// file); the packet's own texts never hold one.
TEST(RpcPacket, ValuesMayHoldNulCharactersThePacketsOwnTextsNot)
{
    // The length is given because a plain literal would end at the first NUL: 11 characters, a
    // NUL, 6 characters, two NULs and 3 characters make 23.
    const std::string keywords("Travel|Rome\0Family\0\0sky", 23);
    bson_value_t text{};
    text.value_type = BSON_TYPE_UTF8;
    text.value.v_utf8.str = const_cast<char*>(keywords.data());
    text.value.v_utf8.len = static_cast<std::uint32_t>(keywords.size());
    auto answer = std::get<RpcReturn>(parseRpcPacket(encodeRpcReturn(7, RpcValue(text))));
    ASSERT_TRUE(answer.result);
    bson_iter_t value = answer.result->iter();
    // The length must come from the BSON value; measuring the returned pointer as a C string would
    // stop after "Travel|Rome".
    std::uint32_t length = 0;
    const char* read = bson_iter_utf8(&value, &length);
    EXPECT_EQ(std::string(read, length), keywords);

    // The method is written with its length of 5, so the NUL becomes part of the text; the
    // BSON_APPEND_UTF8 macro would have stopped at it.
    const std::string nulInMethod = packetOf(0x01, [](bson_t* d) {
        BSON_APPEND_INT64(d, "id", 1);
        bson_append_utf8(d, "method", -1, "get\0x", 5);
    });
    EXPECT_EQ(test::messageOf([&] { parseRpcPacket(nulInMethod); }), "The RPC packet's \"method\" holds a NUL character");
}

TEST(RpcPacket, LenientWhereWritersDiffer)
{
    // A small id as int32, a call without "args", and keys we do not know.
    auto call = std::get<RpcCall>(parseRpcPacket(packetOf(0x01, [](bson_t* d) {
        BSON_APPEND_INT32(d, "id", 3);
        BSON_APPEND_UTF8(d, "method", "get");
        BSON_APPEND_BOOL(d, "future", true);
    })));
    EXPECT_EQ(call.id, 3);
    // Missing arguments read as an empty document, whose five bytes are the length field and the
    // terminator, so methods need no special case.
    EXPECT_EQ(call.args.data().size(), 5u);
    // An answer to an id this side never used is still an answer (dropped later).
    auto answer = std::get<RpcReturn>(parseRpcPacket(packetOf(0x02, [](bson_t* d) { BSON_APPEND_INT64(d, "id", -4); })));
    EXPECT_EQ(answer.id, -4);
}

TEST(RpcPacket, MalformedMessagesAreProtocolErrors)
{
    // The valid packet that several cases below alter in one place.
    const std::string good = packetOf(0x01, [](bson_t* d) {
        BSON_APPEND_INT64(d, "id", 1);
        BSON_APPEND_UTF8(d, "method", "get");
    });
    std::string longerLength = good;
    // Byte 0 is the kind and byte 1 the lowest byte of the document's little-endian length. Here
    // 33 becomes 34, one more than the bytes that follow.
    longerLength[1] = static_cast<char>(longerLength[1] + 1);
    std::string noTerminator = good;
    noTerminator.back() = 'x';
    // 0xc3 starts a two-byte character whose second byte is missing.
    std::string badUtf8 = packetOf(0x01, [](bson_t* d) {
        BSON_APPEND_INT64(d, "id", 1);
        bson_append_utf8(d, "method", -1, "g\xc3", 2);
    });
    // The bad byte sits in an array inside the arguments, so a check of the packet's top-level
    // texts would not find it.
    std::string badUtf8InArgs = packetOf(0x01, [](bson_t* d) {
        BSON_APPEND_INT64(d, "id", 1);
        BSON_APPEND_UTF8(d, "method", "get");
        bson_t args, list;
        BSON_APPEND_DOCUMENT_BEGIN(d, "args", &args);
        // The nested values are written into the parent's buffer, so they must be ended from the
        // inside out before the parent is used again.
        BSON_APPEND_ARRAY_BEGIN(&args, "paths", &list);
        bson_append_utf8(&list, "0", -1, "a\xff", 2);
        bson_append_array_end(&args, &list);
        bson_append_document_end(d, &args);
    });
    std::string nulInText = packetOf(0x03, [](bson_t* d) {
        BSON_APPEND_INT64(d, "id", 1);
        BSON_APPEND_INT32(d, "status", 404);
        bson_append_utf8(d, "message", -1, "a\0b", 3);
    });
    // {"id": 2, "method": "get", "args": a 5-byte document ending in 0x80}
    const std::string unterminatedArgs("\x01(\0\0\0\x10id\0\x02\0\0\0\x02method\0\x04\0\0\0get\0\x03"
                                       "args\0\x05\0\0\0\x80\0",
                                       41);
    // 200 levels of nesting are beyond what the parser accepts, even though each document is
    // closed properly.
    std::vector<std::uint8_t> deep = test::nestedBsonDocuments(200);
    struct Case {
        const char* name;
        std::string message;
    };
    // Each entry must be refused for the reason in its name. Kind 0 is built with a count because
    // the literal "\0" converted to a string would be empty.
    const std::vector<Case> cases = {
        {"empty message", ""},
        {"kind byte only", "\x01"},
        {"kind 0", std::string(1, '\0') + good.substr(1)},
        {"kind 4", "\x04" + good.substr(1)},
        {"kind 0xff", "\xff" + good.substr(1)},
        {"truncated document", good.substr(0, good.size() - 3)},
        {"trailing bytes", good + std::string(1, '\0')},
        {"two documents", good + good.substr(1)},
        {"length field too large", longerLength},
        {"no terminator", noTerminator},
        {"embedded document not terminated", unterminatedArgs},
        {"invalid UTF-8", badUtf8},
        {"invalid UTF-8 in the arguments", badUtf8InArgs},
        {"NUL in a text", nulInText},
        {"nesting too deep", "\x01" + std::string(deep.begin(), deep.end())},
        {"call without id", packetOf(0x01, [](bson_t* d) { BSON_APPEND_UTF8(d, "method", "get"); })},
        {"call with id 0", packetOf(0x01, [](bson_t* d) {
             // An id of 0 is refused in a call, whereas the lenient test accepts a negative one in
             // an answer.
             BSON_APPEND_INT64(d, "id", 0);
             BSON_APPEND_UTF8(d, "method", "get");
         })},
        {"call with a text id", packetOf(0x01, [](bson_t* d) {
             BSON_APPEND_UTF8(d, "id", "1");
             BSON_APPEND_UTF8(d, "method", "get");
         })},
        {"call with a double id", packetOf(0x01, [](bson_t* d) {
             // A double is refused even when it holds a whole number; int32 and int64 are the
             // types accepted for an id.
             BSON_APPEND_DOUBLE(d, "id", 1.0);
             BSON_APPEND_UTF8(d, "method", "get");
         })},
        {"call without method", packetOf(0x01, [](bson_t* d) { BSON_APPEND_INT64(d, "id", 1); })},
        {"method not a string", packetOf(0x01, [](bson_t* d) {
             BSON_APPEND_INT64(d, "id", 1);
             BSON_APPEND_INT32(d, "method", 1);
         })},
        {"method too long", packetOf(0x01, [](bson_t* d) {
             BSON_APPEND_INT64(d, "id", 1);
             // One character above the limit, so the case follows the constant if that changes.
             BSON_APPEND_UTF8(d, "method", std::string(maxRpcMethodLength + 1, 'm').c_str());
         })},
        {"args not a document", packetOf(0x01, [](bson_t* d) {
             BSON_APPEND_INT64(d, "id", 1);
             BSON_APPEND_UTF8(d, "method", "get");
             BSON_APPEND_INT32(d, "args", 1);
         })},
        {"id twice", packetOf(0x01, [](bson_t* d) {
             // A repeated key is an error; neither the first nor the last value wins.
             BSON_APPEND_INT64(d, "id", 1);
             BSON_APPEND_INT64(d, "id", 2);
             BSON_APPEND_UTF8(d, "method", "get");
         })},
        {"result twice", packetOf(0x02, [](bson_t* d) {
             BSON_APPEND_INT64(d, "id", 1);
             BSON_APPEND_INT32(d, "result", 1);
             BSON_APPEND_INT32(d, "result", 2);
         })},
        {"result without id", packetOf(0x02, [](bson_t* d) { BSON_APPEND_INT32(d, "result", 1); })},
        {"error without status", packetOf(0x03, [](bson_t* d) {
             BSON_APPEND_INT64(d, "id", 1);
             BSON_APPEND_UTF8(d, "message", "no");
         })},
        {"error with status 42", packetOf(0x03, [](bson_t* d) {
             BSON_APPEND_INT64(d, "id", 1);
             // The encoder replaces such a status with 500 before sending, but the parser refuses
             // it when a peer sends it.
             BSON_APPEND_INT32(d, "status", 42);
             BSON_APPEND_UTF8(d, "message", "no");
         })},
        {"error without message", packetOf(0x03, [](bson_t* d) {
             BSON_APPEND_INT64(d, "id", 1);
             BSON_APPEND_INT32(d, "status", 404);
         })},
    };
    // Shows that the unaltered packet parses, so the cases derived from it fail because of their
    // alteration.
    EXPECT_NO_THROW(parseRpcPacket(good));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(parseRpcPacket(c.message), RpcProtocolError);
    }
}

TEST(RpcPacket, CallArgumentsMustBeOneDocument)
{
    // The length field claims 6 bytes where there are 5, so encoding must fail on the sending side
    // before a packet exists.
    const std::uint8_t notADocument[] = {6, 0, 0, 0, 0};
    EXPECT_EQ(test::messageOf([&] { encodeRpcCall(1, "get", notADocument); }),
              "The RPC call's arguments are not a BSON document");
}

} // namespace
} // namespace quillo
