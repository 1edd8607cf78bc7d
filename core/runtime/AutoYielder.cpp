/*
 * Holds the slower path behind the inline checkpoints, taken when their skip count has run out. It
 * reads the clock, adjusts how many checkpoints to skip next, and yields if the interval has
 * passed.
 */
#include "core/runtime/AutoYielder.h"

#include <algorithm>

#include "core/runtime/Task.h"

namespace quillo {
namespace {

class RealEnvironment final : public AutoYielder::Environment {
public:
    MonoTime now() const override { return MonoClock::now(); }
    void yield() const override { quillo::yield(); }
    void yieldUninterruptible() const override { quillo::yieldUninterruptible(); }
};

// Initialised at compile time, so yielders created during static initialisation can already use
// it.
constinit const RealEnvironment g_realEnvironment;

} // namespace

const AutoYielder::Environment& AutoYielder::realEnvironment() { return g_realEnvironment; }

bool AutoYielder::due()
{
    const MonoTime now = m_environment->now();
    if (m_lastYield == MonoTime{}) {
        m_lastYield = m_lastRead = now;
        return false;
    }
    adaptStride(now - m_lastRead);
    m_lastRead = now;
    return now - m_lastYield > interval;
}

void AutoYielder::adaptStride(Duration sinceLastRead)
{
    // Readings 10 µs apart double the stride from 1 up to 16; gaps from 16 to 64 µs leave it as it
    // is, and longer ones reset it.
    if (sinceLastRead < readSpacing)
        m_stride = std::min(m_stride * 2, maxStride);
    else if (sinceLastRead > 4 * readSpacing)
        m_stride = 1;
    // The checkpoint that reads the clock counts too: a stride of 4 skips 3.
    m_skip = m_stride - 1;
}

void AutoYielder::checkClock(bool uninterruptible)
{
    if (!due())
        return;
    if (uninterruptible)
        m_environment->yieldUninterruptible();
    else
        m_environment->yield();
    // Read again after the yield, so that time spent in other tasks counts neither towards the
    // next interval nor towards the stride.
    m_lastYield = m_lastRead = m_environment->now();
}

AutoYielder autoYielder()
{
    AutoYielder yielder;
    yielder.start();
    return yielder;
}

AutoYielder autoYielder(const AutoYielder::Environment& environment)
{
    AutoYielder yielder(environment);
    yielder.start();
    return yielder;
}

} // namespace quillo
