#pragma once
// REST bodies of the large peer results (revisions, diffs, file information)
// in their two forms, and the choice of form: by the request's Accept header
// on the server, by the reply's Content-Type on the client.
//
// A BSON body is one byte holding the BSON type of the value (0x03, a
// document) followed by the document. A JSON body is the compact record.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/net/ContentTypes.h"
#include "librarybase/peer/PeerRecords.h"
#include "librarybase/revision/LibraryRevision.h"
#include "librarybase/revision/RevisionWireStream.h"

namespace quillo {

class HttpReplyStream;

// The forms of the three large results, in order of preference.
inline constexpr std::string_view bsonThenJson[] = {bsonContentType, jsonContentType};
// The form of every other result.
inline constexpr std::string_view jsonOnly[] = {jsonContentType};

// Appends the body to the output.
void bsonSerialize(std::string& output, const LibraryRevision& value);
void bsonSerialize(std::string& output, const RevisionDiff& value);
void bsonSerialize(std::string& output, const FileInformation& value);
void jsonSerialize(std::string& output, const LibraryRevision& value);
void jsonSerialize(std::string& output, const RevisionDiff& value);
void jsonSerialize(std::string& output, const FileInformation& value);

// A revision's body encoded while it is read, with its length for BSON
// (chunked JSON has none). For large revisions; the same bytes as above.
RevisionWireBody bsonSerializeStream(std::shared_ptr<const LibraryRevision> value);
RevisionWireBody jsonSerializeStream(std::shared_ptr<const LibraryRevision> value);

// For LibraryRevision, RevisionDiff and FileInformation. An empty body fails
// with "Malformed BSON data"; a type other than a document, a document cut
// short or followed by more bytes fail; nothing past the body is read.
template <class T>
T bsonDeserialize(std::string_view body);
// A revision's BSON body read from the rest of a reply, its nodes decoded on
// the worker pool while it arrives: the result and the failures of
// bsonDeserialize on the whole body, and of the reply's reads.
LibraryRevision bsonDeserializeArriving(HttpReplyStream& reply);
// Reads the record at the start of the text; what follows is not examined.
template <class T>
T jsonDeserialize(std::string_view body);

// The index of the form the Accept header chooses (absent or empty: "*/*"),
// or nothing when no entry covers any form: the caller answers 406.
std::optional<std::size_t> chooseReplyForm(std::string_view accept, std::span<const std::string_view> forms);

// The index of the form a reply's Content-Type (empty when absent) names.
// Throws "Unrecognized content type: " + the value ("application/octet-stream"
// when absent) when it names none of the forms.
std::size_t replyFormOf(std::string_view contentType, std::span<const std::string_view> forms);

} // namespace quillo
