/*
 * Turns nodes and their values into JSON and BSON and back, and counts BSON lengths without
 * writing. Writing goes down from node to fields to value to payload through BsonWriter; the
 * bson_t overloads fill a string first and hand it to libbson. Reading takes the same steps with
 * libbson iterators, accepts node and field keys in any order, skips unknown ones and throws when
 * a needed one is missing. Writers and length functions must stay in step: a change of layout in
 * one has to be made in the other, and in the quick reader, which gives up on other layouts.
 */
#include "librarybase/serialize/SerializedNodeWire.h"

#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/bson/BsonDocument.h"
#include "base/bson/BsonStructure.h"
#include "base/bson/BsonWriter.h"

namespace quillo {

namespace {

using Kind = SerializedValue::Kind;
using wire::checkAppend;
using wire::Place;

// Record names for the Place handed to the wire errors, so that a message can tell a fault in the
// node from one in a field.
constexpr std::string_view nodeRecord = "SerializedNode";
constexpr std::string_view fieldRecord = "SerializedNodeField";

// ---- JSON -----------------------------------------------------------------

template <class J>
SerializedNode nodeFromJson(const J& json)
{
    // Both public overloads, for json and ordered_json, come through this template, so they accept
    // the same input.
    if (!json.is_object())
        wire::throwWrongType(Place{nodeRecord, {}}, "an object");
    // Returns a reference into "json", which must outlive its use. Looking members up by name
    // makes their order irrelevant and leaves unknown ones unread.
    const auto member = [&](const char* key) -> const J& {
        const auto found = json.find(key);
        if (found == json.end())
            wire::throwMissing(Place{nodeRecord, key});
        return *found;
    };
    // The type is checked before get_ref, which would otherwise throw the JSON library's own type
    // error, without the place.
    const auto text = [](const J& value, Place place) -> const std::string& {
        if (!value.is_string())
            wire::throwWrongType(place, "a string");
        return value.template get_ref<const std::string&>();
    };

    SerializedNode node;
    node.type = Text(text(member("type"), Place{nodeRecord, "type"}));
    node.version_ = wire::Codec<std::int32_t>::fromJSON(member("version"), Place{nodeRecord, "version"});
    node.id = NodeID::fromString(text(member("id"), Place{nodeRecord, "id"}));
    const J& fields = member("fields");
    if (!fields.is_array())
        wire::throwWrongType(Place{nodeRecord, "fields"}, "an array");
    std::vector<SerializedNodeField> read;
    read.reserve(fields.size());
    for (const J& field : fields) {
        if (!field.is_object())
            wire::throwWrongType(Place{fieldRecord, {}}, "an object");
        const auto name = field.find("name");
        if (name == field.end())
            wire::throwMissing(Place{fieldRecord, "name"});
        const auto value = field.find("value");
        if (value == field.end())
            wire::throwMissing(Place{fieldRecord, "value"});
        // Fields keep the order of the array and are neither sorted nor merged. Of two fields with
        // one name both stay, and findField returns the first.
        read.push_back({Text(text(*name, Place{fieldRecord, "name"})), SerializedValue::fromJson(*value)});
    }
    node.fields = SharedArray<SerializedNodeField>(std::move(read));
    return node;
}

// ---- BSON writing -----------------------------------------------------------

void appendNodeID(BsonWriter& writer, std::string_view key, const NodeID& id)
{
    // The buffer holds exactly the characters of the ID and no NUL, so the view has to be given
    // its length.
    char text[ULID::textLength];
    id.id.encode(text);
    writer.text(key, std::string_view(text, ULID::textLength));
}

// Writes "items" as an array, each through "write(writer, key, item)".
template <class Items, class Write>
void appendArray(BsonWriter& writer, std::string_view key, const Items& items, Write&& write)
{
    // The handle goes back to end() after the last item, so that the array closes around exactly
    // these items. Item keys are decimal indices, and the length functions below count their
    // digits.
    const BsonWriter::Open array = writer.beginArray(key);
    BsonArrayKeys keys;
    for (const auto& item : items)
        write(writer, keys.next(), item);
    writer.end(array);
}

// Writes the payload as one element under "key", its BSON type chosen by the C++ type the variant
// holds. A type added to the variant needs a branch here, in payloadLength and in both readers;
// without one here, nothing would be written for it.
void appendPayload(BsonWriter& writer, std::string_view key, const SerializedValue& value)
{
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                writer.null(key);
            } else if constexpr (std::is_same_v<T, bool>) {
                writer.boolean(key, payload);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // Written as 64 bits whatever the value, which keeps the length at 8 bytes. The
                // readers also take 32-bit integers.
                writer.int64(key, payload);
            } else if constexpr (std::is_same_v<T, double>) {
                writer.real(key, payload);
            } else if constexpr (std::is_same_v<T, Text>) {
                writer.text(key, payload.view());
            } else if constexpr (std::is_same_v<T, SerializedValue::Bytes>) {
                // Each byte becomes a 64-bit integer element, not BSON binary. The byte at index
                // 12 takes 1 + 2 + 1 + 8 = 12 bytes: type, key "12", NUL and value.
                appendArray(writer, key, payload,
                            [](BsonWriter& out, std::string_view itemKey, std::uint8_t byte) { out.int64(itemKey, byte); });
            } else if constexpr (std::is_same_v<T, LocalDateTime>) {
                // The quick reader expects these two keys in this order, both as int64. With
                // another order it gives up and the slower readTime does the work.
                const BsonWriter::Open time = writer.beginDocument(key);
                writer.int64("stdTime", payload.stdTime);
                writer.int64("utcOffset", payload.utcOffset);
                writer.end(time);
            } else if constexpr (std::is_same_v<T, DateTime>) {
                writer.text(key, payload.toString());
            } else if constexpr (std::is_same_v<T, NodeID>) {
                appendNodeID(writer, key, payload);
            } else if constexpr (std::is_same_v<T, SerializedValue::NodeList>) {
                appendArray(writer, key, payload, appendNodeID);
            } else if constexpr (std::is_same_v<T, SerializedValue::NodePairList>) {
                // A pair is an array of its own with the keys "0" and "1". Both IDs have the same
                // length, so pairs do too, and payloadLength relies on that.
                appendArray(writer, key, payload, [](BsonWriter& out, std::string_view itemKey, const NodeIDPair& pair) {
                    const BsonWriter::Open inner = out.beginArray(itemKey);
                    appendNodeID(out, "0", pair.first);
                    appendNodeID(out, "1", pair.second);
                    out.end(inner);
                });
            } else if constexpr (std::is_same_v<T, SerializedValue::StringList>) {
                appendArray(writer, key, payload,
                            [](BsonWriter& out, std::string_view itemKey, const Text& text) { out.text(itemKey, text.view()); });
            }
        },
        value.payload());
}

