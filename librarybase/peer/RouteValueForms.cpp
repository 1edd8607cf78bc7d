/*
 * Connects the three large result types to their JSON and BSON encoders and decides how a reply is
 * produced. The server checks isLargeBody, then tries streamedBody, and otherwise encodes the
 * whole body, on the worker pool if it is large. A form is an index into the list from
 * contentTypesOf, so index and list must come from the same ReplyForms.
 */
#include "librarybase/peer/RouteValueForms.h"

#include "librarybase/peer/PeerBodies.h"

namespace quillo::routeforms {

void writeJsonBody(std::string& out, const LibraryRevision& value) { jsonSerialize(out, value); }
void writeJsonBody(std::string& out, const RevisionDiff& value) { jsonSerialize(out, value); }
void writeJsonBody(std::string& out, const FileInformation& value) { jsonSerialize(out, value); }
void readJsonBody(std::string_view body, LibraryRevision& value) { value = jsonDeserialize<LibraryRevision>(body); }
void readJsonBody(std::string_view body, RevisionDiff& value) { value = jsonDeserialize<RevisionDiff>(body); }
void readJsonBody(std::string_view body, FileInformation& value) { value = jsonDeserialize<FileInformation>(body); }
void writeBsonBody(std::string& out, const LibraryRevision& value) { bsonSerialize(out, value); }
void writeBsonBody(std::string& out, const RevisionDiff& value) { bsonSerialize(out, value); }
void writeBsonBody(std::string& out, const FileInformation& value) { bsonSerialize(out, value); }
void readBsonBody(std::string_view body, LibraryRevision& value) { value = bsonDeserialize<LibraryRevision>(body); }
void readBsonBody(std::string_view body, RevisionDiff& value) { value = bsonDeserialize<RevisionDiff>(body); }
void readBsonBody(std::string_view body, FileInformation& value) { value = bsonDeserialize<FileInformation>(body); }

// A node of a revision is rarely below 256 bytes in either form.
bool isLargeBody(const LibraryRevision& value) { return value.nodes.size() >= 4096; }
// 4096 nodes of 256 bytes make 1 MiB.
bool isLargeBody(const RevisionDiff& value) { return value.nodes.size() >= 4096; }
// Adds up unencoded sizes and stops at the bulky fields: 600 KiB of metadata and two thumbnails of
// 212 KiB reach the 1 MiB limit exactly and count as large.
bool isLargeBody(const FileInformation& value)
{
    std::size_t size = value.xmpMetadata.size();
    for (const std::string& thumbnail : value.thumbnails)
        size += thumbnail.size();
    return size >= (std::size_t(1) << 20);
}

// Shared ownership lets the body be encoded after the request handler has returned. Only a
// non-const rvalue selects this overload; an lvalue revision falls to the template and is not
// streamed.
std::optional<RevisionWireBody> streamedBody(LibraryRevision&& value, bool bson)
{
    auto shared = std::make_shared<const LibraryRevision>(std::move(value));
    return bson ? bsonSerializeStream(std::move(shared)) : jsonSerializeStream(std::move(shared));
}

// BSON must stay first, since replyOf treats form 0 of this pair as BSON.
std::vector<std::string_view> contentTypesOf(ReplyForms forms)
{
    if (forms == ReplyForms::bsonThenJson)
        return {std::begin(bsonThenJson), std::end(bsonThenJson)};
    return {std::begin(jsonOnly), std::end(jsonOnly)};
}

// Without the quillo qualifier, this call would find the function itself and recurse.
std::optional<std::size_t> chooseReplyForm(std::string_view accept, const std::vector<std::string_view>& forms)
{
    return quillo::chooseReplyForm(accept, forms);
}

std::size_t replyFormOf(std::string_view contentType, const std::vector<std::string_view>& forms)
{
    return quillo::replyFormOf(contentType, forms);
}

} // namespace quillo::routeforms
