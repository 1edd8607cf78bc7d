#pragma once
// The number of files a benchmark makes: QUILLO_BENCH_FILES when set (at
// least "least"), else "usual".
#include <algorithm>
#include <cstdlib>

namespace quillo::bench {

inline int benchFileCount(int least, int usual)
{
    const char* value = std::getenv("QUILLO_BENCH_FILES");
    return value ? std::max(least, std::atoi(value)) : usual;
}

} // namespace quillo::bench
