#pragma once
// A stream result of the peer API: the file's bytes, pulled in pieces.
#include "base/net/Http.h"

namespace quillo {

// Reads the next piece into "data" (at most "size" bytes) and returns its
// length; 0 at the end. Failures throw.
using PeerInputStream = HttpBodyReader;

} // namespace quillo
