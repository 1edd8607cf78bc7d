#pragma once
// JSON and BSON forms of serialised nodes and values, as the peer API and
// revision records carry them. A value is {kind name: payload}; a node is
// {"type", "version", "id", "fields": [{"name", "value"}]}. In BSON every
// integer of a value is int64 and "version" is int32.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <bson/bson.h>
#include <nlohmann/json.hpp>

#include "base/bson/BsonNesting.h"
#include "base/bson/BsonWriter.h"
#include "filesystem/metadata/MetadataWire.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo {

nlohmann::ordered_json serializedNodeToJson(const SerializedNode& node);
// Accepts the four keys in any order and skips others.
SerializedNode serializedNodeFromJson(const nlohmann::json& json);
SerializedNode serializedNodeFromJson(const nlohmann::ordered_json& json);

// Appends the value's form as an embedded document named key.
void appendSerializedValue(bson_t* document, const char* key, const SerializedValue& value);
SerializedValue readSerializedValue(const bson_iter_t* element);

// The length of the document appendSerializedValue / appendSerializedNode
// write (the value or node alone, without key), counted without writing.
std::size_t serializedValueBsonLength(const SerializedValue& value);
std::size_t serializedNodeBsonLength(const SerializedNode& node);

// Writes the node's four elements into an open document.
void writeSerializedNode(bson_t* document, const SerializedNode& node);
void appendSerializedNode(bson_t* document, const char* key, const SerializedNode& node);
// The same forms written straight into bytes, for large replies.
void appendSerializedValue(BsonWriter& writer, std::string_view key, const SerializedValue& value);
void writeSerializedNode(BsonWriter& writer, const SerializedNode& node);
void appendSerializedNode(BsonWriter& writer, std::string_view key, const SerializedNode& node);
// Reads a node from a whole document (validated first) or from a document element.
SerializedNode readSerializedNode(const bson_t* document);
SerializedNode readSerializedNode(const bson_iter_t* element);
// The nodes of "document", a BSON document whose elements are node
// documents: the structure walk within "nesting" levels, then
// readSerializedNode for each. Throws their failures.
std::vector<SerializedNode> readSerializedNodeElements(std::span<const std::uint8_t> document,
                                                       std::size_t nesting = maxBsonNesting);

namespace wire {

template <>
struct Codec<SerializedValue> {
    template <class J>
    static J toJSON(const SerializedValue& value)
    {
        if constexpr (std::is_same_v<J, nlohmann::json>)
            return value.toJson();
        else
            return J(value.toJson());
    }
    template <class J>
    static SerializedValue fromJSON(const J& json, Place)
    {
        return SerializedValue::fromJson(json);
    }
    static void appendBSON(bson_t* document, const char* key, const SerializedValue& value)
    {
        appendSerializedValue(document, key, value);
    }
    static SerializedValue fromBSON(const bson_iter_t* element, Place) { return readSerializedValue(element); }
};

template <>
struct Codec<SerializedNode> {
    template <class J>
    static J toJSON(const SerializedNode& node)
    {
        return J(serializedNodeToJson(node));
    }
    template <class J>
    static SerializedNode fromJSON(const J& json, Place)
    {
        return serializedNodeFromJson(json);
    }
    static void appendBSON(bson_t* document, const char* key, const SerializedNode& node)
    {
        appendSerializedNode(document, key, node);
    }
    static SerializedNode fromBSON(const bson_iter_t* element, Place) { return readSerializedNode(element); }
};

} // namespace wire

} // namespace quillo
