#pragma once
// Limits how much memory RAW developments running at the same time may
// take, so that parallel thumbnail jobs do not exhaust a small machine. A
// development reserves its estimate and waits while the rest of the budget
// does not hold it; one larger than the whole budget runs alone.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quillo {

class RawMemoryBudget {
public:
    explicit RawMemoryBudget(std::uint64_t capacity);

    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();
        std::uint64_t bytes() const { return m_bytes; }
        explicit operator bool() const { return m_budget != nullptr; }

    private:
        friend class RawMemoryBudget;
        Reservation(RawMemoryBudget* budget, std::uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
        RawMemoryBudget* m_budget = nullptr;
        std::uint64_t m_bytes = 0;
    };

    // Waits until the bytes (at most the capacity) are free.
    Reservation reserve(std::uint64_t bytes);
    // An empty reservation when the bytes are not free now.
    Reservation tryReserve(std::uint64_t bytes);

    std::uint64_t capacity() const { return m_capacity; }
    std::uint64_t inUse() const;

    // The process-wide budget: half of the physical memory.
    static RawMemoryBudget& shared();

private:
    void release(std::uint64_t bytes);

    const std::uint64_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::uint64_t m_inUse = 0;
};

} // namespace quillo
