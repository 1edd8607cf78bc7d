#include "base/net/detail/StreamedBody.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/log/Log.h"
#include "core/runtime/Task.h"

namespace quillo::detail {

namespace {

constexpr LogChannel logger("quillo.net.httpserver");
constexpr std::size_t pieceSize = 256 * 1024; // sixteen TLS records per write
constexpr std::size_t chunkHeadRoom = 16; // "<hex size>\r\n" before a piece

} // namespace

bool sendStreamedBody(ByteStream& stream, const HttpBodyReader& reader, std::optional<std::uint64_t> length,
                      Duration timeout)
{
    bool chunked = !length;
    std::uint64_t remaining = length.value_or(0);
    // A piece is read right behind the room for its chunk header and sent
    // with its framing in one write.
    std::vector<char> buffer(chunkHeadRoom + pieceSize + 2);
    char* piece = buffer.data() + chunkHeadRoom;
    boost::system::error_code error;
    for (;;) {
        if (!chunked && remaining == 0)
            return true;
        std::size_t wanted = chunked ? pieceSize : static_cast<std::size_t>(std::min<std::uint64_t>(remaining, pieceSize));
        std::size_t n = 0;
        try {
            n = reader(piece, wanted);
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& failure) {
            logger.debug("A streamed body failed: {}", failure.what());
            return false; // no final chunk, or fewer bytes than announced: the client sees it cut short
        }
        if (n > wanted) {
            logger.debug("A body reader gave more than was asked for");
            return false;
        }
        stream.expiresAfter(timeout);
        if (n == 0) {
            if (!chunked) {
                logger.debug("A streamed body ended {} bytes before its announced length", remaining);
                return false;
            }
            stream.writeAll("0\r\n\r\n", error);
            return !error;
        }
        if (chunked) {
            char head[chunkHeadRoom];
            int headLength = std::snprintf(head, sizeof head, "%zx\r\n", n);
            std::memcpy(piece - headLength, head, static_cast<std::size_t>(headLength));
            std::memcpy(piece + n, "\r\n", 2);
            stream.writeAll(std::string_view(piece - headLength, n + static_cast<std::size_t>(headLength) + 2), error);
        } else {
            stream.writeAll(std::string_view(piece, n), error);
            remaining -= n;
        }
        if (error)
            return false;
    }
}

} // namespace quillo::detail