// What "write" puts into a document of its own, appended to a libbson document.
template <class Write>
void appendThroughWriter(bson_t* document, const char* key, Write&& write)
{
    // A whole document is built here first, because BsonWriter writes to a string and not to a
    // bson_t.
    std::string bytes;
    {
        BsonWriter writer(bytes);
        const BsonWriter::Open open = writer.beginDocument();
        write(writer);
        writer.end(open);
    }
    // bson_init_static copies nothing: "child" only points into "bytes", which must live until the
    // append below has copied from it. For the same reason "child" needs no bson_destroy.
    bson_t child;
    if (!bson_init_static(&child, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        throw std::runtime_error("The BSON document is too large.");
    // With a key the new document is nested under it. With a null key its elements are added
    // straight to "document", as writeSerializedNode needs. The -1 makes libbson measure the key
    // up to its NUL.
    checkAppend(key ? bson_append_document(document, key, -1, &child) : bson_concat(document, &child));
}

// ---- BSON reading -------------------------------------------------------------

std::string_view readText(const bson_iter_t* element, Kind kind)
{
    // The view returned below points into the document's bytes and is valid only as long as they
    // are. Its length comes from BSON and not from strlen, so a NUL inside the text does not cut
    // it short.
    if (bson_iter_type(element) != BSON_TYPE_UTF8)
        throwPayload(kind, "a string");
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(element, &length);
    return std::string_view(text, length);
}

// Widens 32-bit integers and refuses the other types, doubles included: a stored 3.0 throws
// although it is a whole number.
std::int64_t readInteger(const bson_iter_t* element, Kind kind)
{
    switch (bson_iter_type(element)) {
    case BSON_TYPE_INT32:
        return bson_iter_int32(element);
    case BSON_TYPE_INT64:
        return bson_iter_int64(element);
    default:
        throwPayload(kind, "a 64-bit integer");
    }
}

template <class T, class F>
SharedArray<T> readArray(const bson_iter_t* element, Kind kind, F&& readItem)
{
    // bson_iter_recurse enters documents as well as arrays, so without this check a document would
    // be read as a list.
    if (bson_iter_type(element) != BSON_TYPE_ARRAY)
        throwPayload(kind, "an array");
    bson_iter_t child;
    if (!bson_iter_recurse(element, &child))
        throwPayload(kind, "a well-formed array");
    // Items are taken in stored order and their keys are not looked at. If readItem throws, the
    // items read so far are dropped with the vector.
    std::vector<T> items;
    while (bson_iter_next(&child))
        items.push_back(readItem(&child));
    return SharedArray<T>(std::move(items));
}

// Borrows readArray for its type checks and collects the IDs in "ids"; the array that readArray
// returns is not used. A third item throws as soon as it is met, while an array of none or one is
// caught by the size check after the loop.
NodeIDPair readPair(const bson_iter_t* element)
{
    std::vector<NodeID> ids;
    readArray<NodeID>(element, Kind::nodePairList, [&](const bson_iter_t* item) {
        if (ids.size() == 2)
            throwPayload(Kind::nodePairList, "pairs of two node IDs");
        ids.push_back(NodeID::fromString(readText(item, Kind::nodePairList)));
        return ids.back();
    });
    if (ids.size() != 2)
        throwPayload(Kind::nodePairList, "pairs of two node IDs");
    return {ids[0], ids[1]};
}

LocalDateTime readTime(const bson_iter_t* element)
{
    if (bson_iter_type(element) != BSON_TYPE_DOCUMENT)
        throwPayload(Kind::time, "a document");
    bson_iter_t child;
    if (!bson_iter_recurse(element, &child))
        throwPayload(Kind::time, "a well-formed document");
    // Hand LocalDateTime's own reader the members it knows, as plain JSON scalars.
    nlohmann::json plain = nlohmann::json::object();
    while (bson_iter_next(&child)) {
        const std::string_view key = bson_iter_key(&child);
        // Other keys are skipped without a look at their type. The writer here does not produce
        // "gmtOffset", but a document that has it is still read.
        if (key != "stdTime" && key != "utcOffset" && key != "gmtOffset")
            continue;
        switch (bson_iter_type(&child)) {
        case BSON_TYPE_INT32:
            // Assigning through the key means that a repeated member replaces the earlier one.
            plain[std::string(key)] = bson_iter_int32(&child);
            break;
        case BSON_TYPE_INT64:
            plain[std::string(key)] = bson_iter_int64(&child);
            break;
        default:
            // A string stands in for a value of any other BSON type, so fromJson meets a member of
            // the wrong type and not a missing one.
            plain[std::string(key)] = "not an integer";
        }
    }
    return LocalDateTime::fromJson(plain);
}

DateTime readDateTime(const bson_iter_t* element) { return parseDateTimeText(readText(element, Kind::dateTime)); }

} // namespace

nlohmann::ordered_json serializedNodeToJson(const SerializedNode& node)
{
    // An ordered_json object keeps the order of insertion, so members come out as type, version,
    // id, fields. A plain json object would sort them by name.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["type"] = node.type.str();
    out["version"] = node.version_;
    out["id"] = node.id.toString();
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const SerializedNodeField& field : node.fields) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["name"] = field.name.str();
        // The value's JSON is converted so that it can be a member of an ordered object.
        item["value"] = nlohmann::ordered_json(field.value.toJson());
        fields.push_back(std::move(item));
    }
    out["fields"] = std::move(fields);
    return out;
}

