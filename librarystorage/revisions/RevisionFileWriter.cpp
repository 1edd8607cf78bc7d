// Writing revision files: the magic, then one BSON document.
#include <string_view>
#include <unordered_set>
#include <vector>

#include <bson/bson.h>

#include "base/bson/BsonDocument.h"
#include "core/hash/KeyedHash.h"
#include "filesystem/metadata/MetadataWire.h"
#include "librarystorage/revisions/RevisionFile.h"
#include "librarystorage/revisions/RevisionFileFormat.h"

namespace quillo {

namespace {

using namespace revisionfile;
using Kind = SerializedValue::Kind;

// libbson appends report failure by returning false, for example when a document would grow past
// its size limit, so the append calls in this file pass their result through here.
void check(bool appended) { wire::checkAppend(appended); }

// An empty name may be a view of no characters at all.
const char* keyText(std::string_view key) { return key.data() ? key.data() : ""; }

// A document or array being written into its parent; closed explicitly.
class Child {
public:
    Child(bson_t* parent, std::string_view key, bool array) : m_parent(parent)
    {
        // The child writes into the parent's own buffer, so nothing else may be appended to the
        // parent until close() has been called.
        check(array ? bson_append_array_begin(parent, keyText(key), static_cast<int>(key.size()), &m_child)
                    : bson_append_document_begin(parent, keyText(key), static_cast<int>(key.size()), &m_child));
        m_array = array;
    }
    // libbson ties the child to its parent while it is open, so a copy would be a second writer on
    // the same buffer.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // An unclosed child (after a failure) goes with its parent's buffer.
    ~Child() = default;

