#pragma once
// RPC messages written by hand, for tests of what a peer may send.
#include <cstdint>
#include <string>

#include "base/bson/BsonDocument.h"

namespace quillo::test {

// The kind byte, then the document that "fill" writes.
template <class Fill>
std::string packetOf(std::uint8_t kind, const Fill& fill)
{
    BsonDocument document;
    fill(document.get());
    auto data = document.data();
    std::string message(1, static_cast<char>(kind));
    message.append(reinterpret_cast<const char*>(data.data()), data.size());
    return message;
}

} // namespace quillo::test
