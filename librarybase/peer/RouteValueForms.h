#pragma once
// The value forms the REST binding of the route tables reads and writes,
// taken from the peer value forms (PeerValues.h, PeerBodies.h): query
// values, JSON body members and reply bodies, BSON or JSON for the large
// results. Brings in nlohmann-json, libbson and the JSON pull reader:
// include it in the binding's .cpp files only.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/JsonPull.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/peer/RouteTable.h"
#include "librarybase/revision/RevisionWireStream.h"

namespace quillo::routeforms {

// ---- arguments ---------------------------------------------------------------

template <class T>
std::string toQuery(const T& value)
{
    return PeerValue<T>::toQuery(value);
}

// Throws the reader's message.
template <class T>
void fromQuery(std::string_view text, T& value)
{
    value = PeerValue<T>::fromQuery(text);
}

// One member of a POST body.
template <class T>
void writeMember(JsonWriter& out, std::string_view name, const T& value)
{
    out.key(name);
    PeerValue<T>::writeJson(out, value);
}

// Throws the reader's message, or the nesting check's before any recursion.
template <class T>
void fromJson(const nlohmann::json& member, T& value)
{
    checkJsonValueNesting(member);
    value = peerValueFromJson<T>(member.dump());
}

// ---- results -------------------------------------------------------------------
// The three large results have bodies of their own (both forms); the others
// are JSON only.

void writeJsonBody(std::string& out, const LibraryRevision& value);
void writeJsonBody(std::string& out, const RevisionDiff& value);
void writeJsonBody(std::string& out, const FileInformation& value);
void readJsonBody(std::string_view body, LibraryRevision& value);
void readJsonBody(std::string_view body, RevisionDiff& value);
void readJsonBody(std::string_view body, FileInformation& value);
void writeBsonBody(std::string& out, const LibraryRevision& value);
void writeBsonBody(std::string& out, const RevisionDiff& value);
void writeBsonBody(std::string& out, const FileInformation& value);
void readBsonBody(std::string_view body, LibraryRevision& value);
void readBsonBody(std::string_view body, RevisionDiff& value);
void readBsonBody(std::string_view body, FileInformation& value);

template <class T>
void writeJsonBody(std::string& out, const T& value)
{
    JsonWriter writer(out);
    PeerValue<T>::writeJson(writer, value);
}

template <class T>
void readJsonBody(std::string_view body, T& value)
{
    value = peerValueFromJson<T>(body);
}

// Whether encoding the value may take long enough (a body above about
// 1 MiB) to belong on the worker pool.
template <class T>
bool isLargeBody(const T&)
{
    return false;
}
bool isLargeBody(const LibraryRevision& value);
bool isLargeBody(const RevisionDiff& value);
bool isLargeBody(const FileInformation& value);

// A large value's reply body encoded while it is sent: large revisions only
// (in either form); nothing for the others, which are encoded whole.
template <class T>
std::optional<RevisionWireBody> streamedBody(const T&, bool)
{
    return std::nullopt;
}
std::optional<RevisionWireBody> streamedBody(LibraryRevision&& value, bool bson);

// ---- content types ----------------------------------------------------------

// The content types of the forms, in order.
std::vector<std::string_view> contentTypesOf(ReplyForms forms);

// The index of the form the Accept header chooses; none: answer 406.
std::optional<std::size_t> chooseReplyForm(std::string_view accept, const std::vector<std::string_view>& forms);
// The index of the form the reply's Content-Type (empty when absent) names;
// throws "Unrecognized content type: " and the type.
std::size_t replyFormOf(std::string_view contentType, const std::vector<std::string_view>& forms);

} // namespace quillo::routeforms
