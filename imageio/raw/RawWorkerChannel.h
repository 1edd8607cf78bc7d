#pragma once
// The worker's end of its socket. Messages to the server are gathered and
// sent together once the worker waits for an answer, ends a request or has
// gathered much: a load sends many small fields.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "imageio/raw/RawWorkerProtocol.h"

namespace quillo {

class RawWorkerChannel {
public:
    explicit RawWorkerChannel(int socket) : m_socket(socket) {}

    // A message of the two parts; false once the server is gone.
    bool send(raw_worker::MessageType type, std::span<const std::uint8_t> first,
              std::span<const std::uint8_t> second = {});
    // Sends what was gathered; false once the server is gone.
    bool flush();
    // Sends what was gathered, then reads exactly that many bytes; false on
    // the server's end.
    bool receive(std::span<std::uint8_t> bytes);

    // The file's bytes at "offset", as the server read them: fewer only at
    // its end. Throws when the server's read failed, the answer is
    // malformed or the server is gone.
    std::vector<std::uint8_t> readFile(std::uint64_t offset, std::uint32_t length);

    static constexpr std::size_t gathered = 64 << 10;

private:
    bool flushLocked();

    int m_socket;
    std::mutex m_mutex;
    std::vector<std::uint8_t> m_pending;
    bool m_broken = false;
};

} // namespace quillo
