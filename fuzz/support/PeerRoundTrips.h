#pragma once
// Round trips of peer API values for the harnesses: whatever a reader
// accepts is written, read and written again to the same bytes, else the
// harness aborts.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/bson/BsonDocument.h"
#include "base/bson/BsonReader.h"
#include "librarybase/peer/PeerValues.h"

namespace quillo::fuzz {

template <class T>
void jsonRoundTrip(std::string_view text)
{
    std::string first;
    try {
        first = peerValueToJson(peerValueFromJson<T>(text));
    } catch (const std::runtime_error&) {
        return;
    }
    const std::string second = peerValueToJson(peerValueFromJson<T>(first));
    if (peerValueToJson(peerValueFromJson<T>(second)) != second)
        std::abort();
}

// Every element of a BSON document read as an RPC value of type T, and
// written again as the elements of a document.
template <class T>
std::vector<std::uint8_t> rpcValuesRewritten(std::span<const std::uint8_t> data)
{
    const BsonView view(data);
    bson_iter_t element = view.begin();
    std::vector<T> values;
    while (bson_iter_next(&element))
        values.push_back(PeerValue<T>::readBson(&element));
    BsonDocument document;
    BsonArrayKeys keys;
    for (const T& value : values)
        PeerValue<T>::appendBson(document.get(), keys.next().data(), value);
    return document.bytes();
}

template <class T>
void rpcRoundTrip(std::string_view bytes)
{
    std::vector<std::uint8_t> first;
    try {
        first = rpcValuesRewritten<T>({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    } catch (const std::runtime_error&) {
        return;
    }
    if (rpcValuesRewritten<T>(first) != first)
        std::abort();
}

} // namespace quillo::fuzz
