#include "librarybase/revision/RevisionWire.h"

#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/json/JsonNesting.h"
#include "librarybase/revision/ChangeJson.h"
#include "librarybase/revision/RevisionWireErrors.h"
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
    ordered_json out = ordered_json::array();
    for (std::uint8_t byte : id.bytes)
        out.push_back(byte);
    return out;
}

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

std::string dumpJson(const ordered_json& value)
{
    std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    // "</" only occurs inside strings.
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        escaped += text[i];
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/')
            escaped += '\\';
    }
    return escaped;
}

// ---- JSON reading -----------------------------------------------------------------

json parseRecord(std::string_view text)
{
    checkJsonTextNesting(text);
    std::istringstream stream{std::string(text)};
    json value;
    stream >> value; // one value; what follows is not looked at
    return value;
}

RevisionID hashFromJson(const json& value, std::string_view record, std::string_view member)
{
    if (!value.is_array())
        throwMember(record, member, "expected an array of bytes.");
    if (value.size() > RevisionID::size)
        throwMember(record, member, "more than 64 bytes.");
    RevisionID id;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const json& byte = value[i];
        if (!byte.is_number_integer() || (byte.is_number_unsigned() ? byte.get<std::uint64_t>() > 255
                                                                    : (byte.get<std::int64_t>() < 0 || byte.get<std::int64_t>() > 255)))
            throwMember(record, member, "expected integers from 0 to 255.");
        id.bytes[i] = static_cast<std::uint8_t>(byte.get<std::int64_t>());
    }
    return id;
}

RevisionInfo infoFromJson(const json& value)
{
    if (!value.is_object())
        throwMember("Info", "", "expected an object.");
    const auto hash = value.find("hash");
    if (hash == value.end())
        throwMissing("hash", "Info");
    const auto parents = value.find("parents");
    if (parents == value.end())
        throwMissing("parents", "Info");
    const auto headers = value.find("headers");
    if (headers == value.end())
        throwMissing("headers", "Info");
    RevisionInfo info;
    info.hash = hashFromJson(*hash, "Info", "hash");
    if (!parents->is_array())
        throwMember("Info", "parents", "expected an array.");
    std::vector<RevisionID> parentList;
    for (const json& parent : *parents)
        parentList.push_back(hashFromJson(parent, "Info", "parents"));
    info.parents = SharedArray<RevisionID>(std::move(parentList));
    if (!headers->is_array())
        throwMember("Info", "headers", "expected an array.");
    std::vector<RevisionHeader> headerList;
    for (const json& header : *headers) {
        if (!header.is_array() || header.size() != 2 || !header[0].is_string() || !header[1].is_string())
            throwMember("Info", "headers", "expected a pair of texts per header.");
        headerList.push_back({Text(header[0].get_ref<const std::string&>()), Text(header[1].get_ref<const std::string&>())});
    }
    info.headers = SharedArray<RevisionHeader>(std::move(headerList));
    requireUniqueHeaderNames(info);
    return info;
}

} // namespace

// ---- JSON -------------------------------------------------------------------------------

std::string revisionInfoToJson(const RevisionInfo& info) { return dumpJson(infoToJson(info)); }

std::string revisionToJson(const LibraryRevision& revision)
{
    ordered_json nodes = ordered_json::array();
    for (const SerializedNode& node : revision.nodes)
        nodes.push_back(serializedNodeToJson(node));
    ordered_json out = ordered_json::object();
    out["info"] = infoToJson(revision.info);
    out["nodes"] = std::move(nodes);
    return dumpJson(out);
}

std::string revisionDiffToJson(const RevisionDiff& diff)
{
    ordered_json nodes = ordered_json::array();
    for (const ChangedNode& change : diff.nodes)
        nodes.push_back(ordered_json(changedNodeToJson(change)));
    ordered_json out = ordered_json::object();
    out["info"] = infoToJson(diff.info);
    out["baseRevision"] = hashToJson(diff.baseRevision);
    out["nodes"] = std::move(nodes);
    return dumpJson(out);
}

RevisionInfo revisionInfoFromJson(std::string_view text)
{
    return readingJson([&] { return infoFromJson(parseRecord(text)); });
}

LibraryRevision revisionFromJson(std::string_view text)
{
    return readingJson([&] {
        const json value = parseRecord(text);
        if (!value.is_object())
            throwMember("LibraryRevision", "", "expected an object.");
        const auto info = value.find("info");
        if (info == value.end())
            throwMissing("info", "LibraryRevision");
        LibraryRevision revision;
        revision.info = infoFromJson(*info);
        const auto nodes = value.find("nodes");
        if (nodes == value.end())
            throwMissing("nodes", "LibraryRevision");
        if (!nodes->is_array())
            throwMember("LibraryRevision", "nodes", "expected an array.");
        std::vector<SerializedNode> list;
        list.reserve(nodes->size());
        for (const json& node : *nodes)
            list.push_back(serializedNodeFromJson(node));
        revision.nodes = SharedArray<SerializedNode>(std::move(list));
        return revision;
    });
}

RevisionDiff revisionDiffFromJson(std::string_view text)
{
    return readingJson([&] {
        const json value = parseRecord(text);
        if (!value.is_object())
            throwMember("Diff", "", "expected an object.");
        const auto info = value.find("info");
        if (info == value.end())
            throwMissing("info", "Diff");
        RevisionDiff diff;
        diff.info = infoFromJson(*info);
        const auto base = value.find("baseRevision");
        if (base == value.end())
            throwMissing("baseRevision", "Diff");
        const auto nodes = value.find("nodes");
        if (nodes == value.end())
            throwMissing("nodes", "Diff");
        diff.baseRevision = hashFromJson(*base, "Diff", "baseRevision");
        if (!nodes->is_array())
            throwMember("Diff", "nodes", "expected an array.");
        diff.nodes.reserve(nodes->size());
        for (const json& node : *nodes)
            diff.nodes.push_back(changedNodeFromJson(node));
        return diff;
    });
}

} // namespace quillo
