/*
 * Converts library revisions and revision diffs to and from a byte string made of a four-character
 * magic and one BSON document. Writing starts in the two serializeRevisionFile overloads, which
 * fill a Document through nested Child objects and put the magic in front last. Reading checks the
 * magic first; readRecord then walks the top-level members and hands node elements to a callback
 * that builds a SerializedNode or a ChangedNode. The append and read functions mirror each other,
 * so a key, tag or BSON type changed on one side must change on the other.
 */
#include "librarystorage/revisions/RevisionFile.h"

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <bson/bson.h>
#include <fmt/format.h>

#include "base/math/CivilDate.h"
#include "core/runtime/AutoYielder.h"
#include "filesystem/metadata/MetadataWire.h"
#include "librarybase/serialize/sdlang/StringFactory.h"

namespace quillo {

namespace {

using Kind = SerializedValue::Kind;

// The magic decides which of the two record layouts follows. Both must stay four characters long,
// because InputDocument skips exactly four bytes.
constexpr std::string_view fullMagic = "BS02";
constexpr std::string_view diffMagic = "BD02";
// BSON leaves subtypes from 0x80 up to applications. With separate subtypes, readValue can tell a
// node id from plain bytes, and hashOf can refuse other binary data.
constexpr bson_subtype_t nodeSubtype = static_cast<bson_subtype_t>(0x80);
constexpr bson_subtype_t hashSubtype = static_cast<bson_subtype_t>(0x81);
constexpr std::int64_t millisecondsPerDay = 86'400'000;
// The number daysFromCivil gives the Unix epoch. Subtracting it on writing and adding it on
// reading keeps stored dates relative to 1970, whatever day the civil functions count from.
const std::int64_t unixEpochDays = daysFromCivil(1970, 1, 1);

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// libbson reports a failed append only through its bool result, so the writers pass the result of
// each append through here.
void check(bool appended) { wire::checkAppend(appended); }

// An empty name may be a view of no characters at all.
const char* keyText(std::string_view key) { return key.data() ? key.data() : ""; }

// ---- writing ----------------------------------------------------------------

// A document or array being written into its parent; closed explicitly.
class Child {
public:
    // libbson builds the child inside the parent's buffer, so nothing else may be appended to the
    // parent until close(). With nested children, the innermost has to be closed first.
    Child(bson_t* parent, std::string_view key, bool array) : m_parent(parent)
    {
        check(array ? bson_append_array_begin(parent, keyText(key), static_cast<int>(key.size()), &m_child)
                    : bson_append_document_begin(parent, keyText(key), static_cast<int>(key.size()), &m_child));
        m_array = array;
    }
    // An open child and its parent are linked by pointers and share one buffer, so a copied bson_t
    // would go stale as soon as either side grew.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // An unclosed child (after a failure) goes with its parent's buffer.
    ~Child() = default;

