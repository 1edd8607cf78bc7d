#include "base/net/WebSocketBudget.h"

#include <algorithm>

namespace quillo {

const std::shared_ptr<WebSocketBudget>& WebSocketBudget::shared()
{
    // Per thread: the connections of one event loop share it, and the
    // budget ends connections only on the loop that serves them.
    static thread_local const auto budget = std::make_shared<WebSocketBudget>(defaultLimit);
    return budget;
}

void WebSocketBudget::endForRoom(Entry& entry)
{
    m_held -= entry.held;
    entry.held = 0;
    entry.ended = true;
    if (entry.end)
        entry.end();
}

WebSocketBudget::Account::Account(std::shared_ptr<WebSocketBudget> budget, bool identified, std::function<void()> end)
    : m_budget(std::move(budget))
{
    m_entry = m_budget->m_entries.insert(m_budget->m_entries.end(), Entry{0, identified, false, std::move(end)});
}

WebSocketBudget::Account::~Account()
{
    release();
    m_budget->m_entries.erase(m_entry);
}

bool WebSocketBudget::Account::take(std::size_t bytes)
{
    WebSocketBudget& budget = *m_budget;
    Entry& self = *m_entry;
    if (self.ended)
        return false;
    while (budget.m_held + bytes > budget.m_limit) {
        // The unidentified connection holding most, this one included.
        auto largest = budget.m_entries.end();
        for (auto it = budget.m_entries.begin(); it != budget.m_entries.end(); ++it) {
            if (it->identified || it->ended || it->held == 0)
                continue;
            if (largest == budget.m_entries.end() || it->held > largest->held)
                largest = it;
        }
        if (largest == budget.m_entries.end())
            break;
        if (largest == m_entry) {
            budget.m_held -= self.held;
            self.held = 0;
            self.ended = true; // its own reader ends it
            return false;
        }
        budget.endForRoom(*largest);
    }
    if (budget.m_held + bytes > budget.m_limit) {
        if (!self.identified)
            self.ended = true;
        release();
        return false;
    }
    self.held += bytes;
    budget.m_held += bytes;
    return true;
}

void WebSocketBudget::Account::release()
{
    m_budget->m_held -= m_entry->held;
    m_entry->held = 0;
}

} // namespace quillo
