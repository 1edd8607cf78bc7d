#pragma once
// A WebSocket of the test: messages are handed to read() by the test, and
// what the server writes is recorded with the time it was written.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/net/WebSocket.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Time.h"

namespace quillo::test {

class FakeWebSocket final : public WebSocket {
public:
    struct Written {
        std::string data;
        MonoTime time;
    };

    void receive(std::string text, bool binary = false)
    {
        m_incoming.push_back({std::move(text), binary});
        m_event.emit();
    }
    // The browser goes away.
    void hangUp()
    {
        m_closed = true;
        m_event.emit();
    }

    const ConnectionInfo& connection() const override { return m_info; }
    std::optional<WebSocketMessage> read() override
    {
        std::uint64_t seen = m_event.emitCount();
        while (m_incoming.empty() && !m_closed)
            seen = m_event.waitFor(durationMax, seen);
        if (m_incoming.empty())
            return std::nullopt;
        WebSocketMessage message = std::move(m_incoming.front());
        m_incoming.pop_front();
        return message;
    }
    void write(std::string_view data, bool) override
    {
        if (failWrites)
            throw std::runtime_error("Broken pipe");
        if (holdWrites) {
            ++heldWrites;
            holdWrites->waitUninterruptible();
        }
        written.push_back({std::string(data), currentTime()});
    }
    void close(int, std::string_view) override { hangUp(); }
    int closeCode() const override { return 0; }

    std::vector<Written> written;
    bool failWrites = false;
    // When set, each write waits for its next emit.
    ManualEvent* holdWrites = nullptr;
    int heldWrites = 0;

private:
    ConnectionInfo m_info;
    std::deque<WebSocketMessage> m_incoming;
    bool m_closed = false;
    ManualEvent m_event;
};

} // namespace quillo::test