SerializedNode serializedNodeFromJson(const nlohmann::json& json) { return nodeFromJson(json); }

SerializedNode serializedNodeFromJson(const nlohmann::ordered_json& json) { return nodeFromJson(json); }

// Wraps the payload in a document whose one key is the kind's name. The BSON type alone could not
// tell the kind: text, dateTime and node are all stored as strings.
void appendSerializedValue(BsonWriter& writer, std::string_view key, const SerializedValue& value)
{
    const BsonWriter::Open child = writer.beginDocument(key);
    appendPayload(writer, kindName(value.kind()), value);
    writer.end(child);
}

// Opens no document itself, because the one appendThroughWriter makes becomes the value under
// "key". The key must not be null here, or the payload would land directly among the elements of
// "document".
void appendSerializedValue(bson_t* document, const char* key, const SerializedValue& value)
{
    appendThroughWriter(document, key, [&](BsonWriter& writer) { appendPayload(writer, kindName(value.kind()), value); });
}

SerializedValue readSerializedValue(const bson_iter_t* element)
{
    if (bson_iter_type(element) != BSON_TYPE_DOCUMENT)
        throw std::runtime_error("Expected JSON object.");
    bson_iter_t child;
    if (!bson_iter_recurse(element, &child))
        throw std::runtime_error("Malformed BSON document.");
    // An empty document has no element to name the kind, so it is refused; a null value is written
    // with its kind's name as well.
    if (!bson_iter_next(&child))
        throw std::runtime_error("Missing SerializedValue key/value pair.");
    const std::string_view key = bson_iter_key(&child);
    // Tries the kinds by number, which needs them to run from 0 to kindCount - 1 without gaps.
    // Ending at kindCount means that no name matched, so that case is thrown before the cast to
    // Kind.
    int index = 0;
    while (index < SerializedValue::kindCount && kindName(static_cast<Kind>(index)) != key)
        ++index;
    if (index == SerializedValue::kindCount)
        throw std::runtime_error("Invalid SerializedValue kind: " + std::string(key));
    const auto kind = static_cast<Kind>(index);
    switch (kind) {
    case Kind::null_:
        return {};
    case Kind::boolean:
        if (bson_iter_type(&child) != BSON_TYPE_BOOL)
            throwPayload(kind, "true or false");
        return SerializedValue(bson_iter_bool(&child));
    case Kind::integer:
        return SerializedValue(readInteger(&child, kind));
    case Kind::floating:
        // Integers are accepted too, so a stored 3 reads as 3.0. Beyond 2^53 the conversion to
        // double may round.
        if (bson_iter_type(&child) == BSON_TYPE_DOUBLE)
            return SerializedValue(bson_iter_double(&child));
        return SerializedValue(static_cast<double>(readInteger(&child, kind)));
    case Kind::text:
        return SerializedValue(Text(readText(&child, kind)));
    case Kind::bytes:
        return SerializedValue(readArray<std::uint8_t>(&child, kind, [&](const bson_iter_t* item) {
            const std::int64_t byte = readInteger(item, kind);
            // Checked before the cast, which would wrap silently: 256 would become 0 and -1 would
            // become 255.
            if (byte < 0 || byte > 255)
                throwPayload(kind, "integers from 0 to 255");
            return static_cast<std::uint8_t>(byte);
        }));
    case Kind::time:
        return SerializedValue(readTime(&child));
    case Kind::dateTime:
        return SerializedValue(readDateTime(&child));
    case Kind::node:
        // Node IDs travel as text; readText checks the BSON type and fromString reads the
        // characters.
        return SerializedValue(NodeID::fromString(readText(&child, kind)));
    case Kind::nodeList:
        return SerializedValue(readArray<NodeID>(
            &child, kind, [&](const bson_iter_t* item) { return NodeID::fromString(readText(item, kind)); }));
    case Kind::nodePairList:
        return SerializedValue(readArray<NodeIDPair>(&child, kind, readPair));
    case Kind::stringList:
        return SerializedValue(
            readArray<Text>(&child, kind, [&](const bson_iter_t* item) { return Text(readText(item, kind)); }));
    }
    // Each case above returns or throws, so only a kind without a case gets here.
    throw std::runtime_error("Invalid SerializedValue kind: " + std::string(key));
}

