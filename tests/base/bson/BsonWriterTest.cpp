/*
 * Compares BsonWriter's output byte for byte with libbson's, then checks how the writer treats a
 * string that already has content. Each begin call returns a handle that must go back to end,
 * innermost first. The output string is read after the writer is gone, because until then it is
 * just a working buffer.
 */
#include "base/bson/BsonWriter.h"

#include <functional>
#include <limits>
#include <string>

#include <bson/bson.h>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Takes the length from the document, since BSON is full of zero bytes that would cut a C string
// short.
std::string textOf(const bson_t* document)
{
    return {reinterpret_cast<const char*>(bson_get_data(document)), document->len};
}

// One document written both ways.
struct Case {
    // Both functions add elements to an outer document that the test has opened and will close.
    const char* name;
    std::function<void(BsonWriter&)> ours;
    // _bson_t, not bson_t: a template argument drops the typedef's alignment, with a warning.
    std::function<void(_bson_t*)> libbson;
};

TEST(BsonWriterTest, WritesWhatLibbsonWrites)
{
    // Without the length, the constructor would stop at the NUL and hold just "a".
    const std::string withNul("a\0b", 3);
    const Case cases[] = {
        {"empty", [](BsonWriter&) {}, [](bson_t*) {}},
        {"text", [](BsonWriter& w) { w.text("t", "photo é"); }, [](bson_t* d) { bson_append_utf8(d, "t", -1, "photo é", -1); }},
        {"empty text", [](BsonWriter& w) { w.text("t", ""); }, [](bson_t* d) { bson_append_utf8(d, "t", -1, "", 0); }},
        {"text holding a NUL", [&](BsonWriter& w) { w.text("t", withNul); },
         [&](bson_t* d) { bson_append_utf8(d, "t", -1, withNul.data(), 3); }},
        {"int32", [](BsonWriter& w) { w.int32("v", -2); }, [](bson_t* d) { bson_append_int32(d, "v", -1, -2); }},
        {"int64", [](BsonWriter& w) { w.int64("v", std::numeric_limits<std::int64_t>::min()); },
         [](bson_t* d) { bson_append_int64(d, "v", -1, std::numeric_limits<std::int64_t>::min()); }},
        {"double", [](BsonWriter& w) { w.real("v", -0.1); }, [](bson_t* d) { bson_append_double(d, "v", -1, -0.1); }},
        {"booleans", [](BsonWriter& w) { w.boolean("y", true); w.boolean("n", false); },
         [](bson_t* d) { bson_append_bool(d, "y", -1, true); bson_append_bool(d, "n", -1, false); }},
        {"null", [](BsonWriter& w) { w.null("z"); }, [](bson_t* d) { bson_append_null(d, "z", -1); }},
        {"nested",
         [](BsonWriter& w) {
             // The writer does not number array elements: the caller passes "0", "1", "2" as keys,
             // as with libbson.
             const auto array = w.beginArray("list");
             w.int64("0", 1);
             const auto inner = w.beginDocument("1");
             w.text("name", "x");
             w.end(inner);
             // An empty array still takes up a length and a closing 0, so it needs its begin and
             // end.
             const auto empty = w.beginArray("2");
             w.end(empty);
             w.end(array);
             w.int32("after", 7);
         },
         [](bson_t* d) {
             bson_t array, inner, empty;
             bson_append_array_begin(d, "list", -1, &array);
             bson_append_int64(&array, "0", -1, 1);
             bson_append_document_begin(&array, "1", -1, &inner);
             bson_append_utf8(&inner, "name", -1, "x", -1);
             bson_append_document_end(&array, &inner);
             bson_append_array_begin(&array, "2", -1, &empty);
             bson_append_array_end(&array, &empty);
             bson_append_array_end(d, &array);
             bson_append_int32(d, "after", -1, 7);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string ours;
        {
            BsonWriter writer(ours);
            const auto document = writer.beginDocument();
            c.ours(writer);
            writer.end(document);
        }
        // Starts out inside the struct but may move to the heap as it grows, hence the destroy at
        // the end of the round.
        bson_t expected = BSON_INITIALIZER;
        c.libbson(&expected);
        EXPECT_EQ(ours, textOf(&expected));
        bson_destroy(&expected);
    }
}

// The string is a buffer while the writer lives: afterwards it holds what
// was there before and what was written, however often it grew.
TEST(BsonWriterTest, LeavesExactlyTheWrittenBytesAfterWhatWasThere)
{
    // The result is 8,894 bytes: "head", 6 fixed bytes for each of 1000 elements and 2,890 digits
    // of keys. The first two reservations are too small for that, so the string has to grow; the
    // last has room for all of it.
    for (const std::size_t reserved : {std::size_t{0}, std::size_t{64}, std::size_t{1} << 20}) {
        SCOPED_TRACE(reserved);
        std::string out = "head";
        out.reserve(reserved);
        std::string expected = "head";
        {
            BsonWriter writer(out);
            for (int i = 0; i < 1000; ++i) {
                const std::string key = std::to_string(i);
                writer.int32(key, i);
                // One int32 element: type 0x10, the key, its NUL and the number's four bytes as
                // they lie in memory, which matches BSON on a little-endian machine. For 7 that is
                // 10 37 00 07 00 00 00. No document is opened here, so no length or closing 0 is
                // expected.
                expected += '\x10' + key + '\0' + std::string(reinterpret_cast<const char*>(&i), 4);
            }
        }
        EXPECT_EQ(out, expected);
    }
}

} // namespace
} // namespace quillo
