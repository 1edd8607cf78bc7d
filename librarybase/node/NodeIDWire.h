#pragma once
// JSON and BSON forms of NodeIDs for the generic record codecs: an ID is
// its 26-character text; a pair is a two-element array [first, second].
// Lists of either come from the codec of std::vector.
#include <string>
#include <utility>

#include <bson/bson.h>

#include "filesystem/metadata/MetadataWire.h"
#include "librarybase/node/NodeID.h"

namespace quillo {

using NodeIDPair = std::pair<NodeID, NodeID>;

namespace wire {

template <>
struct Codec<NodeID> {
    template <class J>
    static J toJSON(const NodeID& value)
    {
        return J(value.toString());
    }

    // A string, or an array of strings read as their concatenation.
    template <class J>
    static NodeID fromJSON(const J& json, Place place)
    {
        if (json.is_string())
            return NodeID::fromString(json.template get_ref<const std::string&>());
        if (!json.is_array())
            throwWrongType(place, "a string");
        std::string text;
        for (const auto& part : json) {
            if (!part.is_string())
                throwWrongType(place, "a string");
            text += part.template get_ref<const std::string&>();
        }
        return NodeID::fromString(text);
    }

    static void appendBSON(bson_t* document, const char* key, const NodeID& value)
    {
        char text[ULID::textLength];
        value.id.encode(text);
        checkAppend(bson_append_utf8(document, key, -1, text, static_cast<int>(ULID::textLength)));
    }

    // UTF-8 strings, JavaScript code and symbols all carry the text.
    static NodeID fromBSON(const bson_iter_t* element, Place place)
    {
        std::uint32_t length = 0;
        const char* text = nullptr;
        switch (bson_iter_type(element)) {
        case BSON_TYPE_UTF8:
            text = bson_iter_utf8(element, &length);
            break;
        case BSON_TYPE_CODE:
            text = bson_iter_code(element, &length);
            break;
        case BSON_TYPE_SYMBOL:
            text = bson_iter_symbol(element, &length);
            break;
        default:
            throwWrongType(place, "a string");
        }
        return NodeID::fromString(std::string_view(text, length));
    }
};

template <>
struct Codec<NodeIDPair> {
    template <class J>
    static J toJSON(const NodeIDPair& value)
    {
        J out = J::array();
        out.push_back(Codec<NodeID>::toJSON<J>(value.first));
        out.push_back(Codec<NodeID>::toJSON<J>(value.second));
        return out;
    }

    // Two entries, or none for a pair of empty IDs.
    template <class J>
    static NodeIDPair fromJSON(const J& json, Place place)
    {
        if (!json.is_array())
            throwWrongType(place, "an array");
        if (json.empty())
            return {};
        if (json.size() != 2)
            throwWrongCount(place, 2, json.size());
        return {Codec<NodeID>::fromJSON(json[0], place), Codec<NodeID>::fromJSON(json[1], place)};
    }

    static void appendBSON(bson_t* document, const char* key, const NodeIDPair& value)
    {
        bson_t array;
        checkAppend(bson_append_array_begin(document, key, -1, &array));
        Codec<NodeID>::appendBSON(&array, "0", value.first);
        Codec<NodeID>::appendBSON(&array, "1", value.second);
        checkAppend(bson_append_array_end(document, &array));
    }

    // Elements beyond the second are ignored; missing ones stay empty.
    static NodeIDPair fromBSON(const bson_iter_t* element, Place place)
    {
        NodeIDPair pair;
        readBSONArray(element, place, [&](const bson_iter_t* item, std::size_t index) {
            if (index == 0)
                pair.first = Codec<NodeID>::fromBSON(item, place);
            else if (index == 1)
                pair.second = Codec<NodeID>::fromBSON(item, place);
        });
        return pair;
    }
};

} // namespace wire
} // namespace quillo