// Writes only the node's elements, so the caller must have a document open. The order type,
// version, id, fields is the one the quick reader follows.
void writeSerializedNode(BsonWriter& writer, const SerializedNode& node)
{
    writer.text("type", node.type.view());
    writer.int32("version", node.version_);
    appendNodeID(writer, "id", node.id);
    appendArray(writer, "fields", node.fields,
                [](BsonWriter& out, std::string_view itemKey, const SerializedNodeField& field) {
                    // "name" goes before "value" for the quick reader's sake; readField takes them
                    // in either order.
                    const BsonWriter::Open item = out.beginDocument(itemKey);
                    out.text("name", field.name.view());
                    appendSerializedValue(out, "value", field.value);
                    out.end(item);
                });
}

void appendSerializedNode(BsonWriter& writer, std::string_view key, const SerializedNode& node)
{
    const BsonWriter::Open child = writer.beginDocument(key);
    writeSerializedNode(writer, node);
    writer.end(child);
}

void writeSerializedNode(bson_t* document, const SerializedNode& node)
{
    // The null key makes the node's elements part of "document" itself, where appendSerializedNode
    // below nests them under a key.
    appendThroughWriter(document, nullptr, [&](BsonWriter& writer) { writeSerializedNode(writer, node); });
}

void appendSerializedNode(bson_t* document, const char* key, const SerializedNode& node)
{
    appendThroughWriter(document, key, [&](BsonWriter& writer) { writeSerializedNode(writer, node); });
}

