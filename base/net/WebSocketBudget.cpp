/*
 * Counts the bytes that WebSocket messages hold, per connection, per caller and per pool, and ends
 * connections when room is short. An Account stands for one connection: take() asks for room
 * before more bytes are held, and keep() passes a finished message's bytes to a Kept object, which
 * returns them when destroyed. A caller's "held" covers unfinished and kept messages, its
 * "unfinished" only the former, and each change must keep these counters and the pool in step.
 */
#include "base/net/WebSocketBudget.h"

namespace quillo {

const std::shared_ptr<WebSocketBudget>& WebSocketBudget::shared()
{
    // Per thread: the connections of one event loop share it, and the
    // budget ends connections only on the loop that serves them.
    static thread_local const auto budget = std::make_shared<WebSocketBudget>();
    return budget;
}

std::size_t WebSocketBudget::heldBy(CallerKind kind, const std::string& id) const
{
    // A pooled kind has one entry under the empty id, so the answer is then what all its callers
    // hold together.
    auto found = m_callers.find({kind, pooled(kind) ? std::string() : id});
    return found == m_callers.end() ? 0 : found->second.held;
}

std::size_t WebSocketBudget::limitOf(CallerKind kind) const
{
    switch (kind) {
    case CallerKind::unidentified:
        return m_limits.unidentified;
    case CallerKind::checked:
        return m_limits.checked;
    case CallerKind::device:
        return m_limits.perCaller;
    case CallerKind::ownCall:
        return m_limits.perServerCalled;
    }
    return m_limits.perCaller;
}

// Devices and own calls share one pool, the one that fitsTotal holds against the total limit. The
// other two kinds are counted apart and use up none of it.
std::size_t& WebSocketBudget::poolOf(CallerKind kind)
{
    switch (kind) {
    case CallerKind::unidentified:
        return m_unidentifiedHeld;
    case CallerKind::checked:
        return m_checkedHeld;
    case CallerKind::device:
    case CallerKind::ownCall:
        break;
    }
    return m_identifiedHeld;
}

// Leaves "unfinished" alone, since a kept message's bytes are no longer in it; for an unfinished
// message setUnfinished must follow.
void WebSocketBudget::subtract(CallerMap::iterator caller, std::size_t bytes)
{
    caller->second.held -= bytes;
    poolOf(caller->first.first) -= bytes;
}

// The entry's unfinished message holds "bytes" now; its caller's clock
// starts when their unfinished messages pass a device's share and stops
// when they no longer do.
void WebSocketBudget::setUnfinished(Entry& entry, std::size_t bytes)
{
    Caller& caller = entry.caller->second;
    // Replaces this entry's part of the sum: with 100 unfinished, 30 of them here, a new size of
    // 50 gives 120.
    caller.unfinished = caller.unfinished - entry.held + bytes;
    entry.held = bytes;
    if (pooled(entry.caller->first.first) || caller.unfinished <= m_limits.perCaller)
        caller.overShareSince.reset();
    else if (!caller.overShareSince)
        caller.overShareSince = currentTime();
}

// Every Account and every Kept counts as one user, so the iterators they store stay valid until
// the last is gone. The iterator must not be used after this call.
void WebSocketBudget::dropUser(CallerMap::iterator caller)
{
    if (--caller->second.users == 0)
        m_callers.erase(caller);
}

void WebSocketBudget::endForRoom(Entry& entry)
{
    // Must come before setUnfinished, which sets entry.held to 0; the other way round nothing
    // would be given back.
    subtract(entry.caller, entry.held);
    setUnfinished(entry, 0);
    // Set before the callback runs, so that the entry already counts as ended there.
    entry.ended = true;
    if (entry.end)
        entry.end();
}

// A complete message's bytes, counted until it is handled.
struct WebSocketBudget::Kept {
    // Keeps the budget alive when a message outlives its connection.
    std::shared_ptr<WebSocketBudget> budget;
    CallerMap::iterator caller;
    std::size_t bytes;

