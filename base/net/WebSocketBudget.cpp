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
    auto found = m_callers.find({kind, kind == CallerKind::unidentified ? std::string() : id});
    return found == m_callers.end() ? 0 : found->second.held;
}

std::size_t WebSocketBudget::limitOf(CallerKind kind) const
{
    switch (kind) {
    case CallerKind::unidentified:
        return m_limits.unidentified;
    case CallerKind::device:
        return m_limits.perCaller;
    case CallerKind::ownCall:
        return m_limits.perServerCalled;
    }
    return m_limits.perCaller;
}

std::size_t& WebSocketBudget::poolOf(CallerKind kind)
{
    return kind == CallerKind::unidentified ? m_unidentifiedHeld : m_identifiedHeld;
}

void WebSocketBudget::subtract(CallerMap::iterator caller, std::size_t bytes)
{
    caller->second.held -= bytes;
    poolOf(caller->first.first) -= bytes;
}

void WebSocketBudget::dropUser(CallerMap::iterator caller)
{
    if (--caller->second.users == 0)
        m_callers.erase(caller);
}

void WebSocketBudget::endForRoom(Entry& entry)
{
    subtract(entry.caller, entry.held);
    entry.held = 0;
    entry.ended = true;
    if (entry.end)
        entry.end();
}

// A complete message's bytes, counted until it is handled.
struct WebSocketBudget::Kept {
    std::shared_ptr<WebSocketBudget> budget;
    CallerMap::iterator caller;
    std::size_t bytes;

    ~Kept()
    {
        budget->subtract(caller, bytes);
        budget->dropUser(caller);
    }
};

WebSocketBudget::Account::Account(std::shared_ptr<WebSocketBudget> budget, CallerKind kind, const std::string& id,
                                  std::function<void()> end)
    : m_budget(std::move(budget))
{
    auto caller = m_budget->m_callers.try_emplace({kind, kind == CallerKind::unidentified ? std::string() : id}).first;
    ++caller->second.users;
    m_entry = m_budget->m_entries.insert(m_budget->m_entries.end(), Entry{caller, 0, false, std::move(end)});
}

WebSocketBudget::Account::~Account()
{
    release();
    auto caller = m_entry->caller;
    m_budget->m_entries.erase(m_entry);
    m_budget->dropUser(caller);
}

bool WebSocketBudget::Account::take(std::size_t bytes)
{
    Entry& self = *m_entry;
    if (self.ended)
        return false;
    if (!fitsCaller(bytes) || (self.caller->first.first != CallerKind::unidentified && !fitsTotal(bytes))) {
        release();
        self.ended = true; // its own reader ends it
        return false;
    }
    self.held += bytes;
    self.caller->second.held += bytes;
    m_budget->poolOf(self.caller->first.first) += bytes;
    return true;
}

bool WebSocketBudget::Account::fitsCaller(std::size_t bytes)
{
    WebSocketBudget& budget = *m_budget;
    Entry& self = *m_entry;
    const std::size_t limit = budget.limitOf(self.caller->first.first);
    while (self.caller->second.held + bytes > limit) {
        // The caller's connection holding most, this one with its next bytes included.
        Entry* largest = nullptr;
        for (Entry& entry : budget.m_entries) {
            if (entry.caller != self.caller || entry.ended || &entry == &self || entry.held == 0)
                continue;
            if (!largest || entry.held > largest->held)
                largest = &entry;
        }
        if (!largest || largest->held <= self.held + bytes)
            return false;
        budget.endForRoom(*largest);
    }
    return true;
}

bool WebSocketBudget::Account::fitsTotal(std::size_t bytes)
{
    WebSocketBudget& budget = *m_budget;
    Entry& self = *m_entry;
    while (budget.m_identifiedHeld + bytes > budget.m_limits.total) {
        // The unfinished message of the identified caller holding most, when
        // it holds more than this caller would.
        const std::size_t wanted = self.caller->second.held + bytes;
        Entry* victim = nullptr;
        for (Entry& entry : budget.m_entries) {
            if (entry.caller == self.caller || entry.ended || entry.held == 0 ||
                entry.caller->first.first == CallerKind::unidentified || entry.caller->second.held <= wanted)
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

void WebSocketBudget::Account::release()
{
    m_budget->subtract(m_entry->caller, m_entry->held);
    m_entry->held = 0;
}

std::shared_ptr<void> WebSocketBudget::Account::keep()
{
    Entry& self = *m_entry;
    ++self.caller->second.users;
    std::shared_ptr<Kept> kept(new Kept{m_budget, self.caller, self.held});
    self.held = 0; // now the kept message's
    return kept;
}

} // namespace quillo