namespace {

SerializedNodeField readField(const bson_iter_t* element)
{
    if (bson_iter_type(element) != BSON_TYPE_DOCUMENT)
        wire::throwWrongType(Place{fieldRecord, {}}, "a document");
    bson_iter_t child;
    if (!bson_iter_recurse(element, &child))
        wire::throwInvalid(Place{fieldRecord, {}}, "malformed document.");
    // Optionals tell a missing member from one that is present but empty: an empty name and a null
    // value are both valid. If a key is repeated, the last one counts.
    std::optional<Text> name;
    std::optional<SerializedValue> value;
    while (bson_iter_next(&child)) {
        const std::string_view key = bson_iter_key(&child);
        if (key == "name") {
            if (bson_iter_type(&child) != BSON_TYPE_UTF8)
                wire::throwWrongType(Place{fieldRecord, "name"}, "a string");
            std::uint32_t length = 0;
            const char* text = bson_iter_utf8(&child, &length);
            name = Text(std::string_view(text, length));
        } else if (key == "value") {
            value = readSerializedValue(&child);
        }
    }
    // Checked after the loop, because the members may come in any order. When both are missing,
    // the name is the one reported.
    if (!name)
        wire::throwMissing(Place{fieldRecord, "name"});
    if (!value)
        wire::throwMissing(Place{fieldRecord, "value"});
    return {std::move(*name), std::move(*value)};
}

// Expects an iterator that stands before the first element, as bson_iter_init and
// bson_iter_recurse leave it. Both readSerializedNode overloads end here.
SerializedNode readNodeElements(bson_iter_t& iterator)
{
    SerializedNode node;
    // One bit for each required key, set once its value has been read: type 1, version 2, id 4,
    // fields 8.
    unsigned seen = 0;
    while (bson_iter_next(&iterator)) {
        const std::string_view key = bson_iter_key(&iterator);
        if (key == "type") {
            node.type = Text(wire::Codec<std::string>::fromBSON(&iterator, Place{nodeRecord, "type"}));
            seen |= 1;
        } else if (key == "version") {
            node.version_ = wire::Codec<std::int32_t>::fromBSON(&iterator, Place{nodeRecord, "version"});
            seen |= 2;
        } else if (key == "id") {
            if (bson_iter_type(&iterator) != BSON_TYPE_UTF8)
                wire::throwWrongType(Place{nodeRecord, "id"}, "a string");
            std::uint32_t length = 0;
            const char* text = bson_iter_utf8(&iterator, &length);
            node.id = NodeID::fromString(std::string_view(text, length));
            seen |= 4;
        } else if (key == "fields") {
            if (bson_iter_type(&iterator) != BSON_TYPE_ARRAY)
                wire::throwWrongType(Place{nodeRecord, "fields"}, "an array");
            bson_iter_t child;
            if (!bson_iter_recurse(&iterator, &child))
                wire::throwInvalid(Place{nodeRecord, "fields"}, "malformed array.");
            std::vector<SerializedNodeField> fields;
            while (bson_iter_next(&child))
                fields.push_back(readField(&child));
            node.fields = SharedArray<SerializedNodeField>(std::move(fields));
            seen |= 8;
        }
    }
    // The position of a name must match its bit above. With only type and id read, "seen" is 1 + 4
    // = 5, bit 1 is the first one clear, and "version" is reported missing.
    static constexpr const char* names[] = {"type", "version", "id", "fields"};
    for (unsigned bit = 0; bit < 4; ++bit)
        if (!(seen & (1u << bit)))
            wire::throwMissing(Place{nodeRecord, names[bit]});
    return node;
}

} // namespace

