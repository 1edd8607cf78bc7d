/*
 * Turns revision infos, whole revisions and diffs into JSON text and back. Writing builds a small
 * tree per info or node, dumps each through dumpJson and joins the pieces by hand; jsonHead,
 * appendJsonNodes and jsonTail let a caller produce a revision in batches. Reading pulls members
 * from a JsonPullReader in the order they come, skips unknown ones and parses each node from its
 * own raw text. A record is returned only after its required members have all been seen. The
 * overloads that take text wrap it in a reader and pass it on.
 */
#include "librarybase/revision/RevisionWire.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json/JsonPull.h"
#include "librarybase/revision/ChangeJson.h"
#include "librarybase/revision/RevisionWireErrors.h"
#include "librarybase/revision/RevisionWirePieces.h"
#include "librarybase/serialize/SerializedNodeWire.h"

namespace quillo {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using revision_wire::readingJson;
using revision_wire::throwMember;
using revision_wire::throwMissing;

// ---- JSON writing ---------------------------------------------------------------

ordered_json hashToJson(const RevisionID& id)
{
    // An id is written as an array of 64 numbers, such as [0,17,255,...], not as the text of
    // toHexString. hashFromJson reads this same form.
    ordered_json out = ordered_json::array();
    for (std::uint8_t byte : id.bytes)
        out.push_back(byte);
    return out;
}

// ordered_json keeps members in the order they are set, so hash, parents and headers come out in
// that order each time. A header becomes a two-element array and not an object member, which
// preserves the sequence of the headers.
ordered_json infoToJson(const RevisionInfo& info)
{
    ordered_json parents = ordered_json::array();
    for (const RevisionID& parent : info.parents)
        parents.push_back(hashToJson(parent));
    ordered_json headers = ordered_json::array();
    for (const RevisionHeader& header : info.headers)
        headers.push_back(ordered_json::array({header.name.view(), header.value.view()}));
    ordered_json out = ordered_json::object();
    out["hash"] = hashToJson(info.hash);
    out["parents"] = std::move(parents);
    out["headers"] = std::move(headers);
    return out;
}

// An indent of -1 gives compact text without line breaks. Bytes that are not valid UTF-8 become
// the replacement character instead of making dump throw, so such text does not read back as it
// was.
std::string dumpJson(const ordered_json& value)
{
    std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    // "</" only occurs inside strings.
    std::string escaped;
    escaped.reserve(text.size());
    // Puts a backslash between '<' and '/'. JSON reads an escaped slash as a plain slash, so the
    // value stays the same. For a</b the loop copies a and <, sees that / comes next, adds the
    // backslash and goes on, giving a<\/b.
    for (std::size_t i = 0; i < text.size(); ++i) {
        escaped += text[i];
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/')
            escaped += '\\';
    }
    return escaped;
}

// ---- JSON reading: one pass over the text; each node through a small tree ------------

using Kind = JsonPullReader::Kind;

// Checks the kind before each read, so that a wrong value is reported with the record and member
// it belongs to.
RevisionID hashFromJson(JsonPullReader& in, std::string_view record, std::string_view member)
{
    if (in.peek() != Kind::array)
        throwMember(record, member, "expected an array of bytes.");
    RevisionID id;
    std::size_t count = 0;
    in.beginArray();
    while (in.nextElement()) {
        // Tested before the write below, so count is under 64 whenever it indexes bytes; a 65th
        // element throws here.
        if (count == RevisionID::size)
            throwMember(record, member, "more than 64 bytes.");
        if (in.peek() != Kind::number)
            throwMember(record, member, "expected integers from 0 to 255.");
        // Read at full width so that 256 is refused below, where the cast alone would turn it into
        // 0.
        const std::uint64_t byte = in.readUInt64();
        if (byte > 255)
            throwMember(record, member, "expected integers from 0 to 255.");
        id.bytes[count++] = static_cast<std::uint8_t>(byte);
    }
    return id;
}

// Moves to the next element itself, so two calls in a row read a name and its value. In a pair
// that ends early, such as ["a"], the second call throws because nextElement finds nothing more.
std::string headerTextFromJson(JsonPullReader& in)
{
    if (!in.nextElement() || in.peek() != Kind::string)
        throwMember("Info", "headers", "expected a pair of texts per header.");
    return in.readString();
}

RevisionInfo infoFromJson(JsonPullReader& in)
{
    if (in.peek() != Kind::object)
        throwMember("Info", "", "expected an object.");
    RevisionInfo info;
    // A flag per required member, because an empty value can't show whether the member was there:
    // "parents":[] is accepted, a record without parents is not. A member given twice is read
    // twice and the later value stays.
    bool hash = false, parents = false, headers = false;
    std::string key;
    in.beginObject();
    while (in.nextKey(key)) {
        if (key == "hash") {
            info.hash = hashFromJson(in, "Info", "hash");
            hash = true;
        } else if (key == "parents") {
            if (in.peek() != Kind::array)
                throwMember("Info", "parents", "expected an array.");
            std::vector<RevisionID> list;
            in.beginArray();
            while (in.nextElement())
                list.push_back(hashFromJson(in, "Info", "parents"));
            info.parents = SharedArray<RevisionID>(std::move(list));
            parents = true;
        } else if (key == "headers") {
            if (in.peek() != Kind::array)
                throwMember("Info", "headers", "expected an array.");
            std::vector<RevisionHeader> list;
            in.beginArray();
            while (in.nextElement()) {
                if (in.peek() != Kind::array)
                    throwMember("Info", "headers", "expected a pair of texts per header.");
                in.beginArray();
                std::string name = headerTextFromJson(in);
                std::string value = headerTextFromJson(in);
                // This call has to find the end of the pair. It refuses a third text, and it
                // finishes the inner array, which has no separate end call, before the outer loop
                // asks for the next header.
                if (in.nextElement())
                    throwMember("Info", "headers", "expected a pair of texts per header.");
                list.push_back({Text(name), Text(value)});
            }
            info.headers = SharedArray<RevisionHeader>(std::move(list));
            headers = true;
        } else {
            // The value must be consumed even though it is not used, or the next nextKey would
            // start in the middle of it.
            in.skipValue();
        }
    }
    if (!hash)
        throwMissing("hash", "Info");
    if (!parents)
        throwMissing("parents", "Info");
    if (!headers)
        throwMissing("headers", "Info");
    // Checked here so that the rule covers an info read alone as well as one inside a revision or
    // a diff.
    requireUniqueHeaderNames(info);
    return info;
}

// A list whose elements are read one at a time through a tree of their own.
template <class T, class F>
std::vector<T> nodesFromJson(JsonPullReader& in, std::string_view record, F&& readNode)
{
    if (in.peek() != Kind::array)
        throwMember(record, "nodes", "expected an array.");
    std::vector<T> list;
    in.beginArray();
    while (in.nextElement())
        list.push_back(readNode(json::parse(in.rawValue())));
    return list;
}

} // namespace

