#pragma once
// The BSON pieces of RPC packets: a document held by its bytes (usually a
// part of a received message, shared, not copied), and one value of any
// BSON type.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <bson/bson.h>

#include "base/bson/BsonDocument.h"

namespace quillo {

class RpcDocument {
public:
    // The empty document.
    RpcDocument();
    // The valid BSON document of "length" bytes at "offset" of "bytes".
    RpcDocument(std::shared_ptr<const std::string> bytes, std::size_t offset, std::size_t length);
    // A copy of the document's bytes; throws std::invalid_argument when they
    // are not one BSON document.
    static RpcDocument copyOf(std::span<const std::uint8_t> document);

    std::span<const std::uint8_t> data() const;
    // A read-only bson_t over the bytes, valid while this object is.
    bson_t view() const;
    // An iterator before the first element.
    bson_iter_t iter() const;
    // A document inside this one ("data" points into data()), sharing its bytes.
    RpcDocument part(const std::uint8_t* data, std::size_t length) const;

private:
    std::shared_ptr<const std::string> m_bytes;
    std::size_t m_offset = 0;
    std::size_t m_length = 0;
};

// One BSON value: held as the element "result" of a document, which is
// what a result packet is.
class RpcValue {
public:
    // A copy of the value (a document or array: of the bytes it points at).
    explicit RpcValue(const bson_value_t& value);
    // The value that "write" appends to "parent" under "key" (and nothing
    // else), e.g. a record written in place as an embedded document.
    template <class Write>
    static RpcValue written(Write&& write)
    {
        BsonDocument holder;
        write(holder.get(), "result");
        return ofHolder(holder);
    }
    // The element "result" of a document that holds it exactly once.
    static RpcValue inDocument(RpcDocument holder);

    bson_type_t type() const;
    // An iterator on the value.
    bson_iter_t iter() const;
    // The embedded document or array; throws std::runtime_error for another type.
    RpcDocument document() const;
    // Appends the value to "parent" under "key".
    void appendTo(bson_t* parent, const char* key) const;

private:
    // Throws std::invalid_argument unless the holder has the one element "result".
    static RpcValue ofHolder(BsonDocument& holder);
    explicit RpcValue(RpcDocument holder) : m_holder(std::move(holder)) {}

    RpcDocument m_holder;
};

} // namespace quillo