    bson_t* get() { return &m_child; }
    // Ends the child with the call that matches its begin and adds its length to the parent. Until
    // then the parent's own length does not cover the child.
    void close()
    {
        check(m_array ? bson_append_array_end(m_parent, &m_child) : bson_append_document_end(m_parent, &m_child));
    }

private:
    bson_t* m_parent;
    bson_t m_child;
    bool m_array = false;
};

// Decimal array keys without allocation.
class ArrayKeys {
public:
    // The view points either at static text inside libbson or at m_buffer, so it must be used
    // before the next call and while this object lives. Each array needs a fresh ArrayKeys, since
    // the count starts at 0.
    std::string_view next()
    {
        const char* key = nullptr;
        const std::size_t length = bson_uint32_to_string(m_index++, &key, m_buffer, sizeof m_buffer);
        return {key, length};
    }

private:
    std::uint32_t m_index = 0;
    // The longest key, 4294967295, takes ten digits and a terminating zero.
    char m_buffer[16];
};

int keyLength(std::string_view key) { return static_cast<int>(key.size()); }

void appendBinary(bson_t* document, std::string_view key, bson_subtype_t subtype, const std::uint8_t* data,
                  std::size_t size)
{
    check(bson_append_binary(document, keyText(key), keyLength(key), subtype, data, static_cast<std::uint32_t>(size)));
}

// Writes the 16 raw bytes of the id. Match and remove items in list changes use the text form
// instead, see appendPlainItem.
void appendNodeID(bson_t* document, std::string_view key, const NodeID& id)
{
    appendBinary(document, key, nodeSubtype, id.id.data.data(), 16);
}

void appendHash(bson_t* document, std::string_view key, const RevisionID& id)
{
    appendBinary(document, key, hashSubtype, id.bytes.data(), id.bytes.size());
}

void appendText(bson_t* document, std::string_view key, std::string_view text)
{
    // An empty view may have no characters at all; libbson takes a null value for a null element.
    const char* characters = text.data() ? text.data() : "";
    check(bson_append_utf8(document, keyText(key), keyLength(key), characters, static_cast<int>(text.size())));
}

// Counts milliseconds from 1970 and adds half a second, which dateTimeOf drops again. For example,
// 1970-01-02 00:00:01 gives 1 day and 1 second, so 86,400,000 + 1,000 + 500 = 86,401,500. One
// second before the epoch gives -86,400,000 + 86,399,000 + 500 = -500.
std::int64_t dateTimeMilliseconds(const DateTime& value)
{
    const std::int64_t days = daysFromCivil(value.year, value.month, value.day) - unixEpochDays;
    const std::int64_t seconds = value.hour * 3600 + value.minute * 60 + value.second;
    return days * millisecondsPerDay + seconds * 1000 + 500;
}

// Picks a BSON form from which readValue can recover the kind without any further hint. Two kinds
// must therefore never share a form: integers are always int64, the only embedded document is a
// time value, and lists carry a tag.
void appendValue(bson_t* document, std::string_view key, const SerializedValue& value)
{
    const char* k = keyText(key);
    const int length = keyLength(key);
    switch (value.kind()) {
    case Kind::null_:
        check(bson_append_null(document, k, length));
        return;
    case Kind::boolean:
        check(bson_append_bool(document, k, length, value.get<bool>()));
        return;
    case Kind::integer:
        check(bson_append_int64(document, k, length, value.get<std::int64_t>()));
        return;
    case Kind::floating:
        check(bson_append_double(document, k, length, value.get<double>()));
        return;
    case Kind::text:
        appendText(document, key, value.get<Text>().view());
        return;
    // The generic binary subtype marks plain bytes; a node id has the same BSON type but
    // nodeSubtype.
    case Kind::bytes: {
        const auto& bytes = value.get<SerializedValue::Bytes>();
        appendBinary(document, key, BSON_SUBTYPE_BINARY, bytes.begin(), bytes.size());
        return;
    }
    case Kind::time: {
        const auto& time = value.get<LocalDateTime>();
        Child child(document, key, false);
        check(bson_append_int64(child.get(), "stdTime", -1, time.stdTime));
        check(bson_append_int64(child.get(), "utcOffset", -1, time.utcOffset));
        child.close();
        return;
    }
    case Kind::dateTime:
        check(bson_append_date_time(document, k, length, dateTimeMilliseconds(value.get<DateTime>())));
        return;
    case Kind::node:
        appendNodeID(document, key, value.get<NodeID>());
        return;
    // The tag takes index 0 and the ids follow from index 1, so two ids become ["node", id, id].
    // An empty list is still written as ["node"], which keeps its kind; readList rejects an array
    // without a tag.
    case Kind::nodeList: {
        Child child(document, key, true);
        ArrayKeys keys;
        appendText(child.get(), keys.next(), "node");
        for (const NodeID& id : value.get<SerializedValue::NodeList>())
            appendNodeID(child.get(), keys.next(), id);
        child.close();
        return;
    }
    case Kind::nodePairList: {
        Child child(document, key, true);
        ArrayKeys keys;
        appendText(child.get(), keys.next(), "nodePair");
        for (const NodeIDPair& pair : value.get<SerializedValue::NodePairList>()) {
            // Each pair becomes a small document with named members, unlike the two-element array
            // that appendPlainItem writes for a pair.
            Child item(child.get(), keys.next(), false);
            appendNodeID(item.get(), "key", pair.first);
            appendNodeID(item.get(), "value", pair.second);
            item.close();
        }
        child.close();
        return;
    }
    case Kind::stringList: {
        Child child(document, key, true);
        ArrayKeys keys;
        appendText(child.get(), keys.next(), "string");
        for (const Text& item : value.get<SerializedValue::StringList>())
            appendText(child.get(), keys.next(), item.view());
        child.close();
        return;
    }
    }
}

// Indices of the entries to write when a key may occur once per document:
// of equal names only the last one stays, in its own place.
template <class Range, class NameOf>
std::vector<std::size_t> lastOfEachName(const Range& items, NameOf nameOf)
{
    // Walking backwards makes the first sighting of a name its last occurrence. For the names a,
    // b, a the loop keeps 2, then 1, and skips 0; the reversed result is 1, 2, so the original
    // order survives. The set holds views, so the names must outlive this call.
    std::vector<std::size_t> kept;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = items.size(); i-- > 0;)
        if (seen.insert(nameOf(items[i])).second)
            kept.push_back(i);
    return {kept.rbegin(), kept.rend()};
}

// All four members are always written, even when there are no fields, because readNode fails if
// one is missing. The version has to be int32, the only type int32Of accepts.
void writeNode(bson_t* document, const SerializedNode& node)
{
    appendText(document, "type", node.type.view());
    check(bson_append_int32(document, "version", -1, node.version_));
    appendNodeID(document, "id", node.id);
    Child fields(document, "fields", false);
    const auto& list = node.fields;
    for (std::size_t i : lastOfEachName(list, [](const SerializedNodeField& f) { return f.name.view(); }))
        appendValue(fields.get(), list[i].name.view(), list[i].value);
    fields.close();
}

// Writes one item of a match or remove run. Ids go out as text and a pair as an array of two
// texts, with no tag in front of the run; plainItem reads this same form.
template <class T>
void appendPlainItem(bson_t* document, std::string_view key, const T& item)
{
    if constexpr (std::is_same_v<T, NodeID>) {
        appendText(document, key, item.toString());
    } else if constexpr (std::is_same_v<T, NodeIDPair>) {
        Child pair(document, key, true);
        appendText(pair.get(), "0", item.first.toString());
        appendText(pair.get(), "1", item.second.toString());
        pair.close();
    } else {
        appendText(document, key, item.view());
    }
}

// Wraps a run of items in a SerializedValue, so that inserted items take the tagged list form of
// appendValue.
template <class T>
SerializedValue typedList(std::span<const T> items)
{
    return SerializedValue(std::vector<T>(items.begin(), items.end()));
}

// Writes each change as a document with one member, named after the change kind. An insert holds a
// tagged list such as ["string", "a"], a run known only by its length holds an int64 such as 3,
// and a run with items holds a plain array such as ["a", "b"]. The order of the changes is kept.
template <class T>
void appendListChanges(bson_t* document, std::string_view key, const ChangeList<T>& changes)
{
    Child array(document, key, true);
    ArrayKeys keys;
    for (const Change<T>& change : changes) {
        Child element(array.get(), keys.next(), false);
        const std::string_view name = changeKindName(change.kind());
        if (change.kind() == ChangeKind::insert) {
            appendValue(element.get(), name, typedList(change.items()));
        } else if (!change.hasItems()) {
            check(bson_append_int64(element.get(), keyText(name), keyLength(name), change.length()));
        } else {
            Child items(element.get(), name, true);
            ArrayKeys itemKeys;
            for (const T& item : change.items())
                appendPlainItem(items.get(), itemKeys.next(), item);
            items.close();
        }
        element.close();
    }
    array.close();
}

void appendFieldDiff(bson_t* document, std::string_view key, const ValueDiff& diff)
{
    Child child(document, key, false);
    switch (diff.kind()) {
    // This case would leave an empty document, which readFieldDiff rejects. writeNodeDiff filters
    // unchanged fields out before calling here.
    case ValueDiff::Kind::unchanged:
        break;
    case ValueDiff::Kind::newValue:
        appendValue(child.get(), "newValue", diff.newValue());
        break;
    case ValueDiff::Kind::nodeListChanges:
        appendListChanges(child.get(), "nodeList", *diff.changes<NodeID>());
        break;
    case ValueDiff::Kind::nodePairListChanges:
        appendListChanges(child.get(), "nodePairList", *diff.changes<NodeIDPair>());
        break;
    case ValueDiff::Kind::stringListChanges:
        appendListChanges(child.get(), "stringList", *diff.changes<Text>());
        break;
    }
    child.close();
}

// Collects the field changes in a document of its own first, because the "fields" member is left
// out when nothing changed. That document is not a Child and owns its memory, so it has to be
// destroyed on both the normal and the failing path.
void writeNodeDiff(bson_t* document, const NodeDiff& diff)
{
    bson_t fields = BSON_INITIALIZER;
    try {
        std::vector<const NodeDiffField*> changed;
        // Unchanged entries must go before names are made unique; otherwise a later unchanged
        // entry would displace an earlier real change of the same name. The pointers refer into
        // diff.fields and are used only within this function.
        for (const NodeDiffField& field : diff.fields)
            if (field.value.kind() != ValueDiff::Kind::unchanged)
                changed.push_back(&field);
        for (std::size_t i : lastOfEachName(changed, [](const NodeDiffField* f) { return f->name.view(); }))
            appendFieldDiff(&fields, changed[i]->name.view(), changed[i]->value);
        appendText(document, "type", diff.type.view());
        check(bson_append_int32(document, "version", -1, diff.version_));
        appendNodeID(document, "id", diff.id);
        // The append copies the collected fields into the target, so the temporary document can be
        // destroyed afterwards.
        if (!bson_empty(&fields))
            check(bson_append_document(document, "fields", -1, &fields));
    } catch (...) {
        bson_destroy(&fields);
        throw;
    }
    bson_destroy(&fields);
    // Written only when there is something to list; readNodeDiff leaves its list empty when the
    // member is absent.
    if (!diff.removedFields.empty()) {
        Child removed(document, "removedFields", true);
        ArrayKeys keys;
        for (const Text& name : diff.removedFields)
            appendText(removed.get(), keys.next(), name.view());
        removed.close();
    }
}

void appendChangedNode(bson_t* document, std::string_view key, const ChangedNode& change)
{
    Child child(document, key, false);
    switch (change.kind()) {
    // A removed node is stored under the key "unchanged" with nothing but its id. readChangedNode
    // expects that key, so renaming it here alone would make such files unreadable.
    case ChangedNode::Kind::removed:
        appendNodeID(child.get(), "unchanged", change.removed());
        break;
    case ChangedNode::Kind::added: {
        Child node(child.get(), "added", false);
        writeNode(node.get(), change.added());
        node.close();
        break;
    }
    case ChangedNode::Kind::modified: {
        Child node(child.get(), "modified", false);
        writeNodeDiff(node.get(), change.modified());
        node.close();
        break;
    }
    }
    child.close();
}

// Shared by both record layouts. Parents keep their order and any repeats, while headers become
// members of a document, so of equal header names only the last is written.
void writeInfo(bson_t* document, const RevisionInfo& info)
{
    appendHash(document, "hash", info.hash);
    Child parents(document, "parents", true);
    ArrayKeys keys;
    for (const RevisionID& parent : info.parents)
        appendHash(parents.get(), keys.next(), parent);
    parents.close();
    Child headers(document, "headers", false);
    const auto& list = info.headers;
    for (std::size_t i : lastOfEachName(list, [](const RevisionHeader& h) { return h.name.view(); }))
        appendText(headers.get(), list[i].name.view(), list[i].value.view());
    headers.close();
}

// Owns the top-level BSON document and releases it on every exit, including an exception from a
// writer. It cannot be copied, since two owners would destroy the same buffer.
class Document {
public:
    Document() { bson_init(&m_document); }
    ~Document() { bson_destroy(&m_document); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    bson_t* get() { return &m_document; }

    // Copies the finished document behind the magic. Every Child has to be closed before this
    // call, or the length used here would miss its contents.
    std::string withMagic(std::string_view magic) const
    {
        std::string bytes(magic);
        bytes.append(reinterpret_cast<const char*>(bson_get_data(&m_document)), m_document.len);
        return bytes;
    }

private:
    bson_t m_document;
};

// ---- reading ----------------------------------------------------------------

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
    if (it.err_off != 0)
        fail("Revision file: the document is malformed.");
    return false;
}

// The view points into the input buffer, so it stays valid when the iterator moves on but not
// after the input is gone. The same holds for textOf and for the data of binaryOf.
std::string_view keyOf(const bson_iter_t& it) { return {bson_iter_key(&it), bson_iter_key_len(&it)}; }

// The type is checked first because bson_iter_utf8 yields a null pointer for other types. Taking
// the stored length keeps zero characters inside the text from cutting it short.
std::string_view textOf(const bson_iter_t& it, std::string_view what)
{
    if (bson_iter_type(&it) != BSON_TYPE_UTF8)
        wrongType(what);
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    return {text, length};
}

Text internedText(const bson_iter_t& it, std::string_view what) { return str(textOf(it, what)); }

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
    // The caller's iterator is left where it is, so its loop can go on to the next sibling after
    // the child has been walked.
    bson_iter_t child;
    if (bson_iter_type(&it) != type || !bson_iter_recurse(&it, &child))
        wrongType(what);
    return child;
}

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

