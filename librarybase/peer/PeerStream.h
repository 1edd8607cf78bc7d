#pragma once
// A stream result of the peer API: the file's bytes, pulled in pieces.
#include <cstddef>
#include <functional>

namespace quillo {

// Reads the next piece into "data" (at most "size" bytes) and returns its
// length; 0 at the end. Failures throw. The same type as HttpBodyReader.
using PeerInputStream = std::function<std::size_t(char* data, std::size_t size)>;

} // namespace quillo
