#pragma once
// The bytes of WebSocket messages received, counted per caller over all the
// connections that share one budget. Memory is counted as it is taken for
// bytes that arrive (a message's room as it grows), and a complete message
// stays counted while it is handled.
//
// Callers not identified as known devices share a small pool of their own;
// those whose request passed the server's request check (the page's
// browsers) have a pool apart, which the other strangers cannot take. Each
// known device, and each server this side called, has a share of the rest.
// When a caller's next bytes do not fit its pool or share, its connection
// holding most of an unfinished message ends (the one reading, when that
// is the largest; one that holds nothing yet may end one as large as what
// it needs). When the shares together do not fit the total, connections of
// the caller holding most are ended while it holds more than the one asking
// would. While the unfinished messages of an identified caller hold more
// than a device's share, a clock tells since when; when it runs out, the
// largest of them end until the rest fit the share. Loop thread only.
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/runtime/Time.h"

namespace quillo {

class WebSocketBudget {
public:
    struct Limits {
        std::size_t total = std::size_t(1) << 30;      // the shares of every identified caller together
        std::size_t perCaller = std::size_t(256) << 20; // one known device calling this side
        // One server this side called: its replies (a large library's revisions) may be as large
        // as an identified caller's message may be.
        std::size_t perServerCalled = std::size_t(1) << 30;
        std::size_t unidentified = std::size_t(4) << 20; // every unidentified caller together
        std::size_t checked = std::size_t(4) << 20;      // every checked caller (the page's browsers) together
        // An unidentified caller's message arrives whole within this time.
        Duration unidentifiedMessageTime = std::chrono::seconds(10);
        // An identified caller's unfinished message gets bytes at least this often.
        Duration stalledMessageTime = std::chrono::seconds(30);
        // An unfinished message holding more than this gets at least
        // slowMessageBytes within every slowMessagePeriod (64 KiB a second).
        std::size_t slowMessageFloor = std::size_t(4) << 20;
        std::size_t slowMessageBytes = std::size_t(640) << 10;
        Duration slowMessagePeriod = std::chrono::seconds(10);
        // Unfinished messages of one identified caller that together hold more
        // than a device's share (perCaller; only answers to this side's calls,
        // which have more room, can) must be whole within this time of passing it.
        Duration overShareTime = std::chrono::minutes(1);
    };

    // Who holds the bytes of a connection: a stranger, a stranger whose
    // request passed the server's check, a known device, a server this
    // side called (or a reply to a call of this side's).
    enum class CallerKind { unidentified, checked, device, ownCall };

    WebSocketBudget() = default;
    explicit WebSocketBudget(const Limits& limits) : m_limits(limits) {}
    WebSocketBudget(const WebSocketBudget&) = delete;
    WebSocketBudget& operator=(const WebSocketBudget&) = delete;

    // The budget of the servers and clients of the calling thread's event
    // loop (default limits).
    static const std::shared_ptr<WebSocketBudget>& shared();

    const Limits& limits() const { return m_limits; }
    // Bytes counted now, over every account.
    std::size_t held() const { return m_identifiedHeld + m_unidentifiedHeld + m_checkedHeld; }
    std::size_t unidentifiedHeld() const { return m_unidentifiedHeld; }
    std::size_t checkedHeld() const { return m_checkedHeld; }
    // The most one caller of the kind may hold.
    std::size_t limitOf(CallerKind kind) const;
    // Callers of the kind share one pool (no shares of their own within it)
    // and are not counted in the total.
    static bool pooled(CallerKind kind) { return kind == CallerKind::unidentified || kind == CallerKind::checked; }
    // Bytes counted now for one caller (an id as given to its accounts).
    std::size_t heldBy(CallerKind kind, const std::string& id) const;

private:
    struct Caller {
        std::size_t held = 0; // unfinished and kept messages
        std::size_t unfinished = 0; // of which unfinished
        std::size_t users = 0; // accounts and kept messages
        std::optional<MonoTime> overShareSince; // while "unfinished" is above a device's share
    };
    using CallerMap = std::map<std::pair<CallerKind, std::string>, Caller>;
    struct Entry {
        CallerMap::iterator caller;
        std::size_t held = 0; // the unfinished message
        bool ended = false;
        std::function<void()> end;
        bool overShare = false; // ended when its caller's clock ran out
    };

public:
    // One connection's count. "end" closes the connection when the budget
    // takes its bytes back to make room for another; it must not wait.
    class Account {
    public:
        // "id" tells callers of a kind apart (a device's key hash); all
        // callers of a pooled kind are one.
        Account(std::shared_ptr<WebSocketBudget> budget, CallerKind kind, const std::string& id,
                std::function<void()> end);
        ~Account();
        Account(const Account&) = delete;
        Account& operator=(const Account&) = delete;

        // Counts "bytes" more of the unfinished message; false when they do
        // not fit, or when this connection was ended to make room: it then
        // holds nothing and is ended.
        bool take(std::size_t bytes);
        // The unfinished message is dropped: its bytes are no longer counted.
        void release();
        // The unfinished message is complete: its bytes stay counted until
        // the returned handle is dropped (it may outlive the account).
        std::shared_ptr<void> keep();
        // The most this connection's unfinished message may hold now without
        // ending another's: what its caller's share (or pool) and the total leave.
        std::size_t room() const;
        bool ended() const { return m_entry->ended; }
        std::size_t held() const { return m_entry->held; }
        // Since when the unfinished messages of this connection's caller (an
        // identified one) have held more than a device's share together;
        // none while they hold no more.
        std::optional<MonoTime> overShareSince() const { return m_entry->caller->second.overShareSince; }
        // The clock has run out: ends the caller's largest unfinished
        // messages (this one too, if it is among them) until the rest hold
        // no more than the share.
        void endOverShare();
        // Whether this connection was ended so.
        bool endedOverShare() const { return m_entry->overShare; }

    private:
        bool fitsCaller(std::size_t bytes);
        bool fitsTotal(std::size_t bytes);

        std::shared_ptr<WebSocketBudget> m_budget;
        std::list<Entry>::iterator m_entry;
    };

private:
    friend class Account;
    struct Kept;

    std::size_t& poolOf(CallerKind kind);
    void subtract(CallerMap::iterator caller, std::size_t bytes);
    void setUnfinished(Entry& entry, std::size_t bytes);
    void dropUser(CallerMap::iterator caller);
    void endForRoom(Entry& entry);

    Limits m_limits;
    std::size_t m_identifiedHeld = 0;
    std::size_t m_unidentifiedHeld = 0;
    std::size_t m_checkedHeld = 0;
    CallerMap m_callers; // ordered: ids come from the other side
    std::list<Entry> m_entries;
};

} // namespace quillo
