/*
 * Keeps a count of reserved bytes under one mutex; it allocates nothing itself. Reservations add
 * to the count when made and subtract through release() when destroyed or overwritten, which wakes
 * the waiting threads.
 */
#include "imageio/raw/RawMemoryBudget.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace quillo {

RawMemoryBudget::RawMemoryBudget(std::uint64_t capacity) : m_capacity(std::max<std::uint64_t>(capacity, 1)) {}

// The source is left empty, so the bytes are given back only once.
RawMemoryBudget::Reservation::Reservation(Reservation&& other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0))
{
}

RawMemoryBudget::Reservation& RawMemoryBudget::Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        // The new reservation already exists here, so for a moment both are counted.
        if (m_budget)
            m_budget->release(m_bytes);
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

RawMemoryBudget::Reservation::~Reservation()
{
    if (m_budget)
        m_budget->release(m_bytes);
}

RawMemoryBudget::Reservation RawMemoryBudget::reserve(std::uint64_t bytes)
{
    // Without this cap an oversized request would wait forever. With capacity 8, a request for 20
    // becomes 8.
    bytes = std::min(bytes, m_capacity);
    std::unique_lock lock(m_mutex);
    // m_inUse never exceeds the capacity, so the subtraction cannot wrap.
    m_freed.wait(lock, [&] { return m_capacity - m_inUse >= bytes; });
    m_inUse += bytes;
    return {this, bytes};
}

RawMemoryBudget::Reservation RawMemoryBudget::tryReserve(std::uint64_t bytes)
{
    bytes = std::min(bytes, m_capacity);
    std::lock_guard lock(m_mutex);
    if (m_capacity - m_inUse < bytes)
        return {};
    m_inUse += bytes;
    return {this, bytes};
}

std::uint64_t RawMemoryBudget::inUse() const
{
    std::lock_guard lock(m_mutex);
    return m_inUse;
}

void RawMemoryBudget::release(std::uint64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_inUse -= bytes;
    }
    // Waiters want different amounts, so the one woken alone might not fit while another would.
    m_freed.notify_all();
}

RawMemoryBudget& RawMemoryBudget::shared()
{
    static RawMemoryBudget budget([] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGE_SIZE);
        // Assumes 2 GiB when the system gives no answer, which makes a budget of 1 GiB.
        const std::uint64_t physical =
            pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize) : std::uint64_t(2) << 30;
        return physical / 2;
    }());
    return budget;
}

} // namespace quillo