// Accepts only a binary with hashSubtype and exactly RevisionID::size bytes. The type is tested
// here before binaryOf tests it again, so that a wrong type gives the same message as a wrong
// subtype or size.
RevisionID hashOf(const bson_iter_t& it)
{
    if (bson_iter_type(&it) != BSON_TYPE_BINARY)
        fail("Expected SHA512 hash value.");
    const Binary binary = binaryOf(it, "hash");
    if (binary.subtype != hashSubtype || binary.size != RevisionID::size)
        fail("Expected SHA512 hash value.");
    RevisionID id;
    std::memcpy(id.bytes.data(), binary.data, RevisionID::size);
    return id;
}

// Reads exactly 16 bytes without knowing how many there are; callers must check the size
// beforehand.
NodeID nodeIDOf(const std::uint8_t* data)
{
    ULID ulid;
    std::memcpy(ulid.data.data(), data, 16);
    return NodeID(ulid);
}

// Searches a copy, so each lookup begins where the given iterator stands and members may come in
// any order. The document iterator must not have been advanced, or members already passed would
// not be found.
bool find(const bson_iter_t& document, const char* key, bson_iter_t& found)
{
    found = document;
    return bson_iter_find(&found, key);
}

// Reverses dateTimeMilliseconds and drops the fraction of a second. Integer division rounds toward
// zero, so times before 1970 need both corrections: -500 gives second 0, lowered to -1; that gives
// day 0 with rest -1, which becomes day -1 with rest 86,399, or 1969-12-31 23:59:59.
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
    // Has to come before the casts below, which would silently wrap a year too large for 16 bits.
    if (date.year < DateTime::smallest().year || date.year > DateTime::largest().year)
        fail("Revision file: a date lies outside the years a date value can hold.");
    // For a rest of 3,661 the three divisions give hour 1, minute 61 % 60 = 1 and second 1.
    return {static_cast<std::int16_t>(date.year), static_cast<std::uint8_t>(date.month),
            static_cast<std::uint8_t>(date.day), static_cast<std::uint8_t>(rest / 3600),
            static_cast<std::uint8_t>(rest / 60 % 60), static_cast<std::uint8_t>(rest % 60)};
}

