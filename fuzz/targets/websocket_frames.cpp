// The server side of a WebSocket fed raw bytes after its upgrade: Beast's
// frame reader (masking, fragments, control frames, lengths, the message
// limit) and our read path. No input may crash, hang or yield a message
// above the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/post.hpp>

#include "base/net/WebSocket.h"
#include "base/net/detail/ByteStream.h"
#include "base/net/detail/WebSocketTransport.h"
#include "core/runtime/EventLoop.h"
#include "support/FuzzSupport.h"

namespace {

using namespace quillo;

constexpr std::size_t messageLimit = 64 * 1024;

// Reads come from the input, writes go nowhere; every completion is posted.
class MemoryTransport final : public detail::WebSocketTransport::Impl {
public:
    MemoryTransport(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    boost::asio::any_io_executor executor() override { return EventLoop::current()->context().get_executor(); }

    void readSome(boost::asio::mutable_buffer buffer, detail::TransferHandler handler) override
    {
        const std::size_t n = std::min(buffer.size(), m_size - m_offset);
        std::memcpy(buffer.data(), m_data + m_offset, n);
        m_offset += n;
        boost::system::error_code error = n == 0 && buffer.size() > 0 ? boost::asio::error::eof : boost::system::error_code();
        complete(std::move(handler), error, n);
    }

    void writeSome(const std::vector<boost::asio::const_buffer>& buffers, detail::TransferHandler handler) override
    {
        std::size_t n = 0;
        for (const auto& buffer : buffers)
            n += buffer.size();
        complete(std::move(handler), {}, n);
    }

    void teardown(boost::beast::role_type, detail::CompletionHandler handler) override
    {
        boost::asio::post(executor(), [handler = std::move(handler)]() mutable { std::move(handler)(boost::system::error_code()); });
    }

    void closeSocket() override {}

private:
    void complete(detail::TransferHandler handler, boost::system::error_code error, std::size_t n)
    {
        boost::asio::post(executor(), [handler = std::move(handler), error, n]() mutable { std::move(handler)(error, n); });
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

HttpRequest upgradeRequest()
{
    HttpRequest request;
    request.method = "GET";
    request.target = "/rpc";
    request.headers = {{"Host", "127.0.0.1"},
                       {"Connection", "Upgrade"},
                       {"Upgrade", "websocket"},
                       {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                       {"Sec-WebSocket-Version", "13"}};
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quietLogs();
    fuzz::runInLoop([&] {
        detail::WebSocketStart start{ConnectionInfo{}, messageLimit, std::chrono::seconds(5), nullptr};
        std::unique_ptr<WebSocket> socket =
            detail::acceptWebSocket(std::make_unique<MemoryTransport>(data, size), upgradeRequest(), {}, start);
        try {
            while (auto message = socket->read()) {
                if (message->data.size() > messageLimit)
                    std::abort();
            }
        } catch (const std::exception&) {
            // a broken frame, the end of the input, or a message above the limit
        }
    });
    return 0;
}