std::vector<SerializedNode> readSerializedNodeElements(std::span<const std::uint8_t> document, std::size_t nesting)
{
    // The structure is checked before any iterating, because bson_iter_next returns false at
    // corrupt bytes just as it does at the end. Without the check, a damaged document could pass
    // for a shorter list of nodes.
    if (const std::optional<std::string> fault = bsonStructureFault(document.data(), document.size(), nesting))
        throw std::runtime_error(*fault);
    bson_iter_t element;
    if (!bson_iter_init_from_data(&element, document.data(), document.size()))
        throw std::runtime_error("Malformed BSON data");
    std::vector<SerializedNode> nodes;
    // The keys of the outer elements are not read, so an array of nodes and a document of nodes
    // give the same result, in stored order.
    while (bson_iter_next(&element))
        nodes.push_back(readSerializedNode(&element));
    return nodes;
}

SerializedNode readSerializedNode(const bson_t* document)
{
    // Comes first, before libbson is given the pointer.
    wire::checkDocument(document);
    bson_iter_t iterator;
    if (!bson_iter_init(&iterator, document))
        wire::throwInvalid(Place{nodeRecord, {}}, "malformed document.");
    return readNodeElements(iterator);
}

SerializedNode readSerializedNode(const bson_iter_t* element)
{
    // An array would also let itself be recursed into and would then fail on missing keys; this
    // check names the real mismatch.
    if (bson_iter_type(element) != BSON_TYPE_DOCUMENT)
        wire::throwWrongType(Place{nodeRecord, {}}, "a document");
    bson_iter_t child;
    if (!bson_iter_recurse(element, &child))
        wire::throwInvalid(Place{nodeRecord, {}}, "malformed document.");
    return readNodeElements(child);
}


// ---- BSON lengths ---------------------------------------------------------------
// What the writers above produce, counted without writing.