SerializedValue readValue(const bson_iter_t& it);

// Returns a reference into the value passed in. Callers hand over a temporary from readValue, so
// the id has to be copied within the same expression.
const NodeID& requireNode(const SerializedValue& value)
{
    if (value.kind() != Kind::node)
        fail("Revision file: expected a node value.");
    return value.get<NodeID>();
}

// The first element must be a text tag, which selects the item type; the loops then continue from
// the second element with the same iterator. An array without elements is an error, while a tag
// alone gives an empty list.
SerializedValue readList(const bson_iter_t& element)
{
    bson_iter_t it = childOf(element, BSON_TYPE_ARRAY, "a list value");
    if (!next(it) || bson_iter_type(&it) != BSON_TYPE_UTF8)
        fail("Invalid BSON array");
    const std::string_view tag = textOf(it, "a list tag");
    if (tag == "node") {
        std::vector<NodeID> items;
        // Ids pass through readValue and requireNode, which check subtype and length, so a text or
        // plain bytes among the ids fails the read.
        while (next(it))
            items.push_back(requireNode(readValue(it)));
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
            bson_iter_t pair = childOf(it, BSON_TYPE_DOCUMENT, "a node pair");
            bson_iter_t key, value;
            if (!find(pair, "key", key) || !find(pair, "value", value))
                fail("Revision file: a node pair lacks its key or value.");
            items.emplace_back(requireNode(readValue(key)), requireNode(readValue(value)));
        }
        return SerializedValue(std::move(items));
    }
    fail("Invalid BSON array type");
}

