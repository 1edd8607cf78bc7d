/*
 * Keeps a BSON document as a shared byte string with an offset and a length, and a single value as
 * the one element of such a document. Documents taken out of another share its string, so a small
 * part keeps the whole received message in memory. The libbson views and iterators are made anew
 * on request and own nothing: they point into the shared bytes.
 */
#include "base/net/RpcValue.h"

#include <stdexcept>

#include "base/bson/BsonDocument.h"

namespace quillo {

namespace {

// Must equal the key that RpcValue::written passes in the header, or ofHolder would refuse every
// value.
constexpr const char* valueKey = "result";

std::shared_ptr<const std::string> bytesOf(const bson_t* document)
{
    return std::make_shared<const std::string>(reinterpret_cast<const char*>(bson_get_data(document)), document->len);
}

} // namespace

RpcDocument::RpcDocument()
{
    BsonDocument empty;
    m_bytes = bytesOf(empty.get());
    m_length = m_bytes->size();
}

RpcDocument::RpcDocument(std::shared_ptr<const std::string> bytes, std::size_t offset, std::size_t length)
    : m_bytes(std::move(bytes)), m_offset(offset), m_length(length)
{
}

RpcDocument RpcDocument::copyOf(std::span<const std::uint8_t> document)
{
    bson_t view;
    if (!bson_init_static(&view, document.data(), document.size()))
        throw std::invalid_argument("Not a BSON document");
    auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(document.data()), document.size());
    return RpcDocument(std::move(bytes), 0, document.size());
}

std::span<const std::uint8_t> RpcDocument::data() const
{
    return {reinterpret_cast<const std::uint8_t*>(m_bytes->data()) + m_offset, m_length};
}

bson_t RpcDocument::view() const
{
    bson_t document;
    bson_init_static(&document, data().data(), m_length);
    return document;
}

bson_iter_t RpcDocument::iter() const
{
    bson_iter_t iterator;
    bson_iter_init_from_data(&iterator, data().data(), m_length);
    return iterator;
}

RpcDocument RpcDocument::part(const std::uint8_t* data, std::size_t length) const
{
    // "data" is an absolute pointer, the stored offset counts from the start of the shared string.
    // A document at offset 5 whose inner one begins 20 bytes further on gives a part at offset 25.
    auto offset = static_cast<std::size_t>(data - this->data().data());
    return RpcDocument(m_bytes, m_offset + offset, length);
}

// The result of the append is not looked at here: when nothing was appended, ofHolder finds no
// element and throws.
RpcValue::RpcValue(const bson_value_t& value)
    : RpcValue(written([&](bson_t* parent, const char* key) { bson_append_value(parent, key, -1, &value); }))
{
}

RpcValue RpcValue::ofHolder(BsonDocument& holder)
{
    bson_iter_t iterator;
    // The order matters: the first step must find an element, its key is compared while the
    // iterator is still on it, and the second step must find the end.
    if (!bson_iter_init(&iterator, holder.get()) || !bson_iter_next(&iterator) ||
        std::string_view(bson_iter_key(&iterator)) != valueKey || bson_iter_next(&iterator))
        throw std::invalid_argument("An RPC value is written as one element");
    return RpcValue(RpcDocument(bytesOf(holder.get()), 0, holder.get()->len));
}

RpcValue RpcValue::inDocument(RpcDocument holder) { return RpcValue(std::move(holder)); }

bson_iter_t RpcValue::iter() const
{
    bson_iter_t iterator = m_holder.iter();
    // Relies on the holder having the element, which ofHolder checks and inDocument expects of its
    // caller.
    bson_iter_find(&iterator, valueKey);
    return iterator;
}

bson_type_t RpcValue::type() const
{
    bson_iter_t iterator = iter();
    return bson_iter_type(&iterator);
}

RpcDocument RpcValue::document() const
{
    bson_iter_t iterator = iter();
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    // BSON stores an array as a document with the keys "0", "1" and so on, so both kinds can be
    // returned as an RpcDocument.
    if (BSON_ITER_HOLDS_DOCUMENT(&iterator))
        bson_iter_document(&iterator, &length, &data);
    else if (BSON_ITER_HOLDS_ARRAY(&iterator))
        bson_iter_array(&iterator, &length, &data);
    else
        throw std::runtime_error("The RPC value is not a document");
    return m_holder.part(data, length);
}

void RpcValue::appendTo(bson_t* parent, const char* key) const
{
    bson_iter_t iterator = iter();
    bson_append_iter(parent, key, -1, &iterator);
}

} // namespace quillo
