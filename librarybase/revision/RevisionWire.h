#pragma once
// The peer API's forms of revision records: JSON text and BSON documents.
// Members are written in declaration order under their own names; readers
// take keys in any order, skip unknown ones, let a repeated key's later
// value win, and require every member. Not the revision file's form.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <bson/bson.h>

#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

class JsonPullReader;

// Compact UTF-8 JSON; "</" is written "<\/".
std::string revisionToJson(const LibraryRevision& revision);
std::string revisionInfoToJson(const RevisionInfo& info);
std::string revisionDiffToJson(const RevisionDiff& diff);

// Text after the record's closing brace is not looked at. A missing member
// fails with "Missing non-optional field '<member>' of type '<record>' (...)."
// where the record is LibraryRevision, Info or Diff. Headers with the same
// name twice are refused.
// Read in one pass; each node goes through a JSON tree of its own, never the
// whole record.
LibraryRevision revisionFromJson(std::string_view text);
RevisionInfo revisionInfoFromJson(std::string_view text);
RevisionDiff revisionDiffFromJson(std::string_view text);
// The same from a reader placed before the record, which is left after it.
LibraryRevision revisionFromJson(JsonPullReader& in);
RevisionInfo revisionInfoFromJson(JsonPullReader& in);
RevisionDiff revisionDiffFromJson(JsonPullReader& in);

// The bytes of one BSON document.
std::vector<std::uint8_t> revisionToBson(const LibraryRevision& revision);
std::vector<std::uint8_t> revisionInfoToBson(const RevisionInfo& info);
std::vector<std::uint8_t> revisionDiffToBson(const RevisionDiff& diff);

// A revision id in BSON, in every format: binary of exactly 64 bytes.
// Written with subtype 0; read with any subtype unless one is given.
void appendRevisionIDBson(bson_t* document, const char* key, const RevisionID& id);
// Throws for anything else.
RevisionID revisionIDFromBson(const bson_iter_t* element);
// Nothing for anything else.
std::optional<RevisionID> revisionIDOfBson(const bson_iter_t* element,
                                           std::optional<bson_subtype_t> subtype = std::nullopt);

// Reads one whole document; throws for malformed or too deeply nested data.
LibraryRevision revisionFromBson(std::span<const std::uint8_t> document);
RevisionInfo revisionInfoFromBson(std::span<const std::uint8_t> document);
RevisionDiff revisionDiffFromBson(std::span<const std::uint8_t> document);

} // namespace quillo