// Recovers the kind from the BSON type alone, and from the subtype for binary data. Types that
// appendValue does not produce, such as int32, end in the default case and fail.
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
        // Either name is accepted for the offset, with "utcOffset" tried first; appendValue writes
        // only that one. Both numbers must be int64.
        if (!find(document, "utcOffset", offset) && !find(document, "gmtOffset", offset))
            wrongType("the UTC offset of a time value");
        return SerializedValue(LocalDateTime(int64Of(stdTime, "the time of a time value"),
                                             int64Of(offset, "the UTC offset of a time value")));
    }
    case BSON_TYPE_ARRAY:
        return readList(it);
    case BSON_TYPE_BINARY: {
        // Plain bytes are copied out of the input. A node id uses the first 16 bytes, and any
        // subtype other than these two is refused.
        const Binary binary = binaryOf(it, "a value");
        if (binary.subtype == BSON_SUBTYPE_BINARY)
            return SerializedValue(std::vector<std::uint8_t>(binary.data, binary.data + binary.size));
        if (binary.subtype == nodeSubtype) {
            if (binary.size < 16)
                fail("Revision file: a node id is shorter than 16 bytes.");
            return SerializedValue(nodeIDOf(binary.data));
        }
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

// Looks the members up by name, so their order in the file does not matter, but all four must be
// present. A missing member is reported with the same message as one of the wrong type.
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
    const Binary binary = binaryOf(id, "the id of a node");
    if (binary.size < 16)
        fail("Revision file: a node id is shorter than 16 bytes.");
    node.id = nodeIDOf(binary.data);
    if (!find(document, "version", version))
        wrongType("the version of a node");
    node.version_ = int32Of(version, "the version of a node");
    if (!find(document, "fields", fields))
        wrongType("the fields of a node");
    bson_iter_t field = childOf(fields, BSON_TYPE_DOCUMENT, "the fields of a node");
    std::vector<SerializedNodeField> read;
    // Fields keep their order in the file.
    while (next(field))
        read.push_back({str(keyOf(field)), readValue(field)});
    node.fields = SharedArray<SerializedNodeField>(std::move(read));
    return node;
}

