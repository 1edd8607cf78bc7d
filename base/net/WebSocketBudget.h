#pragma once
// The bytes of WebSocket messages received in part, counted over all the
// connections that share one budget. Memory is counted as bytes arrive;
// when a connection's next bytes do not fit, the connections of callers
// not identified as known devices are ended first, the one holding most
// first. Loop thread only.
#include <cstddef>
#include <functional>
#include <list>
#include <memory>

namespace quillo {

class WebSocketBudget {
    struct Entry {
        std::size_t held = 0;
        bool identified = false;
        bool ended = false;
        std::function<void()> end;
    };

public:
    static constexpr std::size_t defaultLimit = std::size_t(1) << 30;

    explicit WebSocketBudget(std::size_t limit) : m_limit(limit) {}
    WebSocketBudget(const WebSocketBudget&) = delete;
    WebSocketBudget& operator=(const WebSocketBudget&) = delete;

    // The budget of the servers and clients of the calling thread's event
    // loop (defaultLimit).
    static const std::shared_ptr<WebSocketBudget>& shared();

    std::size_t limit() const { return m_limit; }
    // Bytes counted now, over every account.
    std::size_t held() const { return m_held; }

    // One connection's count. "end" closes the connection when the budget
    // takes its bytes back to make room for another; it must not wait.
    class Account {
    public:
        Account(std::shared_ptr<WebSocketBudget> budget, bool identified, std::function<void()> end);
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        // Counts "bytes" more; false when they do not fit even after ending
        // every unidentified connection holding bytes, or when this
        // connection was ended to make room: it then holds nothing.
        bool take(std::size_t bytes);
        // A message is complete (or dropped): its bytes are no longer counted.
        void release();
        void setIdentified(bool identified) { m_entry->identified = identified; }
        bool ended() const { return m_entry->ended; }
        std::size_t held() const { return m_entry->held; }

    private:
        std::shared_ptr<WebSocketBudget> m_budget;
        std::list<Entry>::iterator m_entry;
    };

private:
    void endForRoom(Entry& entry);

    std::size_t m_limit;
    std::size_t m_held = 0;
    std::list<Entry> m_entries;
};

} // namespace quillo
