// Reading revision files. Only known levels of the document are walked,
// and every element is checked as it is met.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <bson/bson.h>
#include <fmt/format.h>

#include "core/runtime/AutoYielder.h"
#include "librarybase/serialize/sdlang/StringFactory.h"
#include "librarystorage/revisions/RevisionFile.h"
#include "librarybase/revision/RevisionWire.h"
#include "librarystorage/revisions/RevisionFileFormat.h"

namespace quillo {

namespace {

using namespace revisionfile;

// Being noreturn, it can end a function that returns a value, as at the foot of readList and
// readChangedNode.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

[[noreturn]] void wrongType(std::string_view what)
{
    throw std::runtime_error(fmt::format("Revision file: {} has the wrong BSON type.", what));
}

// The next element; false at the end. The iterator checks every length
// against the data; a corrupt element fails the read.
bool next(bson_iter_t& it)
{
    if (bson_iter_next(&it))
        return true;
    // bson_iter_next gives false both at the end and at a corrupt element, and sets err_off for
    // the second. Without this test a list cut off by damage would be taken for a shorter,
    // complete one.
    if (it.err_off != 0)
        fail("Revision file: the document is malformed.");
    return false;
}

std::string_view keyOf(const bson_iter_t& it) { return {bson_iter_key(&it), bson_iter_key_len(&it)}; }

// The view points into the input itself, so whatever is kept must be copied before the caller lets
// the input go; internedText does this through str().
std::string_view textOf(const bson_iter_t& it, std::string_view what)
{
    if (bson_iter_type(&it) != BSON_TYPE_UTF8)
        wrongType(what);
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    return {text, length};
}

Text internedText(const bson_iter_t& it, std::string_view what) { return str(textOf(it, what)); }

// No conversion between integer widths: an INT64 element is refused here, just as int64Of refuses
// an INT32.
std::int32_t int32Of(const bson_iter_t& it, std::string_view what)
{
    if (bson_iter_type(&it) != BSON_TYPE_INT32)
        wrongType(what);
    return bson_iter_int32(&it);
}

std::int64_t int64Of(const bson_iter_t& it, std::string_view what)
{
    if (bson_iter_type(&it) != BSON_TYPE_INT64)
        wrongType(what);
    return bson_iter_int64(&it);
}

// Iterates the members of a document or array element.
bson_iter_t childOf(const bson_iter_t& it, bson_type_t type, std::string_view what)
{
    // The child iterator stands before its first element, so next() or find() has to be called
    // before anything is read from it. A nested document that libbson cannot open is reported as a
    // wrong type too.
    bson_iter_t child;
    if (bson_iter_type(&it) != type || !bson_iter_recurse(&it, &child))
        wrongType(what);
    return child;
}

// The data pointer refers to the input; nothing is copied until a caller builds its own value from
// it.
struct Binary {
    bson_subtype_t subtype;
    const std::uint8_t* data;
    std::uint32_t size;
};

Binary binaryOf(const bson_iter_t& it, std::string_view what)
{
    if (bson_iter_type(&it) != BSON_TYPE_BINARY)
        wrongType(what);
    Binary binary{};
    bson_iter_binary(&it, &binary.subtype, &binary.size, &binary.data);
    return binary;
}

// The element must carry the hash subtype; one that revisionIDOfBson does not accept ends the
// whole read.
RevisionID hashOf(const bson_iter_t& it)
{
    const auto hash = revisionIDOfBson(&it, hashSubtype);
    if (!hash)
        fail("Expected SHA512 hash value.");
    return *hash;
}

// Copies exactly 16 bytes without knowing the size, so the caller must have checked it; the
// overload taking a Binary does.
NodeID nodeIDOf(const std::uint8_t* data)
{
    ULID ulid;
    std::memcpy(ulid.data.data(), data, 16);
    return NodeID(ulid);
}

// Searches a copy of the iterator, so `document` stays at the start and several keys can be looked
// up in whatever order the file has them. Pass an iterator that has not been advanced, or the keys
// already passed are missed. Of equal keys the first is found.
bool find(const bson_iter_t& document, const char* key, bson_iter_t& found)
{
    found = document;
    return bson_iter_find(&found, key);
}

// Rounds down to whole seconds, also before 1970, where C++ division rounds towards zero. For -500
// the quotient is 0 and the remainder negative, so seconds becomes -1; then days is 0 and rest -1,
// corrected to day -1 and 86399, which is 1969-12-31 23:59:59.
DateTime dateTimeOf(std::int64_t milliseconds)
{
    std::int64_t seconds = milliseconds / 1000;
    if (milliseconds % 1000 < 0)
        --seconds;
    std::int64_t days = seconds / 86'400;
    std::int64_t rest = seconds % 86'400;
    if (rest < 0) {
        rest += 86'400;
        --days;
    }
    const CivilDate date = civilFromDays(days + unixEpochDays);
    // Has to come before the casts below, which would silently cut a far-off year down to 16 bits.
    if (date.year < DateTime::smallest().year || date.year > DateTime::largest().year)
        fail("Revision file: a date lies outside the years a date value can hold.");
    return {static_cast<std::int16_t>(date.year), static_cast<std::uint8_t>(date.month),
            static_cast<std::uint8_t>(date.day), static_cast<std::uint8_t>(rest / 3600),
            static_cast<std::uint8_t>(rest / 60 % 60), static_cast<std::uint8_t>(rest % 60)};
}

NodeID nodeIDOf(const Binary& binary)
{
    // More than 16 bytes are accepted, and the first 16 make the id.
    if (binary.size < 16)
        fail("Revision file: a node id is shorter than 16 bytes.");
    return nodeIDOf(binary.data);
}

// A node value where the format allows nothing else. Anything else is
// refused before it is read, so a list never holds a list: the values of
// a revision file nest at most two levels deep (a list, then its items).
NodeID readNodeValue(const bson_iter_t& it)
{
    if (bson_iter_type(&it) != BSON_TYPE_BINARY)
        fail("Revision file: expected a node value.");
    const Binary binary = binaryOf(it, "a node value");
    if (binary.subtype != nodeSubtype)
        fail("Revision file: expected a node value.");
    return nodeIDOf(binary);
}

// The first item is a text tag that names the element type, as in ["node", id, id]. The tag is
// what gives an empty list its kind: ["string"] reads as a string list with no items, while an
// array without a tag is refused.
SerializedValue readList(const bson_iter_t& element)
{
    bson_iter_t it = childOf(element, BSON_TYPE_ARRAY, "a list value");
    if (!next(it) || bson_iter_type(&it) != BSON_TYPE_UTF8)
        fail("Invalid BSON array");
    const std::string_view tag = textOf(it, "a list tag");
    if (tag == "node") {
        std::vector<NodeID> items;
        while (next(it))
            items.push_back(readNodeValue(it));
        return SerializedValue(std::move(items));
    }
    if (tag == "string") {
        std::vector<Text> items;
        while (next(it))
            items.push_back(internedText(it, "a string list item"));
        return SerializedValue(std::move(items));
    }
    if (tag == "nodePair") {
        std::vector<NodeIDPair> items;
        while (next(it)) {
            // Both members are looked up by name, so their order in the file is free and
            // additional members are ignored.
            bson_iter_t pair = childOf(it, BSON_TYPE_DOCUMENT, "a node pair");
            bson_iter_t key, value;
            if (!find(pair, "key", key) || !find(pair, "value", value))
                fail("Revision file: a node pair lacks its key or value.");
            items.emplace_back(readNodeValue(key), readNodeValue(value));
        }
        return SerializedValue(std::move(items));
    }
    fail("Invalid BSON array type");
}

// The BSON type alone decides the kind of value, except that binaries are told apart by subtype
// and arrays by their tag. INT32 is not a value type here and ends in the default case; integers
// are stored as INT64.
SerializedValue readValue(const bson_iter_t& it)
{
    switch (bson_iter_type(&it)) {
    case BSON_TYPE_DOUBLE:
        return SerializedValue(bson_iter_double(&it));
    case BSON_TYPE_UTF8:
        return SerializedValue(internedText(it, "a text value"));
    case BSON_TYPE_DOCUMENT: {
        const bson_iter_t document = childOf(it, BSON_TYPE_DOCUMENT, "a time value");
        bson_iter_t stdTime, offset;
        if (!find(document, "stdTime", stdTime))
            fail("Invalid BSON object");
        // The offset may go by either name; if both are there, utcOffset wins, since gmtOffset is
        // looked up only when the first search fails. The writer uses utcOffset.
        if (!find(document, "utcOffset", offset) && !find(document, "gmtOffset", offset))
            wrongType("the UTC offset of a time value");
        return SerializedValue(LocalDateTime(int64Of(stdTime, "the time of a time value"),
                                             int64Of(offset, "the UTC offset of a time value")));
    }
    case BSON_TYPE_ARRAY:
        return readList(it);
    case BSON_TYPE_BINARY: {
        const Binary binary = binaryOf(it, "a value");
        // The generic subtype means plain bytes, copied into a vector of their own; the node
        // subtype means an id. Other subtypes are refused rather than passed on as bytes.
        if (binary.subtype == BSON_SUBTYPE_BINARY)
            return SerializedValue(std::vector<std::uint8_t>(binary.data, binary.data + binary.size));
        if (binary.subtype == nodeSubtype)
            return SerializedValue(nodeIDOf(binary));
        fail("Unexpected binary data type");
    }
    case BSON_TYPE_BOOL:
        return SerializedValue(bson_iter_bool(&it));
    case BSON_TYPE_DATE_TIME:
        return SerializedValue(dateTimeOf(bson_iter_date_time(&it)));
    case BSON_TYPE_NULL:
        return SerializedValue::null_();
    case BSON_TYPE_INT64:
        return SerializedValue(bson_iter_int64(&it));
    default:
        fail("Invalid BSON type");
    }
}

// Type, id, version and fields must all be present, in whatever order, and a missing one is
// reported like one of the wrong type. A node without fields still needs an empty "fields"
// document.
SerializedNode readNode(const bson_iter_t& element)
{
    const bson_iter_t document = childOf(element, BSON_TYPE_DOCUMENT, "a node");
    bson_iter_t type, id, version, fields;
    SerializedNode node;
    if (!find(document, "type", type))
        wrongType("the type of a node");
    node.type = internedText(type, "the type of a node");
    if (!find(document, "id", id))
        wrongType("the id of a node");
    node.id = nodeIDOf(binaryOf(id, "the id of a node"));
    if (!find(document, "version", version))
        wrongType("the version of a node");
    node.version_ = int32Of(version, "the version of a node");
    if (!find(document, "fields", fields))
        wrongType("the fields of a node");
    bson_iter_t field = childOf(fields, BSON_TYPE_DOCUMENT, "the fields of a node");
    std::vector<SerializedNodeField> read;
    // Fields keep the order of the file, and a repeated name is not looked for.
    while (next(field))
        read.push_back({str(keyOf(field)), readValue(field)});
    node.fields = SharedArray<SerializedNodeField>(std::move(read));
    return node;
}

// Items of "match" and "remove" runs have a plainer form than list values: there is no tag, ids
// are text instead of binary, and a pair is an array of two texts instead of a document with "key"
// and "value". appendPlainItem writes the same form.
template <class T>
T plainItem(const bson_iter_t& it)
{
    if constexpr (std::is_same_v<T, NodeID>) {
        return NodeID::fromString(textOf(it, "a node list item"));
    } else if constexpr (std::is_same_v<T, NodeIDPair>) {
        bson_iter_t pair = childOf(it, BSON_TYPE_ARRAY, "a node pair item");
        NodeIDPair result;
        // Elements are taken by position and their array keys are not looked at; anything after
        // the second is ignored.
        if (!next(pair))
            fail("Revision file: a node pair item lacks its first node.");
        result.first = NodeID::fromString(textOf(pair, "a node pair item"));
        if (!next(pair))
            fail("Revision file: a node pair item lacks its second node.");
        result.second = NodeID::fromString(textOf(pair, "a node pair item"));
        return result;
    } else {
        return internedText(it, "a string list item");
    }
}

// The items of an inserted run: a list value of the script's element type.
template <class T>
std::vector<T> insertedItems(const bson_iter_t& it)
{
    // Tested ahead of readList so that an insert holding a length or some other value gets the
    // message about inserted runs instead of a general one.
    if (bson_iter_type(&it) != BSON_TYPE_ARRAY)
        fail("Revision file: an inserted run holds a list of another kind.");
    const SerializedValue value = readList(it);
    using List = std::conditional_t<std::is_same_v<T, NodeID>, SerializedValue::NodeList,
                                    std::conditional_t<std::is_same_v<T, NodeIDPair>, SerializedValue::NodePairList,
                                                       SerializedValue::StringList>>;
    // The tag in the file and the element type T must agree: under "stringList" an insert of
    // ["node", id] is refused here, before get() asks for a list of the wrong kind.
    if (value.kind() != SerializedValue::kindOf<List>())
        fail("Revision file: an inserted run holds a list of another kind.");
    return value.get<List>().toVector();
}

// Each array element is a document whose first key names the kind of change. For strings,
// [{"match": 3}, {"insert": ["string", "a"]}, {"remove": ["b"]}] becomes a match of length 3, an
// insert of "a" and a remove that holds its item "b". Changes stay in file order.
template <class T>
ChangeList<T> readListChanges(const bson_iter_t& element)
{
    bson_iter_t it = childOf(element, BSON_TYPE_ARRAY, "a list change");
    ChangeList<T> changes;
    while (next(it)) {
        bson_iter_t change = childOf(it, BSON_TYPE_DOCUMENT, "a list change");
        // The one call to next() puts the iterator on the change itself; keys after the first are
        // not read, and an empty document is refused.
        if (!next(change))
            fail("Invalid list change kind");
        const std::string_view key = keyOf(change);
        if (key == "insert") {
            changes.push_back(Change<T>::insert(insertedItems<T>(change)));
            continue;
        }
        ChangeKind kind;
        if (key == "match")
            kind = ChangeKind::match;
        else if (key == "remove")
            kind = ChangeKind::remove;
        else
            fail("Invalid list change kind");
        // A match or remove gives either a count or the items themselves. The count must be INT64;
        // zero passes and a negative one is refused before a change is built from it.
        if (bson_iter_type(&change) == BSON_TYPE_INT64) {
            const std::int64_t length = bson_iter_int64(&change);
            if (length < 0)
                fail("Revision file: a list change has a negative length.");
            changes.push_back(Change<T>::withLength(kind, length));
            continue;
        }
        bson_iter_t items = childOf(change, BSON_TYPE_ARRAY, "the items of a list change");
        std::vector<T> read;
        while (next(items))
            read.push_back(plainItem<T>(items));
        changes.push_back(Change<T>::withItems(kind, std::move(read)));
    }
    return changes;
}

// The first key chooses both the kind of change and the element type for readListChanges. An empty
// document is an error, so a field without a change has to be left out by the writer.
ValueDiff readFieldDiff(const bson_iter_t& element)
{
    bson_iter_t it = childOf(element, BSON_TYPE_DOCUMENT, "a field change");
    if (!next(it))
        fail("Invalid change kind");
    const std::string_view key = keyOf(it);
    if (key == "newValue")
        return ValueDiff(readValue(it));
    if (key == "nodeList")
        return ValueDiff(readListChanges<NodeID>(it));
    if (key == "stringList")
        return ValueDiff(readListChanges<Text>(it));
    if (key == "nodePairList")
        return ValueDiff(readListChanges<NodeIDPair>(it));
    fail("Invalid change kind");
}

// Unlike readNode, this demands no key: what is absent keeps the default of a new NodeDiff, which
// is how missing "fields" and "removedFields" come to mean none. Unknown keys are passed over.
NodeDiff readNodeDiff(const bson_iter_t& element)
{
    bson_iter_t it = childOf(element, BSON_TYPE_DOCUMENT, "a node change");
    NodeDiff diff;
    while (next(it)) {
        const std::string_view key = keyOf(it);
        if (key == "id") {
            diff.id = readNodeValue(it);
        } else if (key == "type") {
            diff.type = internedText(it, "the type of a node change");
        } else if (key == "version") {
            diff.version_ = int32Of(it, "the version of a node change");
        } else if (key == "fields") {
            bson_iter_t field = childOf(it, BSON_TYPE_DOCUMENT, "the fields of a node change");
            while (next(field))
                diff.fields.push_back({str(keyOf(field)), readFieldDiff(field)});
        } else if (key == "removedFields") {
            bson_iter_t name = childOf(it, BSON_TYPE_ARRAY, "the removed fields of a node change");
            while (next(name))
                diff.removedFields.push_back(internedText(name, "a removed field name"));
        }
    }
    return diff;
}

// "added" carries a complete node, "modified" a node diff, and "unchanged" just a node id. That
// last key is the one appendChangedNode writes for a removed node, so the two functions must keep
// using the same word.
ChangedNode readChangedNode(const bson_iter_t& element)
{
    bson_iter_t it = childOf(element, BSON_TYPE_DOCUMENT, "a changed node");
    if (!next(it))
        fail("Unknown changed node kind.");
    const std::string_view key = keyOf(it);
    if (key == "added")
        return ChangedNode(readNode(it));
    if (key == "modified")
        return ChangedNode(readNodeDiff(it));
    if (key == "unchanged")
        return ChangedNode(readNodeValue(it));
    fail("Unknown changed node kind.");
}

// The document after the magic, checked before anything walks it.
class InputDocument {
public:
    // The caller must have matched the magic already, because subspan(4) needs at least four bytes
    // of input.
    explicit InputDocument(std::span<const std::uint8_t> input)
    {
        const std::span<const std::uint8_t> body = input.subspan(4);
        // Five bytes are the smallest BSON document: a four-byte length, which counts itself, and
        // the closing zero.
        if (body.size() < 5)
            fail("Revision file: the document is truncated.");
        std::uint32_t declared = 0;
        std::memcpy(&declared, body.data(), 4);
        declared = BSON_UINT32_FROM_LE(declared);
        // The declared length limits what is read. With 20 bytes after the magic, a declared 12
        // makes a document of the first 12 and ignores the rest, while a declared 30 is refused
        // before libbson could look past the end.
        if (declared < 5 || declared > body.size())
            fail("Revision file: the document is truncated.");
        // The bson_t borrows the bytes instead of copying them, so the input must outlive this
        // object and its iterators.
        if (!bson_init_static(&m_document, body.data(), declared))
            fail("Revision file: the document is malformed.");
        // The readers walk known levels only and check every element as
        // they go, so the document needs no recursive validation first.
    }