// Reads one item of a match or remove run in the form written by appendPlainItem. Node ids are
// parsed from text here, not taken from binary data.
template <class T>
T plainItem(const bson_iter_t& it)
{
    if constexpr (std::is_same_v<T, NodeID>) {
        return NodeID::fromString(textOf(it, "a node list item"));
    } else if constexpr (std::is_same_v<T, NodeIDPair>) {
        bson_iter_t pair = childOf(it, BSON_TYPE_ARRAY, "a node pair item");
        NodeIDPair result;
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

// Takes the items out of a tagged list and makes sure its kind fits T. An insert holding
// ["string", "a"] inside a "nodeList" change fails here instead of mixing item types.
template <class T>
std::vector<T> listItems(const SerializedValue& value)
{
    using List = std::conditional_t<std::is_same_v<T, NodeID>, SerializedValue::NodeList,
                                    std::conditional_t<std::is_same_v<T, NodeIDPair>, SerializedValue::NodePairList,
                                                       SerializedValue::StringList>>;
    if (value.kind() != SerializedValue::kindOf<List>())
        fail("Revision file: an inserted run holds a list of another kind.");
    return value.get<List>().toVector();
}

// Rebuilds the changes in file order. Only the first member of each change document is read; its
// key gives the kind and its BSON type decides between a bare length and a list of items.
template <class T>
ChangeList<T> readListChanges(const bson_iter_t& element)
{
    bson_iter_t it = childOf(element, BSON_TYPE_ARRAY, "a list change");
    ChangeList<T> changes;
    while (next(it)) {
        bson_iter_t change = childOf(it, BSON_TYPE_DOCUMENT, "a list change");
        if (!next(change))
            fail("Invalid list change kind");
        const std::string_view key = keyOf(change);
        if (key == "insert") {
            // Inserts always carry a tagged list, so they go through readValue and are done before
            // the length test below. An insert given as a number fails in listItems.
            changes.push_back(Change<T>::insert(listItems<T>(readValue(change))));
            continue;
        }
        ChangeKind kind;
        if (key == "match")
            kind = ChangeKind::match;
        else if (key == "remove")
            kind = ChangeKind::remove;
        else
            fail("Invalid list change kind");
        // An int64 stands for a run given by length alone. Zero is accepted, a negative length is
        // not.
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

// The single member's key selects the form of the change and, for lists, the item type. An empty
// document fails, so an unchanged field has no representation in a file.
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

// Unlike readNode, this walks the members once and requires none of them: absent ones keep the
// value a new NodeDiff starts with, and unknown keys are skipped.
NodeDiff readNodeDiff(const bson_iter_t& element)
{
    bson_iter_t it = childOf(element, BSON_TYPE_DOCUMENT, "a node change");
    NodeDiff diff;
    while (next(it)) {
        const std::string_view key = keyOf(it);
        if (key == "id") {
            diff.id = requireNode(readValue(it));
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

// Only the first member counts, and its key gives the kind. An id under "unchanged" builds the
// ChangedNode from the id alone, the counterpart of the removed case in appendChangedNode.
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
        return ChangedNode(requireNode(readValue(it)));
    fail("Unknown changed node kind.");
}

// The document after the magic, checked before anything walks it.
class InputDocument {
public:
    // Keeps a view of the input without copying it, so the input must outlive this object and
    // every iterator made from it.
    explicit InputDocument(std::span<const std::uint8_t> input)
    {
        // Needs at least four bytes of input; the callers ensure this by matching the magic first.
        // The smallest BSON document takes five bytes, a four-byte length and a closing zero.
        const std::span<const std::uint8_t> body = input.subspan(4);
        if (body.size() < 5)
            fail("Revision file: the document is truncated.");
        std::uint32_t declared = 0;
        // Copied because the length may lie at an unaligned address, then converted from the
        // little-endian order BSON uses.
        std::memcpy(&declared, body.data(), 4);
        declared = BSON_UINT32_FROM_LE(declared);
        // The document may be shorter than the remaining input, in which case the bytes after it
        // are ignored. With 20 bytes left, a declared length of 12 passes and 21 fails.
        if (declared < 5 || declared > body.size())
            fail("Revision file: the document is truncated.");
        if (!bson_init_static(&m_document, body.data(), declared))
            fail("Revision file: the document is malformed.");
        // The readers walk known levels only and check every element as
        // they go, so the document needs no recursive validation first.
    }

    bson_iter_t begin() const
    {
        bson_iter_t it;
        bson_iter_init(&it, &m_document);
        return it;
    }

private:
    bson_t m_document;
};

// Walks the top-level members in whatever order they come and skips unknown keys. Results go
// straight into info and baseRevision, so after a failure these may already hold part of the new
// data.
template <class OnNode>
void readRecord(std::span<const std::uint8_t> input, RevisionInfo& info, RevisionID* baseRevision, bool infoOnly,
                OnNode onNode)
{
    const InputDocument document(input);
    bson_iter_t it = document.begin();
    while (next(it)) {
        const std::string_view key = keyOf(it);
        // None of the members is required: without "hash", "parents" or "headers", info keeps what
        // it held before the call.
        if (key == "hash") {
            info.hash = hashOf(it);
        } else if (key == "parents") {
            bson_iter_t parent = childOf(it, BSON_TYPE_ARRAY, "the parents");
            // Gathered in a local vector first, so a bad hash in the middle leaves the previous
            // parents in place.
            std::vector<RevisionID> parents;
            while (next(parent))
                parents.push_back(hashOf(parent));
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
            bson_iter_t node = childOf(it, BSON_TYPE_ARRAY, "the nodes");
            while (next(node))
                onNode(node);
        }
    }
}

// The size is compared first, so input shorter than the magic gives false and memcmp never reads
// past the end.
bool startsWith(std::span<const std::uint8_t> data, std::string_view magic)
{
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

} // namespace

// Recognizes the 01 magics, which the readers below do not accept; a caller that may meet such
// data has to ask here first.
bool isLegacyRevisionData(std::span<const std::uint8_t> data)
{
    return startsWith(data, "BS01") || startsWith(data, "BD01");
}

// Every node is written in full and in order. Each child is closed before the next one opens, and
// "nodes" before the magic is added.
std::string serializeRevisionFile(const LibraryRevision& revision)
{
    Document document;
    writeInfo(document.get(), revision.info);
    Child nodes(document.get(), "nodes", true);
    ArrayKeys keys;
    for (const SerializedNode& node : revision.nodes) {
        Child child(nodes.get(), keys.next(), false);
        writeNode(child.get(), node);
        child.close();
    }
    nodes.close();
    return document.withMagic(fullMagic);
}

// Same layout as a full revision, with the base hash added and changes in place of whole nodes.
// The distinct magic keeps the two from being read as each other.
std::string serializeRevisionFile(const RevisionDiff& diff)
{
    Document document;
    writeInfo(document.get(), diff.info);
    appendHash(document.get(), "baseRevision", diff.baseRevision);
    Child nodes(document.get(), "nodes", true);
    ArrayKeys keys;
    for (const ChangedNode& change : diff.nodes)
        appendChangedNode(nodes.get(), keys.next(), change);
    nodes.close();
    return document.withMagic(diffMagic);
}

// Adds the nodes it reads to those already in destination, while the info members found in the
// file replace the old ones. A null yielder means the loop runs without checkpoints.
void deserializeRevisionFile(std::span<const std::uint8_t> input, LibraryRevision& destination, bool infoOnly,
                             AutoYielder* yielder)
{
    if (!startsWith(input, fullMagic))
        fail("Invalid revision magic value");
    // Works on a copy of the node list, so destination.nodes stays as it was if a node fails to
    // read.
    std::vector<SerializedNode> nodes(destination.nodes.begin(), destination.nodes.end());
    const std::size_t before = nodes.size();
    readRecord(input, destination.info, nullptr, infoOnly, [&](const bson_iter_t& node) {
        nodes.push_back(readNode(node));
        if (yielder)
            yielder->checkpoint();
    });
    // Skipped when nothing was added, as with infoOnly, so the existing shared array stays in use.
    if (nodes.size() != before)
        destination.nodes = SharedArray<SerializedNode>(std::move(nodes));
}

// Appends each change directly to destination, so the changes read before a failure remain there.
void deserializeRevisionFile(std::span<const std::uint8_t> input, RevisionDiff& destination, bool infoOnly)
{
    if (!startsWith(input, diffMagic))
        fail("Invalid diff magic value");
    readRecord(input, destination.info, &destination.baseRevision, infoOnly,
               [&](const bson_iter_t& node) { destination.nodes.push_back(readChangedNode(node)); });
}

// Chooses the record type by magic, for callers that do not know which one they have. The yielder
// is used only for full revisions.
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
    // Shows up to four leading bytes in hex to help identify the data. Input starting with BS01
    // ends the message with "42 53 30 31"; empty input adds nothing after the colon.
    std::string message = "Invalid revision magic value: ";
    for (std::size_t i = 0; i < std::min<std::size_t>(4, input.size()); ++i)
        message += fmt::format("{}{:02X}", i ? " " : "", input[i]);
    throw std::runtime_error(message);
}

} // namespace quillo