    bson_t* get() { return &m_child; }
    // Must be called exactly once, inner children before outer ones: this is what completes the
    // child's length in the parent. It has to use the end call that matches the begin call, hence
    // m_array.
    void close()
    {
        check(m_array ? bson_append_array_end(m_parent, &m_child) : bson_append_document_end(m_parent, &m_child));
    }

private:
    bson_t* m_parent;
    bson_t m_child;
    bool m_array = false;
};

int keyLength(std::string_view key) { return static_cast<int>(key.size()); }

void appendBinary(bson_t* document, std::string_view key, bson_subtype_t subtype, const std::uint8_t* data,
                  std::size_t size)
{
    check(bson_append_binary(document, keyText(key), keyLength(key), subtype, data, static_cast<std::uint32_t>(size)));
}

void appendNodeID(bson_t* document, std::string_view key, const NodeID& id)
{
    // The length is the 16 bytes that the reader demands of a node id.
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

// Adds half a second, which the reader drops again when it rounds down, so the value comes back
// the same. 1970-01-02 01:02:03 gives 86,400,000 + 3,723,000 + 500 = 90,123,500, and dateTimeOf
// turns that into day 1 and 3723 seconds.
std::int64_t dateTimeMilliseconds(const DateTime& value)
{
    const std::int64_t days = daysFromCivil(value.year, value.month, value.day) - unixEpochDays;
    const std::int64_t seconds = value.hour * 3600 + value.minute * 60 + value.second;
    return days * millisecondsPerDay + seconds * 1000 + 500;
}

// The counterpart of readValue: the BSON type, the binary subtype or the list tag written here is
// all the reader has to recover the kind. A new kind needs a form that differs from the others,
// and a matching case there.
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
    case Kind::bytes: {
        const auto& bytes = value.get<SerializedValue::Bytes>();
        appendBinary(document, key, BSON_SUBTYPE_BINARY, bytes.begin(), bytes.size());
        return;
    }
    case Kind::time: {
        const auto& time = value.get<LocalDateTime>();
        // A time is a document, not a BSON date, which sets it apart from Kind::dateTime when it
        // is read.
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
    case Kind::nodeList: {
        Child child(document, key, true);
        BsonArrayKeys keys;
        // The tag takes the first array key and the ids follow it. It is written for an empty list
        // too, since readList refuses an array without one.
        appendText(child.get(), keys.next(), "node");
        for (const NodeID& id : value.get<SerializedValue::NodeList>())
            appendNodeID(child.get(), keys.next(), id);
        child.close();
        return;
    }
    case Kind::nodePairList: {
        Child child(document, key, true);
        BsonArrayKeys keys;
        appendText(child.get(), keys.next(), "nodePair");
        for (const NodeIDPair& pair : value.get<SerializedValue::NodePairList>()) {
            // Pairs inside a list value are documents with named members, unlike the two-element
            // arrays that appendPlainItem writes.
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
        BsonArrayKeys keys;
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
    std::vector<std::size_t> kept;
    std::unordered_set<std::string_view, KeyedHash> seen;
    // Walks backwards so that the first sight of a name is its last occurrence, then returns the
    // indices in forward order. For the names a, b, a it keeps 2 and 1, drops 0 and returns {1,
    // 2}. The set holds views, so nameOf must return text that outlives the call.
    for (std::size_t i = items.size(); i-- > 0;)
        if (seen.insert(nameOf(items[i])).second)
            kept.push_back(i);
    return {kept.rbegin(), kept.rend()};
}

// All four members are written even when the node has no fields, because readNode fails if one of
// them is missing.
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

// The untagged form for the items of match and remove changes, read back by plainItem. Both must
// change together.
template <class T>
void appendPlainItem(bson_t* document, std::string_view key, const T& item)
{
    if constexpr (std::is_same_v<T, NodeID>) {
        // The text made by toString() lasts until the end of this statement, which is enough
        // because libbson copies it.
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

// Copies the run into a list value so that appendValue writes it with its tag, the form
// insertedItems expects.
template <class T>
SerializedValue typedList(std::span<const T> items)
{
    return SerializedValue(std::vector<T>(items.begin(), items.end()));
}

// Writes one document with a single key per change, in order, since readListChanges looks at the
// first key of each. An insert holds a tagged list, {"insert": ["string", "a"]}; a match or remove
// holds a count, {"match": 3}, or untagged items, {"remove": ["a"]}.
template <class T>
void appendListChanges(bson_t* document, std::string_view key, const ChangeList<T>& changes)
{
    Child array(document, key, true);
    BsonArrayKeys keys;
    for (const Change<T>& change : changes) {
        Child element(array.get(), keys.next(), false);
        // These names are part of the file format: the reader accepts "insert", "match" and
        // "remove" and fails on others.
        const std::string_view name = changeKindName(change.kind());
        if (change.kind() == ChangeKind::insert) {
            appendValue(element.get(), name, typedList(change.items()));
        } else if (!change.hasItems()) {
            // Written as INT64 because the reader recognises a count by that type.
            check(bson_append_int64(element.get(), keyText(name), keyLength(name), change.length()));
        } else {
            Child items(element.get(), name, true);
            BsonArrayKeys itemKeys;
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
    // Would leave an empty document, which readFieldDiff refuses; writeNodeDiff filters such
    // fields out before it calls this function.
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

void writeNodeDiff(bson_t* document, const NodeDiff& diff)
{
    // The fields are built in a buffer of their own, so that the key can be left out when nothing
    // was written. The buffer may own heap memory and has to be destroyed on both ways out.
    bson_t fields = BSON_INITIALIZER;
    try {
        std::vector<const NodeDiffField*> changed;
        // Unchanged entries go before equal names are resolved. If a new value for x is followed
        // by an unchanged x, the new value is still written; in the other order of steps the later
        // entry would win and the change would be lost.
        for (const NodeDiffField& field : diff.fields)
            if (field.value.kind() != ValueDiff::Kind::unchanged)
                changed.push_back(&field);
        for (std::size_t i : lastOfEachName(changed, [](const NodeDiffField* f) { return f->name.view(); }))
            appendFieldDiff(&fields, changed[i]->name.view(), changed[i]->value);
        appendText(document, "type", diff.type.view());
        check(bson_append_int32(document, "version", -1, diff.version_));
        appendNodeID(document, "id", diff.id);
        // This copies the finished document into the parent, so the buffer can be destroyed
        // afterwards.
        if (!bson_empty(&fields))
            check(bson_append_document(document, "fields", -1, &fields));
    } catch (...) {
        bson_destroy(&fields);
        throw;
    }
    bson_destroy(&fields);
    // An empty list is left out like empty fields are; the reader then keeps its empty default.
    if (!diff.removedFields.empty()) {
        Child removed(document, "removedFields", true);
        BsonArrayKeys keys;
        for (const Text& name : diff.removedFields)
            appendText(removed.get(), keys.next(), name.view());
        removed.close();
    }
}

void appendChangedNode(bson_t* document, std::string_view key, const ChangedNode& change)
{
    Child child(document, key, false);
    switch (change.kind()) {
    case ChangedNode::Kind::removed:
        // A removal is stored as the bare node id under the key "unchanged", the word
        // readChangedNode looks for. Another key here would make the file unreadable to it.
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

// Writes what both kinds of file share. It runs ahead of the nodes, though the reader does not
// depend on that order.
void writeInfo(bson_t* document, const RevisionInfo& info)
{
    appendHash(document, "hash", info.hash);
    Child parents(document, "parents", true);
    BsonArrayKeys keys;
    for (const RevisionID& parent : info.parents)
        appendHash(parents.get(), keys.next(), parent);
    parents.close();
    Child headers(document, "headers", false);
    const auto& list = info.headers;
    // Headers are keys of one document, so of equal names the last is kept; parents form an array
    // and are written as they are, repeated ids included.
    for (std::size_t i : lastOfEachName(list, [](const RevisionHeader& h) { return h.name.view(); }))
        appendText(headers.get(), list[i].name.view(), list[i].value.view());
    headers.close();
}

std::string withMagic(std::string_view magic, const BsonDocument& document)
{
    std::string bytes(magic);
    const auto data = document.data();
    // Appended by pointer and length, because BSON contains zero bytes that would end a C string
    // early.
    bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    return bytes;
}

} // namespace

std::string serializeRevisionFile(const LibraryRevision& revision)
{
    BsonDocument document;
    writeInfo(document.get(), revision.info);
    // The node array is written even when it is empty, and nodes keep the order of the revision.
    Child nodes(document.get(), "nodes", true);
    BsonArrayKeys keys;
    for (const SerializedNode& node : revision.nodes) {
        Child child(nodes.get(), keys.next(), false);
        writeNode(child.get(), node);
        child.close();
    }
    nodes.close();
    return withMagic(fullMagic, document);
}

std::string serializeRevisionFile(const RevisionDiff& diff)
{
    BsonDocument document;
    writeInfo(document.get(), diff.info);
    // The one top-level key that a full revision lacks; it names the revision the diff applies to.
    appendHash(document.get(), "baseRevision", diff.baseRevision);
    Child nodes(document.get(), "nodes", true);
    BsonArrayKeys keys;
    for (const ChangedNode& change : diff.nodes)
        appendChangedNode(nodes.get(), keys.next(), change);
    nodes.close();
    return withMagic(diffMagic, document);
}

} // namespace quillo
