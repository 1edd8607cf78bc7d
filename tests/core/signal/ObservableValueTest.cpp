/*
 * Checks that a value holder emits only when a set value differs from the current one, and that a
 * waiting task resumes once its predicate holds or its timeout ends. The waits run on virtual
 * time, so the elapsed time is compared exactly.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/Task.h"
#include "core/signal/ObservableValue.h"
#include "support/LoopTest.h"

namespace quillo {

using namespace std::chrono_literals;
namespace {

using test::runOnVirtualTime;

TEST(ObservableValue, SetEmitsOnlyOnChange)
{
    ObservableValue<std::string> value("a");
    std::vector<std::string> seen;
    auto connection = value.changeSignal().connect([&](const std::string& v) { seen.push_back(v); });
    value.set("a");
    value.set("b");
    value.set("b");
    value.set("c");
    EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(value.get(), "c");
}

// Another task sets 1, 2, 3 at 1 s, 2 s and 3 s; the waiter wants "target".
struct WaitCase {
    const char* name;
    int target;
    Duration timeout;
    bool holds;
    Duration returnsAfter;
};

class ObservableValueWait : public testing::TestWithParam<WaitCase> {};

TEST_P(ObservableValueWait, ReturnsWhenThePredicateHoldsOrAtTheTimeout)
{
    runOnVirtualTime([] {
        const WaitCase& c = GetParam();
        ObservableValue<int> value(0);
        auto setter = runTask([&] {
            for (int v = 1; v <= 3; ++v) {
                sleep(1s);
                value.set(v);
            }
        });
        MonoTime start = currentTime();
        // With target 3 and a timeout of 2500ms the value is still 2 when the wait ends, so it
        // gives false at 2.5 s.
        EXPECT_EQ(value.waitUntil([&](int v) { return v >= c.target; }, c.timeout), c.holds);
        EXPECT_EQ(currentTime(), start + c.returnsAfter);
        // The setter holds value by reference and in most cases is still sleeping here, so it must
        // end before value goes out of scope.
        setter.join();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Waits, ObservableValueWait,
    testing::Values(WaitCase{"alreadyHolds", 0, 1s, true, 0s}, WaitCase{"holdsAfterChanges", 2, 10s, true, 2s},
                    WaitCase{"changesButTimesOut", 3, 2500ms, false, 2500ms},
                    WaitCase{"unlimited", 3, durationMax, true, 3s}, WaitCase{"zeroTimeout", 1, 0s, false, 0s}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillo
