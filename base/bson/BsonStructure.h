#pragma once
// One walk over a BSON document from outside, without recursion: every
// element lies within the bytes of its document, every embedded document,
// array and code scope ends right, keys are UTF-8 without NUL, strings are
// UTF-8 (a NUL inside passes: their length is given), and nesting stays
// within the limit. libbson's own bson_validate (1.23)
// passes ill-formed text and embedded documents that do not end right.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bson/BsonNesting.h"

namespace quillo {

// Text of a key (allowNul false) or a string value (true) as the walk
// accepts it: UTF-8, a NUL only where allowed. Keys never hold a NUL; string
// values may, as their length is given (list texts of the metadata join
// their values with NUL characters).
bool bsonValidText(const char* text, std::size_t length, bool allowNul);

// The fault of the document, or nothing when it is well formed.
std::optional<std::string> bsonStructureFault(const std::uint8_t* data, std::size_t length,
                                              std::size_t limit = maxBsonNesting);

} // namespace quillo
