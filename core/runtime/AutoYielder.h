#pragma once
// Lets a long loop give other tasks a turn about once per millisecond of
// work: call checkpoint() on every iteration; it yields only when more than
// 1 ms has passed since the last yield.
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
    void start() { m_lastYield = m_environment->now(); }

    // An interruptible yield when due: an interrupted task throws InterruptedException here.
    void checkpoint();
    // The same with a yield that cannot be interrupted.
    void checkpointUninterruptible();

    static constexpr Duration interval = std::chrono::milliseconds(1);

private:
    // Whether a yield is due; starts the clock when it was not started.
    bool due();

    MonoTime m_lastYield{}; // zero: not started
    const Environment* m_environment = &realEnvironment();
};

// A yielder whose clock starts now.
AutoYielder autoYielder();
AutoYielder autoYielder(const AutoYielder::Environment& environment);

} // namespace quillo
