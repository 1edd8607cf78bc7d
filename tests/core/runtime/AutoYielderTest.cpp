#include "core/runtime/AutoYielder.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/Task.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

// A clock that moves only when told; each yield takes "yieldTakes".
class FakeEnvironment final : public AutoYielder::Environment {
public:
    MonoTime now() const override
    {
        ++reads;
        return m_now;
    }
    void yield() const override { record(false); }
    void yieldUninterruptible() const override { record(true); }

    void advance(Duration d) { m_now += d; }
    Duration elapsed() const { return m_now - start; }

    const MonoTime start = MonoTime(1s);
    Duration yieldTakes = 0ns;
    bool throwOnYield = false;
    mutable std::vector<Duration> yieldsAt; // times since start at which yields began
    mutable std::vector<bool> uninterruptible;
    mutable int reads = 0;

private:
    void record(bool isUninterruptible) const
    {
        yieldsAt.push_back(m_now - start);
        uninterruptible.push_back(isUninterruptible);
        m_now += yieldTakes;
        if (throwOnYield)
            throw InterruptedException();
    }

    mutable MonoTime m_now = start;
};

TEST(AutoYielderTest, YieldsWhenMoreThanAMillisecondPassedSinceTheEndOfTheLastYield)
{
    FakeEnvironment env;
    env.yieldTakes = 300us;
    auto yielder = autoYielder(env);

    while (env.elapsed() < 5500us) {
        env.advance(500us);
        yielder.checkpoint();
    }
    // 1.0 ms is not more than 1 ms; after the yield at 1.5 ms (ending at 1.8 ms)
    // the checkpoint at 2.8 ms is 1.0 ms later, so the next yield is at 3.3 ms.
    EXPECT_EQ(env.yieldsAt, (std::vector<Duration>{1500us, 3300us, 5100us}));
}

// Short iterations read the clock every few checkpoints, yet yield close to
// each millisecond; a longer iteration brings back a reading at every one.
TEST(AutoYielderTest, ShortIterationsReadTheClockLessOften)
{
    FakeEnvironment env;
    auto yielder = autoYielder(env);
    const int readsAtStart = env.reads;
    for (int i = 0; i < 10'000; ++i) {
        env.advance(1us);
        yielder.checkpoint();
    }
    EXPECT_LT(env.reads - readsAtStart, 10'000 / 8);
    ASSERT_EQ(env.yieldsAt.size(), 9u);
    Duration previous = 0us;
    for (Duration at : env.yieldsAt) {
        EXPECT_GT(at - previous, 1ms);
        EXPECT_LE(at - previous, 1ms + Duration(AutoYielder::maxStride * 1us));
        previous = at;
    }

    // After one long iteration, every checkpoint reads the clock again.
    env.advance(5ms);
    const auto yieldsAfterShortOnes = env.yieldsAt.size();
    for (unsigned i = 0; i < AutoYielder::maxStride && env.yieldsAt.size() == yieldsAfterShortOnes; ++i)
        yielder.checkpoint();
    ASSERT_EQ(env.yieldsAt.size(), yieldsAfterShortOnes + 1);
    const auto yieldsBefore = env.yieldsAt.size();
    const int readsBefore = env.reads;
    for (int i = 0; i < 4; ++i) {
        env.advance(600us);
        yielder.checkpoint();
    }
    EXPECT_EQ(env.reads - readsBefore, 4 + 2); // four checks and the times after two yields
    EXPECT_EQ(env.yieldsAt.size(), yieldsBefore + 2);
}

TEST(AutoYielderTest, FirstCheckpoint)
{
    struct Case {
        const char* name;
        bool started;
        Duration before;
        bool yields;
    };
    const Case cases[] = {
        {"started, 0.8 ms", true, 800us, false},
        {"started, exactly 1 ms", true, 1ms, false},
        {"started, 1.2 ms", true, 1200us, true},
        {"not started, 1 s", false, 1s, false},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        AutoYielder yielder = c.started ? autoYielder(env) : AutoYielder(env);
        env.advance(c.before);
        yielder.checkpoint();
        EXPECT_EQ(env.yieldsAt.size(), c.yields ? 1u : 0u) << c.name;
    }
}

TEST(AutoYielderTest, UnstartedClockStartsAtTheFirstCheckpoint)
{
    FakeEnvironment env;
    AutoYielder yielder(env);
    env.advance(10ms);
    yielder.checkpoint();
    env.advance(1ms);
    yielder.checkpoint();
    EXPECT_TRUE(env.yieldsAt.empty());
    env.advance(1us);
    yielder.checkpoint();
    EXPECT_EQ(env.yieldsAt, (std::vector<Duration>{11001us}));
}

TEST(AutoYielderTest, EachCheckpointUsesItsKindOfYield)
{
    FakeEnvironment env;
    auto yielder = autoYielder(env);
    env.advance(2ms);
    yielder.checkpointUninterruptible();
    env.advance(2ms);
    yielder.checkpoint();
    EXPECT_EQ(env.uninterruptible, (std::vector<bool>{true, false}));
}

TEST(AutoYielderTest, InterruptionLeavesTheCheckpoint)
{
    FakeEnvironment env;
    env.throwOnYield = true;
    auto yielder = autoYielder(env);
    env.advance(2ms);
    EXPECT_THROW(yielder.checkpoint(), InterruptedException);
}

} // namespace
} // namespace quillo
