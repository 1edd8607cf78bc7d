#pragma once
// Processor time, for tests that hold an input against its linear twin.
#include <algorithm>
#include <ctime>

namespace quillo::test {

// The least processor time of the calling thread, in seconds, that `body`
// took over a few runs.
template <class F>
double leastProcessorTime(F&& body, int runs = 3)
{
    const auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    double least = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double start = now();
        body();
        least = std::min(least, now() - start);
    }
    return least;
}

} // namespace quillo::test
