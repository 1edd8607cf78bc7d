#pragma once
// Lets a long loop give other tasks a turn about once per millisecond of
// work: call checkpoint() on every iteration; it yields only when more than
// 1 ms has passed since the last yield. When iterations are short, the clock
// is read only every few of them (at most every maxStride), so that reading
// it costs little beside the loop's own work.
#include "core/runtime/Time.h"

namespace quillo {

class AutoYielder {
public:
    // Where the yielder takes its time and its yields from.
    class Environment {
    public:
        virtual MonoTime now() const = 0;
        virtual void yield() const = 0;
        virtual void yieldUninterruptible() const = 0;

    protected:
        ~Environment() = default;
    };

    // The monotonic clock and the task yields.
    static const Environment& realEnvironment();

    // A yielder whose clock starts at its first checkpoint.
    AutoYielder() = default;
    explicit AutoYielder(const Environment& environment) : m_environment(&environment) {}

    // Starts the clock now.
    void start() { m_lastYield = m_lastRead = m_environment->now(); }

    // An interruptible yield when due: an interrupted task throws InterruptedException here.
    void checkpoint()
    {
        if (m_skip > 0)
            --m_skip;
        else
            checkClock(false);
    }
    // The same with a yield that cannot be interrupted.
    void checkpointUninterruptible()
    {
        if (m_skip > 0)
            --m_skip;
        else
            checkClock(true);
    }

    static constexpr Duration interval = std::chrono::milliseconds(1);
    // Readings closer than this apart let the stride grow; ones four times
    // as far apart bring it back to every checkpoint.
    static constexpr Duration readSpacing = std::chrono::microseconds(16);
    static constexpr unsigned maxStride = 16;

private:
    // Reads the clock and yields when due.
    void checkClock(bool uninterruptible);
    // Whether a yield is due; starts the clock when it was not started.
    bool due();
    // Sets how many checkpoints pass before the next reading, from the time since the last one.
    void adaptStride(Duration sinceLastRead);

    MonoTime m_lastYield{}; // zero: not started
    MonoTime m_lastRead{};
    unsigned m_stride = 1;
    unsigned m_skip = 0; // checkpoints left before the clock is read again
    const Environment* m_environment = &realEnvironment();
};

// A yielder whose clock starts now.
AutoYielder autoYielder();
AutoYielder autoYielder(const AutoYielder::Environment& environment);

} // namespace quillo
