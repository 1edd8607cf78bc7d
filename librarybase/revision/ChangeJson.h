#pragma once
// JSON forms of the change records, as diffs carry them to peers: a tagged
// union is an object with one key, its kind's name; a run is {"kind",
// "string" or "length"}; a node diff {"type", "version", "id", "fields",
// "removedFields"}. Readers accept keys in any order and ignore others.
#include <nlohmann/json_fwd.hpp>

#include "librarybase/revision/ChangedNode.h"

namespace quillo {

template <class T>
nlohmann::json changeToJson(const Change<T>& change);
template <class T>
Change<T> changeFromJson(const nlohmann::json& json);
// Throws "Expected JSON array, got <type>" for a value that is no array.
template <class T>
nlohmann::json changeListToJson(const ChangeList<T>& changes);
template <class T>
ChangeList<T> changeListFromJson(const nlohmann::json& json);

nlohmann::json valueDiffToJson(const ValueDiff& diff);
// Throws "Expected JSON object.", "Missing ValueDiff key/value pair." or
// "Invalid ValueDiff kind: <key>".
ValueDiff valueDiffFromJson(const nlohmann::json& json);

nlohmann::json nodeDiffToJson(const NodeDiff& diff);
// A missing key fails with "Missing non-optional field '<field>' of type
// 'NodeDiff' (...)." (likewise 'name' and 'value' of 'NodeDiffField').
NodeDiff nodeDiffFromJson(const nlohmann::json& json);

nlohmann::json changedNodeToJson(const ChangedNode& change);
// Throws "Expected JSON object.", "Missing ChangedNode key/value pair." or
// "Invalid ChangedNode kind: <key>", and the failures of its payload.
ChangedNode changedNodeFromJson(const nlohmann::json& json);

} // namespace quillo
