#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/net/WebSocketLogLimiter.h"

namespace quillo::loglimiter_test {

// Which line logLimited logged for one event: "" none, "one" the line of
// this event alone, "several:N" the line of N events.
std::string loggedFor(WebSocketLogLimiter& limiter)
{
    std::string logged;
    logLimited(
        limiter, [&] { logged += "one"; }, [&](std::size_t count) { logged += "several:" + std::to_string(count); });
    return logged;
}

TEST(WebSocketLogLimiter, FirstEventGetsItsOwnLineAndLaterOnesWithinTheMinuteAreOnlyCounted)
{
    WebSocketLogLimiter limiter;
    std::vector<std::string> logged;
    for (int i = 0; i < 4; ++i)
        logged.push_back(loggedFor(limiter));
    EXPECT_EQ(logged, (std::vector<std::string>{"one", "", "", ""}));

    WebSocketLogLimiter other; // each limiter counts apart
    EXPECT_EQ(loggedFor(other), "one");
}

} // namespace quillo::loglimiter_test