    ~Kept()
    {
        // The bytes go back first, as dropUser may erase the caller's entry.
        budget->subtract(caller, bytes);
        budget->dropUser(caller);
    }
};

WebSocketBudget::Account::Account(std::shared_ptr<WebSocketBudget> budget, CallerKind kind, const std::string& id,
                                  std::function<void()> end)
    : m_budget(std::move(budget))
{
    auto caller = m_budget->m_callers.try_emplace({kind, pooled(kind) ? std::string() : id}).first;
    ++caller->second.users;
    m_entry = m_budget->m_entries.insert(m_budget->m_entries.end(), Entry{caller, 0, false, std::move(end)});
}

WebSocketBudget::Account::~Account()
{
    release();
    // Copied out because erasing the entry destroys its iterator. The caller itself stays while
    // kept messages still use it.
    auto caller = m_entry->caller;
    m_budget->m_entries.erase(m_entry);
    m_budget->dropUser(caller);
}

bool WebSocketBudget::Account::take(std::size_t bytes)
{
    Entry& self = *m_entry;
    if (self.ended)
        return false;
    // The caller's own limit is tried first, then the total. Connections ended by the first step
    // stay ended even when the second refuses.
    if (!fitsCaller(bytes) || (!pooled(self.caller->first.first) && !fitsTotal(bytes))) {
        release();
        self.ended = true; // its own reader ends it
        return false;
    }
    m_budget->setUnfinished(self, self.held + bytes);
    self.caller->second.held += bytes;
    m_budget->poolOf(self.caller->first.first) += bytes;
    return true;
}

bool WebSocketBudget::Account::fitsCaller(std::size_t bytes)
{
    WebSocketBudget& budget = *m_budget;
    Entry& self = *m_entry;
    const std::size_t limit = budget.limitOf(self.caller->first.first);
    // With a limit of 100, this connection holding 5 and others 60 and 30, a request for 10 would
    // make 105. The 60 is at least the 15 wanted here, so it is ended and the request fits. Kept
    // messages cannot be freed this way.
    while (self.caller->second.held + bytes > limit) {
        // The caller's connection holding most, this one with its next bytes
        // included; one holding nothing yet may end one as large as its need.
        Entry* largest = nullptr;
        for (Entry& entry : budget.m_entries) {
            if (entry.caller != self.caller || entry.ended || &entry == &self || entry.held == 0)
                continue;
            if (!largest || entry.held > largest->held)
                largest = &entry;
        }
        const std::size_t wanted = self.held + bytes;
        // When sizes are equal, a connection that already holds bytes is the one refused.
        if (!largest || largest->held < wanted || (largest->held == wanted && self.held > 0))
            return false;
        budget.endForRoom(*largest);
    }
    return true;
}

bool WebSocketBudget::Account::fitsTotal(std::size_t bytes)
{
    WebSocketBudget& budget = *m_budget;
    Entry& self = *m_entry;
    // With a total of 100, caller A holding 70 and this caller 25, a request for 10 would make
    // 105. A holds more than the 35 wanted, so its largest unfinished message is ended. The choice
    // is made anew each round, as A's sum has shrunk.
    while (budget.m_identifiedHeld + bytes > budget.m_limits.total) {
        // The unfinished message of the identified caller holding most, when
        // it holds more than this caller would.
        const std::size_t wanted = self.caller->second.held + bytes;
        Entry* victim = nullptr;
        for (Entry& entry : budget.m_entries) {
            if (entry.caller == self.caller || entry.ended || entry.held == 0 || pooled(entry.caller->first.first) ||
                entry.caller->second.held <= wanted)
                continue;
            if (!victim || entry.caller->second.held > victim->caller->second.held ||
                (entry.caller == victim->caller && entry.held > victim->held))
                victim = &entry;
        }
        if (!victim)
            return false;
        budget.endForRoom(*victim);
    }
    return true;
}

// Tells how large this connection's unfinished message may become in all, not how much may be
// added: its present bytes are not counted as used. With a limit of 100 and the caller holding 70,
// 20 of them here, the answer is 50. It leaves aside the room that take() could gain by ending
// others.
std::size_t WebSocketBudget::Account::room() const
{
    const WebSocketBudget& budget = *m_budget;
    const Entry& self = *m_entry;
    const CallerKind kind = self.caller->first.first;
    // Stops at 0, where the unsigned subtraction would wrap to a huge number.
    const auto left = [](std::size_t limit, std::size_t used) { return limit > used ? limit - used : 0; };
    std::size_t room = left(budget.limitOf(kind), self.caller->second.held - self.held);
    if (!pooled(kind))
        room = std::min(room, left(budget.m_limits.total, budget.m_identifiedHeld - self.held));
    return room;
}

void WebSocketBudget::Account::endOverShare()
{
    WebSocketBudget& budget = *m_budget;
    const CallerMap::iterator caller = m_entry->caller;
    while (caller->second.unfinished > budget.m_limits.perCaller) {
        Entry* largest = nullptr;
        // Always finds an entry: ended ones hold 0, so an "unfinished" above the share must come
        // from live entries. This connection may be the one chosen.
        for (Entry& entry : budget.m_entries) {
            if (entry.caller == caller && !entry.ended && entry.held > 0 && (!largest || entry.held > largest->held))
                largest = &entry;
        }
        // Marked before endForRoom, so the flag is already set when the entry's callback runs.
        largest->overShare = true;
        budget.endForRoom(*largest);
    }
}

void WebSocketBudget::Account::release()
{
    // Calling this again changes nothing, as held is then 0; the destructor relies on that after a
    // refused take().
    m_budget->subtract(m_entry->caller, m_entry->held);
    m_budget->setUnfinished(*m_entry, 0);
}

std::shared_ptr<void> WebSocketBudget::Account::keep()
{
    Entry& self = *m_entry;
    // This user belongs to the Kept object, whose destructor drops it.
    ++self.caller->second.users;
    // Built in place, since the destructor of a temporary would subtract the bytes a second time.
    // The caller's and the pool's sums stay as they are; only "unfinished" falls below.
    std::shared_ptr<Kept> kept(new Kept{m_budget, self.caller, self.held});
    m_budget->setUnfinished(self, 0); // its bytes now the kept message's
    return kept;
}

} // namespace quillo