// ---- JSON -------------------------------------------------------------------------------

std::string revisionInfoToJson(const RevisionInfo& info) { return dumpJson(infoToJson(info)); }

namespace {

// Written node by node into one text, never as one tree of the whole record;
// "first": no comma before the first of these nodes.
template <class Nodes, class ToJson>
void appendNodes(std::string& out, const Nodes& nodes, bool first, ToJson toJson)
{
    // Two nodes with first true give "a,b"; a later batch with first false gives ",c". An empty
    // batch adds nothing, so a caller writing in batches must go on passing true until a node has
    // been written.
    for (const auto& node : nodes) {
        if (!first)
            out += ',';
        first = false;
        out += dumpJson(toJson(node));
    }
}

} // namespace

std::string revisionToJson(const LibraryRevision& revision)
{
    std::string out = revision_wire::jsonHead(revision.info);
    revision_wire::appendJsonNodes(out, std::span(revision.nodes.begin(), revision.nodes.size()), true);
    out += revision_wire::jsonTail;
    return out;
}

namespace revision_wire {

// Leaves the nodes array and the record open; the text is complete only once jsonTail follows the
// nodes.
std::string jsonHead(const RevisionInfo& info) { return "{\"info\":" + revisionInfoToJson(info) + ",\"nodes\":["; }

void appendJsonNodes(std::string& out, std::span<const SerializedNode> nodes, bool first)
{
    appendNodes(out, nodes, first, [](const SerializedNode& node) { return serializedNodeToJson(node); });
}

} // namespace revision_wire

