#pragma once
// The frames a server sent to a test's raw WebSocket client.
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillo::test {

// Drops the whole (unmasked) frames at the front of "received" and keeps an
// unfinished one; a close frame's code goes to "closeCode" (1005: a close
// frame without a code).
inline void skipWholeFrames(std::string& received, int& closeCode)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(received[at]); };
    while (received.size() >= 2) {
        std::size_t header = 2;
        std::uint64_t length = byte(1) & 0x7f;
        if (length >= 126) {
            header = length == 126 ? 4 : 10;
            if (received.size() < header)
                return;
            length = 0;
            for (std::size_t i = 2; i < header; ++i)
                length = length << 8 | byte(i);
        }
        if (received.size() - header < length)
            return;
        if ((byte(0) & 0x0f) == 0x8)
            closeCode = length >= 2 ? byte(header) << 8 | byte(header + 1) : 1005;
        received.erase(0, header + static_cast<std::size_t>(length));
    }
}

} // namespace quillo::test
