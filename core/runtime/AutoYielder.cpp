#include "core/runtime/AutoYielder.h"

#include "core/runtime/Task.h"

namespace quillo {
namespace {

class RealEnvironment final : public AutoYielder::Environment {
public:
    MonoTime now() const override { return MonoClock::now(); }
    void yield() const override { quillo::yield(); }
    void yieldUninterruptible() const override { quillo::yieldUninterruptible(); }
};

constinit const RealEnvironment g_realEnvironment;

} // namespace

const AutoYielder::Environment& AutoYielder::realEnvironment() { return g_realEnvironment; }

bool AutoYielder::due()
{
    const MonoTime now = m_environment->now();
    if (m_lastYield == MonoTime{}) {
        m_lastYield = now;
        return false;
    }
    return now - m_lastYield > interval;
}

void AutoYielder::checkpoint()
{
    if (due()) {
        m_environment->yield();
        m_lastYield = m_environment->now();
    }
}

void AutoYielder::checkpointUninterruptible()
{
    if (due()) {
        m_environment->yieldUninterruptible();
        m_lastYield = m_environment->now();
    }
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