namespace {

// Length of an array key in decimal. Starting at 1 makes 0 count as one digit; 9 gives 1, 10 gives
// 2 and 4096 gives 4.
std::size_t digitCount(std::size_t value)
{
    std::size_t digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// An element: type byte, key and its NUL, value.
constexpr std::size_t elementLength(std::size_t keyLength, std::size_t valueLength)
{
    return 1 + keyLength + 1 + valueLength;
}

// A 4-byte length, the characters and a NUL, so an empty text still takes 5 bytes.
constexpr std::size_t textValueLength(std::size_t textLength) { return 4 + textLength + 1; }
// A 4-byte length, the elements and the closing 0. An empty document or array is therefore 5 bytes
// long, the smallest length the quick reader accepts.
constexpr std::size_t documentLength(std::size_t elementsLength) { return 4 + elementsLength + 1; }
// With the 26 characters of a ULID this is 4 + 26 + 1 = 31. Type byte and key NUL make it 33, the
// figure IDListLayout uses for an item without its key digits.
constexpr std::size_t nodeIDValueLength = textValueLength(ULID::textLength);

// An array whose items are all "itemLength" long.
std::size_t uniformArrayLength(std::size_t count, std::size_t itemLength)
{
    // Only the keys differ in length, so their digits are summed apart and elementLength gets a
    // key length of 0. For 12 node IDs the keys take 10 * 1 + 2 * 2 = 14 bytes, and the array 5 +
    // 12 * 33 + 14 = 415.
    std::size_t keys = 0;
    for (std::size_t i = 0; i < count; ++i)
        keys += digitCount(i);
    return documentLength(count * elementLength(0, itemLength) + keys);
}

// Counts the value alone; type byte, key and NUL are added by the caller. Each branch must match
// the one for the same type in appendPayload.
std::size_t payloadLength(const SerializedValue& value)
{
    return std::visit(
        [&](const auto& payload) -> std::size_t {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                // A BSON null is only a type byte and a key, with no value bytes.
                return 0;
            } else if constexpr (std::is_same_v<T, bool>) {
                return 1;
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
                return 8;
            } else if constexpr (std::is_same_v<T, Text>) {
                return textValueLength(payload.size());
            } else if constexpr (std::is_same_v<T, SerializedValue::Bytes>) {
                // Items are int64, hence 8. Three bytes take 5 + 3 * 10 + 3 = 38.
                return uniformArrayLength(payload.size(), 8);
            } else if constexpr (std::is_same_v<T, LocalDateTime>) {
                // The two elements take 1 + 7 + 1 + 8 = 17 and 1 + 9 + 1 + 8 = 19 bytes, so a time
                // is 5 + 36 = 41 bytes long.
                return documentLength(elementLength(7, 8) + elementLength(9, 8)); // "stdTime", "utcOffset"
            } else if constexpr (std::is_same_v<T, DateTime>) {
                // Formats the text just to measure it, with the same toString that the writer
                // uses.
                return textValueLength(payload.toString().size());
            } else if constexpr (std::is_same_v<T, NodeID>) {
                return nodeIDValueLength;
            } else if constexpr (std::is_same_v<T, SerializedValue::NodeList>) {
                return uniformArrayLength(payload.size(), nodeIDValueLength);
            } else if constexpr (std::is_same_v<T, SerializedValue::NodePairList>) {
                // Each ID in a pair has a one-digit key and takes 1 + 1 + 1 + 31 = 34 bytes, so a
                // pair is 5 + 68 = 73 bytes long.
                return uniformArrayLength(payload.size(), documentLength(2 * elementLength(1, nodeIDValueLength)));
            } else if constexpr (std::is_same_v<T, SerializedValue::StringList>) {
                // Strings differ in length, so they are added one by one to the 5 bytes of an
                // empty array.
                std::size_t length = documentLength(0);
                for (std::size_t i = 0; i < payload.size(); ++i)
                    length += elementLength(digitCount(i), textValueLength(payload[i].size()));
                return length;
            }
        },
        value.payload());
}

} // namespace

// The length of the document that appendSerializedValue writes, without the type byte and key it
// is stored under. The kind's name counts because it is the key inside.
std::size_t serializedValueBsonLength(const SerializedValue& value)
{
    return documentLength(elementLength(kindName(value.kind()).size(), payloadLength(value)));
}

// The length of the node's document, without the type byte and key around it. A node of type "A"
// without fields takes 12 for type, 13 for version, 35 for id and 13 for fields, and with the
// document's own 5 bytes that makes 78.
std::size_t serializedNodeBsonLength(const SerializedNode& node)
{
    // Starts at the 5 bytes of an empty array; each field then adds only its element.
    std::size_t fields = documentLength(0);
    for (std::size_t i = 0; i < node.fields.size(); ++i) {
        const SerializedNodeField& field = node.fields[i];
        // The bare numbers here and below are the lengths of the keys named beside them, so
        // renaming a key in the writer means changing its number too.
        const std::size_t item = documentLength(elementLength(4, textValueLength(field.name.size())) + // "name"
                                                elementLength(5, serializedValueBsonLength(field.value))); // "value"
        fields += elementLength(digitCount(i), item);
    }
    return documentLength(elementLength(4, textValueLength(node.type.size())) + // "type"
                          elementLength(7, 4) +                                 // "version"
                          elementLength(2, nodeIDValueLength) +                 // "id"
                          elementLength(6, fields));                            // "fields"
}

} // namespace quillo
