/*
 * Holds the quick reader of serialised nodes to the checked one: where the quick reader gives a
 * result, the checked one must give the same, and giving up is a permitted answer. One test makes
 * random nodes, spoils their BSON bytes in one way per round and compares the two readings; the
 * other runs hand-built layouts, each with the outcome expected of both readers. Results are
 * compared as bytes after being written out again, so both tests also lean on the writer behind
 * elementsOf.
 */
#include "librarybase/serialize/SerializedNodeQuickRead.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bson/BsonDocument.h"
#include "librarybase/serialize/SerializedNodeWire.h"

namespace quillo {
namespace {

using Bytes = std::vector<std::uint8_t>;
// _bson_t, not bson_t: a template argument drops the typedef's alignment, with a warning.
using Write = std::function<void(_bson_t*)>;

constexpr std::size_t batchNesting = maxBsonNesting - 1;

Bytes documentOf(const Write& write)
{
    BsonDocument document;
    write(document.get());
    return document.bytes();
}

// Nodes as elements "0", "1", ... of one document, as a batch of the
// revision's node array holds them.
Bytes elementsOf(const std::vector<SerializedNode>& nodes)
{
    return documentOf([&](bson_t* document) {
        BsonArrayKeys keys;
        for (const SerializedNode& node : nodes)
            appendSerializedNode(document, keys.next().data(), node);
    });
}

// What each way reads, written again (so that NaN compares too); nothing
// where it refuses or gives up.
std::optional<Bytes> checkedRead(const Bytes& document)
{
    try {
        return elementsOf(readSerializedNodeElements(document, batchNesting));
    } catch (const std::exception&) {
        // Any standard exception counts as a refusal. The rewriting by elementsOf sits in the same
        // try, so a failure there would look like a refusal too.
        return std::nullopt;
    }
}

std::optional<Bytes> quickRead(const Bytes& document)
{
    std::vector<SerializedNode> nodes;
    // On false, whatever nodes holds by then is dropped, so a reading given up halfway is not
    // compared.
    if (!SerializedNodeQuickReader().read(document, nodes))
        return std::nullopt;
    return elementsOf(nodes);
}

// ---- generated nodes of every kind -------------------------------------------

NodeID randomID(std::mt19937& random)
{
    ULID id;
    for (std::uint8_t& byte : id.data)
        byte = static_cast<std::uint8_t>(random());
    return NodeID(id);
}

Text randomText(std::mt19937& random)
{
    // The explicit length 9 (3 + 1 + 5) keeps the NUL and what follows it; built from the literal
    // alone, the view would end after "two".
    static const std::string_view texts[] = {"", "a", "caption ü", std::string_view("two\0parts", 9), "日本",
                                             "a longer text of some words"};
    return Text(texts[random() % std::size(texts)]);
}

template <class T, class F>
std::vector<T> some(std::mt19937& random, F&& make)
{
    // Gives 0 to 3 items, so empty lists turn up often.
    std::vector<T> items(random() % 4);
    for (T& item : items)
        item = make();
    return items;
}

SerializedValue randomValue(std::mt19937& random, SerializedValue::Kind kind)
{
    using Kind = SerializedValue::Kind;
    // Two 32-bit draws make one 64-bit value, sign bit included.
    const auto integer = [&] { return static_cast<std::int64_t>((std::uint64_t{random()} << 32) | random()); };
    switch (kind) {
    case Kind::null_: return {};
    case Kind::boolean: return SerializedValue(random() % 2 == 1);
    // The random shift spreads the magnitudes: unshifted, nearly all values would need close to 64
    // bits, while a shift by 60 leaves one from -8 to 7.
    case Kind::integer: return SerializedValue(integer() >> (random() % 64));
    // Any bit pattern may come out, infinities and NaN among them. NaN is not equal to itself,
    // which is why readings are compared as bytes and not as values.
    case Kind::floating: return SerializedValue(std::bit_cast<double>(integer()));
    case Kind::text: return SerializedValue(randomText(random));
    case Kind::bytes:
        return SerializedValue(some<std::uint8_t>(random, [&] { return static_cast<std::uint8_t>(random()); }));
    case Kind::time:
        // The remainder keeps the sign of the dividend, so offsets lie strictly between
        // -offsetLimit and offsetLimit. The limit itself is refused by both readers, as the case
        // "a time offset of a day" expects.
        return SerializedValue(LocalDateTime(integer(), integer() % LocalDateTime::offsetLimit));
    case Kind::dateTime:
        // Days stop at 28 so that the date exists in every month; the years run from 1900 to 2099.
        return SerializedValue(DateTime{static_cast<std::int16_t>(1900 + random() % 200), static_cast<std::uint8_t>(1 + random() % 12),
                                        static_cast<std::uint8_t>(1 + random() % 28), static_cast<std::uint8_t>(random() % 24),
                                        static_cast<std::uint8_t>(random() % 60), static_cast<std::uint8_t>(random() % 60)});
    case Kind::node: return SerializedValue(randomID(random));
    case Kind::nodeList: return SerializedValue(some<NodeID>(random, [&] { return randomID(random); }));
    case Kind::nodePairList:
        return SerializedValue(some<NodeIDPair>(random, [&] { return NodeIDPair(randomID(random), randomID(random)); }));
    case Kind::stringList: return SerializedValue(some<Text>(random, [&] { return randomText(random); }));
    }
    return {};
}

// A few nodes holding every kind between them.
std::vector<SerializedNode> randomNodes(std::mt19937& random)
{
    std::vector<SerializedNode> nodes(1 + random() % 3);
    // The kind counts on from field to field and across nodes, wrapping at kindCount. Consecutive
    // fields thus get consecutive kinds, and the random start keeps short documents from favouring
    // the first ones.
    int kind = static_cast<int>(random() % SerializedValue::kindCount);
    for (SerializedNode& node : nodes) {
        node.type = random() % 2 ? Text("item") : Text("groupé");
        node.version_ = static_cast<std::int32_t>(random());
        node.id = randomID(random);
        std::vector<SerializedNodeField> fields(random() % 10);
        for (SerializedNodeField& field : fields) {
            // Up to nine fields share five names, so a node can hold the same field name twice.
            // Both readers have to treat such repeats alike.
            field.name = Text(fmt::format("f{}", random() % 5));
            field.value = randomValue(random, static_cast<SerializedValue::Kind>(kind++ % SerializedValue::kindCount));
        }
        node.fields = SharedArray<SerializedNodeField>(std::move(fields));
    }
    return nodes;
}

// Where a document's length prefixes, type bytes and keys lie.
struct Landmarks {
    // Offsets from the start of the whole document, not of the nested one they were found in. Text
    // values have a length prefix as well, so lengths covers those besides documents and arrays.
    std::vector<std::size_t> lengths, types, keys;
};

// Walks one document and calls itself for nested documents and arrays. For {"a": "x"} the length
// is at 0, the type byte at 4, the key at 5 and the text's own length prefix at 7, giving lengths
// {0, 7}, types {4} and keys {5}.
void collect(const Bytes& bytes, std::size_t start, std::size_t size, Landmarks& marks)
{
    marks.lengths.push_back(start);
    bson_iter_t element;
    ASSERT_TRUE(bson_iter_init_from_data(&element, bytes.data() + start, size));
    while (bson_iter_next(&element)) {
        // The iterator's offsets count from the data it was given, so start is added to make them
        // absolute.
        marks.types.push_back(start + element.type);
        marks.keys.push_back(start + element.key);
        const std::size_t value = start + element.d1;
        if (BSON_ITER_HOLDS_UTF8(&element))
            marks.lengths.push_back(value);
        if (BSON_ITER_HOLDS_DOCUMENT(&element) || BSON_ITER_HOLDS_ARRAY(&element)) {
            std::uint32_t length = 0;
            // A nested document begins with its own size, which bounds the recursive walk. The
            // offset need not be aligned, hence memcpy; the copy takes the host to be
            // little-endian, as BSON lengths are.
            std::memcpy(&length, bytes.data() + value, 4);
            collect(bytes, value, length, marks);
        }
    }
}

// One change to a well-formed document.
using Mutation = std::function<void(Bytes&, const Landmarks&, std::mt19937&)>;

// The list must not be empty, since the remainder by zero is undefined. A generated document has
// at least one node, so each of its three lists has an entry.
std::size_t anyOf(const std::vector<std::size_t>& places, std::mt19937& random) { return places[random() % places.size()]; }

// Call this after changing the size. With a stale length the readers could refuse the document at
// its first four bytes, and the damage further in would go untested.
void fixTopLength(Bytes& bytes)
{
    const auto length = static_cast<std::uint32_t>(bytes.size());
    std::memcpy(bytes.data(), &length, 4);
}

// Anything the quick reader reads, the checked way reads alike; what the
// checked way refuses, the quick reader gives up on.
void expectNoOtherReading(const Bytes& document, int& bothRead, int& quickGaveUp)
{
    const std::optional<Bytes> quick = quickRead(document);
    const std::optional<Bytes> checked = checkedRead(document);
    // Only a quick result is checked against the other reading. Giving up on a document that the
    // checked way reads is no failure here; it is merely counted.
    if (quick) {
        ASSERT_TRUE(checked.has_value());
        ASSERT_EQ(*quick, *checked);
        ++bothRead;
    } else {
        ++quickGaveUp;
    }
}

TEST(SerializedNodeQuickReadTest, ReadsWhatTheCheckedWayReadsOrGivesUp)
{
    const struct {
        const char* name;
        Mutation change;
    } mutations[] = {
        {"none", [](Bytes&, const Landmarks&, std::mt19937&) {}},
        {"a flipped bit", [](Bytes& b, const Landmarks&, std::mt19937& r) { b[4 + r() % (b.size() - 4)] ^= std::uint8_t(1u << (r() % 8)); }},
        {"an odd byte",
         [](Bytes& b, const Landmarks&, std::mt19937& r) {
             static const std::uint8_t odd[] = {0, 1, 2, 0x7f, 0x80, 0xc3, 0xff};
             // Positions start at 4, which leaves the top length alone; the row that changes
             // lengths covers it.
             b[4 + r() % (b.size() - 4)] = odd[r() % std::size(odd)];
         }},
        {"a length changed",
         [](Bytes& b, const Landmarks& m, std::mt19937& r) {
             static const int deltas[] = {-1, 1, -5, 7, 1 << 20};
             std::uint32_t length = 0;
             const std::size_t at = anyOf(m.lengths, r);
             std::memcpy(&length, b.data() + at, 4);
             // The sum wraps modulo 2^32, so adding the cast -1 takes one away. An empty text has
             // the prefix 1 for its NUL; with -5 it becomes 4294967292, which is -4 as a signed
             // length.
             length += static_cast<std::uint32_t>(deltas[r() % std::size(deltas)]);
             std::memcpy(b.data() + at, &length, 4);
         }},
        {"a byte removed",
         [](Bytes& b, const Landmarks&, std::mt19937& r) {
             // Removes a byte from 4 to size - 2, so the top length and the closing zero stay and
             // the damage lies between them.
             b.erase(b.begin() + 4 + static_cast<std::ptrdiff_t>(r() % (b.size() - 5)));
             fixTopLength(b);
         }},
        {"a byte inserted",
         [](Bytes& b, const Landmarks&, std::mt19937& r) {
             // Inserts before a byte from 4 to size - 2, which keeps the closing zero last.
             b.insert(b.begin() + 4 + static_cast<std::ptrdiff_t>(r() % (b.size() - 5)), static_cast<std::uint8_t>(r()));
             fixTopLength(b);
         }},
        {"another type",
         [](Bytes& b, const Landmarks& m, std::mt19937& r) {
             static const std::uint8_t types[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x0a, 0x10, 0x12, 0x7f, 0x00};
             // The drawn type may be the one already there, which leaves the document as it was.
             // Hence the test asks only that some rounds of a row are given up, not all.
             b[anyOf(m.types, r)] = types[r() % std::size(types)];
         }},
        {"a key byte changed",
         [](Bytes& b, const Landmarks& m, std::mt19937& r) {
             static const std::uint8_t bytes[] = {0, 'x', 0xff, 0xc3, '0'};
             // Hits the first or second byte of the key. For a key of one character such as "0"
             // the second is its closing NUL, and overwriting that makes the key run on into the
             // value.
             b[anyOf(m.keys, r) + r() % 2] = bytes[r() % std::size(bytes)];
         }},
        {"the document cut short",
         [](Bytes& b, const Landmarks&, std::mt19937& r) {
             // Keeps 5 to size - 1 bytes. The forced last zero and the corrected length make the
             // outer frame look whole, so the break has to be noticed inside. At 5 bytes what is
             // left is an empty document.
             b.resize(5 + r() % (b.size() - 5));
             b.back() = 0;
             fixTopLength(b);
         }},
    };
    // The fixed seed makes a failure repeatable. One generator runs through all rows, so adding a
    // row or an extra draw changes the documents of the rows after it.
    std::mt19937 random(41);
    for (const auto& mutation : mutations) {
        SCOPED_TRACE(mutation.name);
        int bothRead = 0, quickGaveUp = 0;
        for (int round = 0; round < 400; ++round) {
            Bytes document = elementsOf(randomNodes(random));
            Landmarks marks;
            // The landmarks must be taken before the change: collect needs a well-formed document,
            // and the offsets fit only the unchanged bytes.
            collect(document, 0, document.size(), marks);
            mutation.change(document, marks, random);
            expectNoOtherReading(document, bothRead, quickGaveUp);
            // A failed ASSERT in a helper returns from that helper alone, so the loop has to stop
            // here itself.
            if (HasFatalFailure())
                return;
        }
        // Unchanged, it reads everything; a change spoils some documents.
        if (std::string_view(mutation.name) == "none")
            EXPECT_EQ(quickGaveUp, 0);
        else
            EXPECT_GT(quickGaveUp, 0);
    }
}

// ---- layouts our writer does not make -----------------------------------------

// A node with canonical type, version and id, and one field "f" whose value
// document "value" writes.
Bytes nodeWithValue(const Write& value)
{
    // The document reads {"0": {type, version, id, fields: [{name: "f", value: {...}}]}}. Each
    // child is closed before its parent is appended to again, innermost first, as libbson
    // requires; a length of -1 makes it measure the string itself.
    return documentOf([&](bson_t* document) {
        bson_t node, fields, field, child;
        bson_append_document_begin(document, "0", -1, &node);
        bson_append_utf8(&node, "type", -1, "item", -1);
        bson_append_int32(&node, "version", -1, 1);
        bson_append_utf8(&node, "id", -1, "01ARZ3NDEKTSV4RRFFQ69G5FAV", -1);
        bson_append_array_begin(&node, "fields", -1, &fields);
        bson_append_document_begin(&fields, "0", -1, &field);
        bson_append_utf8(&field, "name", -1, "f", -1);
        bson_append_document_begin(&field, "value", -1, &child);
        value(&child);
        bson_append_document_end(&field, &child);
        bson_append_document_end(&fields, &field);
        bson_append_array_end(&node, &fields);
        bson_append_document_end(document, &node);
    });
}

// A node whose elements "elements" writes.
Bytes nodeOf(const Write& elements)
{
    return documentOf([&](bson_t* document) {
        bson_t node;
        bson_append_document_begin(document, "0", -1, &node);
        elements(&node);
        bson_append_document_end(document, &node);
    });
}

// A first key other than "name" gets the boolean value document, and a second key other than
// "value" gets the text "f". So ("value", "name") writes the same two members in swapped order,
// and the defaults write the canonical field.
void appendFields(bson_t* node, const char* firstKey = "name", const char* secondKey = "value")
{
    bson_t fields, field, value;
    bson_append_array_begin(node, "fields", -1, &fields);
    bson_append_document_begin(&fields, "0", -1, &field);
    // The string_view makes this a comparison of characters; two const char* would be compared as
    // addresses.
    if (std::string_view(firstKey) == "name") {
        bson_append_utf8(&field, "name", -1, "f", -1);
    } else {
        bson_append_document_begin(&field, firstKey, -1, &value);
        bson_append_bool(&value, "boolean", -1, true);
        bson_append_document_end(&field, &value);
    }
    if (std::string_view(secondKey) == "value") {
        bson_append_document_begin(&field, "value", -1, &value);
        bson_append_bool(&value, "boolean", -1, true);
        bson_append_document_end(&field, &value);
    } else {
        bson_append_utf8(&field, secondKey, -1, "f", -1);
    }
    bson_append_document_end(&fields, &field);
    bson_append_array_end(node, &fields);
}

void appendIdentity(bson_t* node)
{
    bson_append_utf8(node, "type", -1, "item", -1);
    bson_append_int32(node, "version", -1, 1);
    bson_append_utf8(node, "id", -1, "01ARZ3NDEKTSV4RRFFQ69G5FAV", -1);
}

// The callback chooses the item keys itself, so a case can write an array whose keys do not count
// up from "0".
void appendArray(bson_t* document, const char* key, const Write& items)
{
    bson_t array;
    bson_append_array_begin(document, key, -1, &array);
    items(&array);
    bson_append_array_end(document, &array);
}

// A ULID has 26 characters of 5 bits, 130 in all, for 128 bits of data, so its first character is
// at most 7. The out-of-range case puts an 8 there.
const char* const idText = "01BX5ZZKBKACTAV9WEVGEMMVRY";

// A time value of int32 or int64 members, its offset named "offsetName".
template <class Integer>
Bytes timeOf(Integer stdTime, const char* offsetName, Integer offset)
{
    // The width of Integer decides the BSON type: plain int arguments write int32, std::int64_t
    // ones int64. Both numbers share one template parameter, so a call that mixes the widths does
    // not compile.
    const auto append = [](bson_t* document, const char* key, Integer value) {
        if constexpr (sizeof(Integer) == 4)
            bson_append_int32(document, key, -1, value);
        else
            bson_append_int64(document, key, -1, value);
    };
    return nodeWithValue([&](bson_t* value) {
        bson_t time;
        bson_append_document_begin(value, "time", -1, &time);
        append(&time, "stdTime", stdTime);
        append(&time, offsetName, offset);
        bson_append_document_end(value, &time);
    });
}

// A node list of "count" different IDs, item i under the key "keyOf(i)", item "bad"
// no ID. Long lists are read in chunks, each from where our writer's
// layout puts it.
Bytes longNodeList(std::size_t count, const std::function<std::string(std::size_t)>& keyOf,
                   std::size_t bad = std::size_t(-1))
{
    return nodeWithValue([&](bson_t* value) {
        appendArray(value, "nodeList", [&](bson_t* list) {
            for (std::size_t i = 0; i < count; ++i) {
                ULID id;
                // The index fills the last 8 of the ULID's 16 bytes, so the IDs differ from item
                // to item and a swapped or skipped item shows in the comparison.
                std::memcpy(id.data.data() + 8, &i, sizeof i);
                // U is not in the ULID alphabet. The default for bad is the largest size_t, an
                // index the loop does not reach, so without that argument all items are valid.
                const std::string text = i == bad ? "0000000000000000000000000U" : NodeID(id).toString();
                bson_append_utf8(list, keyOf(i).c_str(), -1, text.c_str(), -1);
            }
        });
    });
}

// Gives the keys of our writer's layout. A key of another length shifts the items after it: in the
// case that moves the chunks, "55" for item 5 puts the following items one byte late, and "1000"
// for item 10'000 brings the rest back into place.
std::string canonicalKey(std::size_t i) { return std::to_string(i); }

// A boolean value whose byte is "byte" (libbson writes only 0 and 1).
Bytes booleanOf(std::uint8_t byte)
{
    Bytes document = nodeWithValue([](bson_t* v) { bson_append_bool(v, "boolean", -1, true); });
    const Bytes element = {0x08, 'b', 'o', 'o', 'l', 'e', 'a', 'n', 0, 1};
    // The pattern is the type byte, the key with its NUL and the value 1, ten bytes in all; only
    // the last is replaced. nodeWithValue has just written this element, so the search finds it.
    const auto at = std::search(document.begin(), document.end(), element.begin(), element.end());
    at[element.size() - 1] = byte;
    return document;
}

TEST(SerializedNodeQuickReadTest, LayoutsOfOtherWriters)
{
    // There is no value for a document that only the quick reader reads, since that would break
    // the rule both tests check.
    enum class Reads { both, checkedOnly, neither };
    const auto pairOf = [](std::initializer_list<const char*> ids) {
        // Copying an initializer_list does not copy its items, so the returned function must run
        // within the expression that made it. nodeWithValue does so; a stored one would be left
        // with dangling items.
        return [ids](bson_t* value) {
            appendArray(value, "nodePairList", [&](bson_t* pairs) {
                appendArray(pairs, "0", [&](bson_t* pair) {
                    // The members of a pair all get the key "0", and the pair of two is still read
                    // both ways: their number counts, not their keys.
                    for (const char* id : ids)
                        bson_append_utf8(pair, "0", -1, id, -1);
                });
            });
        };
    };
    const struct {
        const char* name;
        Bytes document;
        Reads reads;
    } cases[] = {
        {"int32 integer", nodeWithValue([](bson_t* v) { bson_append_int32(v, "integer", -1, -5); }), Reads::both},
        {"int64 floating", nodeWithValue([](bson_t* v) { bson_append_int64(v, "floating", -1, 3); }), Reads::both},
        {"array keys out of order",
         nodeWithValue([](bson_t* v) {
             // Keys of list items may be any ASCII text for both readers. The next case has a key
             // outside ASCII, where the quick reader gives up.
             appendArray(v, "nodeList", [](bson_t* a) { bson_append_utf8(a, "7", -1, idText, -1); bson_append_utf8(a, "x", -1, idText, -1); });
         }),
         Reads::both},
        {"a UTF-8 array key",
         nodeWithValue([](bson_t* v) { appendArray(v, "stringList", [](bson_t* a) { bson_append_utf8(a, "ü", -1, "x", -1); }); }),
         Reads::checkedOnly},
        {"a second member in a value",
         nodeWithValue([](bson_t* v) { bson_append_bool(v, "boolean", -1, true); bson_append_int32(v, "x", -1, 1); }),
         Reads::checkedOnly},
        {"null_ holding an integer", nodeWithValue([](bson_t* v) { bson_append_int64(v, "null_", -1, 1); }), Reads::checkedOnly},
        {"a time", timeOf(std::int64_t{1}, "utcOffset", std::int64_t{5}), Reads::both},
        {"a time in int32", timeOf(1, "utcOffset", 0), Reads::checkedOnly},
        {"a time with the old offset name", timeOf(std::int64_t{1}, "gmtOffset", std::int64_t{0}), Reads::checkedOnly},
        {"a time offset of a day", timeOf(std::int64_t{1}, "utcOffset", LocalDateTime::offsetLimit), Reads::neither},
        {"node keys reordered",
         nodeOf([](bson_t* n) {
             // The members are the canonical ones with version ahead of type. The quick reader
             // depends on their order; the checked way does not.
             bson_append_int32(n, "version", -1, 1);
             bson_append_utf8(n, "type", -1, "item", -1);
             bson_append_utf8(n, "id", -1, "01ARZ3NDEKTSV4RRFFQ69G5FAV", -1);
             appendFields(n);
         }),
         Reads::checkedOnly},
        {"a node key twice", nodeOf([](bson_t* n) { appendIdentity(n); appendFields(n); bson_append_int32(n, "version", -1, 2); }),
         Reads::checkedOnly},
        {"another node key", nodeOf([](bson_t* n) { appendIdentity(n); bson_append_null(n, "x", -1); appendFields(n); }),
         Reads::checkedOnly},
        {"version in int64",
         nodeOf([](bson_t* n) {
             // The order is canonical here and only the width of version differs, which the
             // checked way accepts.
             bson_append_utf8(n, "type", -1, "item", -1);
             bson_append_int64(n, "version", -1, 1);
             bson_append_utf8(n, "id", -1, "01ARZ3NDEKTSV4RRFFQ69G5FAV", -1);
             appendFields(n);
         }),
         Reads::checkedOnly},
        {"field keys reordered", nodeOf([](bson_t* n) { appendIdentity(n); appendFields(n, "value", "name"); }), Reads::checkedOnly},
        {"no fields", nodeOf([](bson_t* n) { appendIdentity(n); }), Reads::neither},
        {"a boolean of 2", booleanOf(2), Reads::neither},
        {"an unknown kind", nodeWithValue([](bson_t* v) { bson_append_int64(v, "integers", -1, 1); }), Reads::neither},
        {"a kind of the wrong type", nodeWithValue([](bson_t* v) { bson_append_int64(v, "text", -1, 1); }), Reads::neither},
        {"a byte of 256",
         nodeWithValue([](bson_t* v) { appendArray(v, "bytes", [](bson_t* a) { bson_append_int64(a, "0", -1, 256); }); }),
         Reads::neither},
        {"a pair of one", nodeWithValue(pairOf({idText})), Reads::neither},
        {"a pair of three", nodeWithValue(pairOf({idText, idText, idText})), Reads::neither},
        {"a pair of two", nodeWithValue(pairOf({idText, idText})), Reads::both},
        {"an ID out of range", nodeWithValue([](bson_t* v) { bson_append_utf8(v, "node", -1, "81BX5ZZKBKACTAV9WEVGEMMVRY", -1); }),
         Reads::neither},
        {"an ID too short", nodeWithValue([](bson_t* v) { bson_append_utf8(v, "node", -1, "01BX5ZZ", -1); }), Reads::neither},
        {"a date that does not exist", nodeWithValue([](bson_t* v) { bson_append_utf8(v, "dateTime", -1, "2021-02-30T00:00:00", -1); }),
         Reads::neither},
        {"a text that is no UTF-8", nodeWithValue([](bson_t* v) { bson_append_utf8(v, "text", -1, "\xc3(", 2); }), Reads::neither},
        {"a long ID list", longNodeList(20'000, canonicalKey), Reads::both},
        {"a long ID list of other keys", longNodeList(20'000, [](std::size_t i) { return "k" + std::to_string(i); }), Reads::both},
        {"a long ID list whose keys move its chunks",
         longNodeList(20'000, [](std::size_t i) { return i == 5 ? "55" : i == 10'000 ? "1000" : std::to_string(i); }),
         Reads::both},
        {"a long ID list with a bad ID late", longNodeList(20'000, canonicalKey, 19'000), Reads::neither},
        {"a NUL inside a text", nodeWithValue([](bson_t* v) { bson_append_utf8(v, "text", -1, "a\0b", 3); }), Reads::both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Bytes> quick = quickRead(c.document);
        const std::optional<Bytes> checked = checkedRead(c.document);
        // The outcome is asserted exactly, so giving up where the table says both is a failure
        // here, unlike in the random test. If the quick reader learns another layout, its row has
        // to change too.
        EXPECT_EQ(quick.has_value(), c.reads == Reads::both);
        EXPECT_EQ(checked.has_value(), c.reads != Reads::neither);
        // The expectations above do not stop the test, so either result may still be empty here
        // and must not be dereferenced unchecked.
        if (quick && checked) {
            EXPECT_EQ(*quick, *checked);
        }
    }
}

} // namespace
} // namespace quillo
