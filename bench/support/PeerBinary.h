#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace quillo::bench {

// The test peer program: QUILLO_PEER_BINARY, else the one built beside the benchmark.
inline std::string peerBinary()
{
    if (const char* path = std::getenv("QUILLO_PEER_BINARY"))
        return path;
#ifdef QUILLO_PEER_DEFAULT
    return QUILLO_PEER_DEFAULT;
#else
    throw std::runtime_error("QUILLO_PEER_BINARY names no test peer");
#endif
}

} // namespace quillo::bench