    // Stands before the first element, as next() expects.
    bson_iter_t begin() const
    {
        bson_iter_t it;
        bson_iter_init(&it, &m_document);
        return it;
    }

private:
    bson_t m_document;
};

// Shared walk for both kinds of record. Top-level keys may come in any order, and unknown ones are
// skipped. A null baseRevision makes that key unknown, which is how the full-revision reader
// ignores it. Info goes straight into the caller's record, so after a failure the parts already
// read stay there.
template <class OnNode>
void readRecord(std::span<const std::uint8_t> input, RevisionInfo& info, RevisionID* baseRevision, bool infoOnly,
                OnNode onNode)
{
    const InputDocument document(input);
    bson_iter_t it = document.begin();
    while (next(it)) {
        const std::string_view key = keyOf(it);
        if (key == "hash") {
            info.hash = hashOf(it);
        } else if (key == "parents") {
            bson_iter_t parent = childOf(it, BSON_TYPE_ARRAY, "the parents");
            std::vector<RevisionID> parents;
            while (next(parent))
                parents.push_back(hashOf(parent));
            // The list replaces the old one as a whole once its last item has been read; the
            // headers below are handled the same way.
            info.parents = SharedArray<RevisionID>(std::move(parents));
        } else if (key == "headers") {
            bson_iter_t header = childOf(it, BSON_TYPE_DOCUMENT, "the headers");
            std::vector<RevisionHeader> headers;
            while (next(header))
                headers.push_back({str(keyOf(header)), internedText(header, "a header value")});
            info.headers = SharedArray<RevisionHeader>(std::move(headers));
        } else if (key == "baseRevision" && baseRevision) {
            *baseRevision = hashOf(it);
        } else if (key == "nodes" && !infoOnly) {
            // With infoOnly the array is stepped over as a single element, so damage inside a node
            // goes unnoticed in that mode.
            bson_iter_t node = childOf(it, BSON_TYPE_ARRAY, "the nodes");
            while (next(node))
                onNode(node);
        }
    }
}

// The size test comes first so that data shorter than the magic, or empty, gives false instead of
// being read past its end.
bool startsWith(std::span<const std::uint8_t> data, std::string_view magic)
{
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

} // namespace

bool isLegacyRevisionData(std::span<const std::uint8_t> data)
{
    return startsWith(data, "BS01") || startsWith(data, "BD01");
}

void deserializeRevisionFile(std::span<const std::uint8_t> input, LibraryRevision& destination, bool infoOnly,
                             AutoYielder* yielder)
{
    if (!startsWith(input, fullMagic))
        fail("Invalid revision magic value");
    // Starts from the nodes the destination already has, so nodes read from the file are added
    // behind them. The destination gets the result at the end, and its node list stays as it was
    // if a node fails to read.
    std::vector<SerializedNode> nodes(destination.nodes.begin(), destination.nodes.end());
    const std::size_t before = nodes.size();
    readRecord(input, destination.info, nullptr, infoOnly, [&](const bson_iter_t& node) {
        nodes.push_back(readNode(node));
        // Iterators still point into the input at this moment, so its memory must stay valid and
        // unchanged while the yielder runs.
        if (yielder)
            yielder->checkpoint();
    });
    // When no node was read, with infoOnly for instance, the destination keeps its present array
    // and is not given a new one of equal content.
    if (nodes.size() != before)
        destination.nodes = SharedArray<SerializedNode>(std::move(nodes));
}

void deserializeRevisionFile(std::span<const std::uint8_t> input, RevisionDiff& destination, bool infoOnly)
{
    if (!startsWith(input, diffMagic))
        fail("Invalid diff magic value");
    // Changed nodes are appended to the destination one by one, so those read before a failure
    // remain in it.
    readRecord(input, destination.info, &destination.baseRevision, infoOnly,
               [&](const bson_iter_t& node) { destination.nodes.push_back(readChangedNode(node)); });
}

// The magic is compared here to choose the record type and again inside the reader that is called.
// A record that fails halfway is dropped with the exception, so the caller gets a complete record
// or none.
RevisionFileContent readRevisionFile(std::span<const std::uint8_t> input, bool infoOnly, AutoYielder* yielder)
{
    if (startsWith(input, fullMagic)) {
        LibraryRevision revision;
        deserializeRevisionFile(input, revision, infoOnly, yielder);
        return revision;
    }
    if (startsWith(input, diffMagic)) {
        RevisionDiff diff;
        deserializeRevisionFile(input, diff, infoOnly);
        return diff;
    }
    std::string message = "Invalid revision magic value: ";
    // Prints at most four bytes and fewer for shorter input: "BS01" ends the message with "42 53
    // 30 31", and empty input adds nothing.
    for (std::size_t i = 0; i < std::min<std::size_t>(4, input.size()); ++i)
        message += fmt::format("{}{:02X}", i ? " " : "", input[i]);
    throw std::runtime_error(message);
}

} // namespace quillo