std::string revisionDiffToJson(const RevisionDiff& diff)
{
    // Spelt out instead of calling jsonHead, which already opens the nodes array and so leaves no
    // place for baseRevision.
    std::string out = "{\"info\":" + revisionInfoToJson(diff.info) + ",\"baseRevision\":" + dumpJson(hashToJson(diff.baseRevision))
        + ",\"nodes\":[";
    appendNodes(out, diff.nodes, true, [](const ChangedNode& change) { return ordered_json(changedNodeToJson(change)); });
    out += revision_wire::jsonTail;
    return out;
}

// Adds readingJson around infoFromJson. The readers of whole records call infoFromJson directly,
// so they enter readingJson just once.
RevisionInfo revisionInfoFromJson(JsonPullReader& in)
{
    return readingJson([&] { return infoFromJson(in); });
}

LibraryRevision revisionFromJson(JsonPullReader& in)
{
    return readingJson([&] {
        if (in.peek() != Kind::object)
            throwMember("LibraryRevision", "", "expected an object.");
        LibraryRevision revision;
        bool info = false, nodes = false;
        std::string key;
        in.beginObject();
        while (in.nextKey(key)) {
            if (key == "info") {
                revision.info = infoFromJson(in);
                info = true;
            } else if (key == "nodes") {
                revision.nodes = SharedArray<SerializedNode>(nodesFromJson<SerializedNode>(
                    in, "LibraryRevision", [](const json& node) { return serializedNodeFromJson(node); }));
                nodes = true;
            } else {
                in.skipValue();
            }
        }
        // Tested after the loop since the members may come in either order. If both are absent,
        // info is the one reported.
        if (!info)
            throwMissing("info", "LibraryRevision");
        if (!nodes)
            throwMissing("nodes", "LibraryRevision");
        return revision;
    });
}

RevisionDiff revisionDiffFromJson(JsonPullReader& in)
{
    return readingJson([&] {
        if (in.peek() != Kind::object)
            throwMember("Diff", "", "expected an object.");
        RevisionDiff diff;
        bool info = false, base = false, nodes = false;
        std::string key;
        in.beginObject();
        while (in.nextKey(key)) {
            if (key == "info") {
                diff.info = infoFromJson(in);
                info = true;
            } else if (key == "baseRevision") {
                diff.baseRevision = hashFromJson(in, "Diff", "baseRevision");
                base = true;
            } else if (key == "nodes") {
                // The changes keep the order they have in the text; nothing here sorts them by id
                // as diffRevisions and combineDiffs do.
                diff.nodes = nodesFromJson<ChangedNode>(in, "Diff",
                                                        [](const json& node) { return changedNodeFromJson(node); });
                nodes = true;
            } else {
                in.skipValue();
            }
        }
        if (!info)
            throwMissing("info", "Diff");
        if (!base)
            throwMissing("baseRevision", "Diff");
        if (!nodes)
            throwMissing("nodes", "Diff");
        return diff;
    });
}

// Passing a JsonPullReader selects the reader overload, so this call is no recursion. The two
// functions below work the same way.
RevisionInfo revisionInfoFromJson(std::string_view text)
{
    JsonPullReader in(text);
    return revisionInfoFromJson(in);
}

LibraryRevision revisionFromJson(std::string_view text)
{
    JsonPullReader in(text);
    return revisionFromJson(in);
}

RevisionDiff revisionDiffFromJson(std::string_view text)
{
    JsonPullReader in(text);
    return revisionDiffFromJson(in);
}

} // namespace quillo
