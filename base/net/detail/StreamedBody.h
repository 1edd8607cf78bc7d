#pragma once
// Writes a response body as its reader yields it, one piece at a time: with
// a known length as it is, otherwise in chunks. For .cpp files of base/net.
#include <cstdint>
#include <optional>

#include "base/net/Http.h"
#include "base/net/detail/ByteStream.h"

namespace quillo::detail {

// Returns false when the connection cannot carry another message: a write
// failed, the reader threw, or it ended before the announced length (the
// reader is not asked for more than that length). An interruption passes.
bool sendStreamedBody(ByteStream& stream, const HttpBodyReader& reader, std::optional<std::uint64_t> length,
                      Duration timeout);

} // namespace quillo::detail
