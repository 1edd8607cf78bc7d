#pragma once
// One node of a library's graph in neutral form: its type name, the schema
// version that wrote it, its NodeID and its named field values. The fields
// array is immutable and shared between copies; setField builds a new one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "librarybase/node/NodeID.h"
#include "librarybase/node/Text.h"
#include "librarybase/serialize/SerializedValue.h"
#include "librarybase/serialize/SharedArray.h"

namespace quillo {

struct SerializedNodeField {
    Text name;
    SerializedValue value;

    // "name: value", for diagnostics.
    std::string toString() const;
    std::size_t toHash() const noexcept;

    friend bool operator==(const SerializedNodeField&, const SerializedNodeField&) = default;
};

// Byte order of field names: unsigned bytes, a prefix before its extensions.
bool fieldNameLess(std::string_view a, std::string_view b) noexcept;

struct SerializedNode {
    Text type;
    std::int32_t version_ = 0;
    NodeID id;
    SharedArray<SerializedNodeField> fields;

    // The first field of that name; nullptr when there is none.
    const SerializedValue* findField(std::string_view name) const noexcept;

    // The payload of the first field of that name. Throws "Unknown field:
    // <name>" when there is none, and for a field of another kind.
    template <class T>
    const T& getField(std::string_view name) const
    {
        if (const SerializedValue* value = findField(name))
            return value->get<T>();
        throwUnknownField(name);
    }

    template <class T>
    T getField(std::string_view name, const T& defaultValue) const
    {
        if (const SerializedValue* value = findField(name))
            return value->get<T>();
        return defaultValue;
    }

    // Replaces the first field of that name in place, or inserts the field
    // before the first name that sorts after it. Other copies keep the old array.
    void setField(std::string_view name, SerializedValue value);

    std::size_t toHash() const noexcept;

    friend bool operator==(const SerializedNode&, const SerializedNode&) = default;

private:
    [[noreturn]] static void throwUnknownField(std::string_view name);
};

} // namespace quillo

template <>
struct std::hash<quillo::SerializedNodeField> {
    std::size_t operator()(const quillo::SerializedNodeField& field) const noexcept { return field.toHash(); }
};

template <>
struct std::hash<quillo::SerializedNode> {
    std::size_t operator()(const quillo::SerializedNode& node) const noexcept { return node.toHash(); }
};
