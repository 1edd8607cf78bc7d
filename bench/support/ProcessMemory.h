#pragma once
// Memory figures of the running process for benchmarks.
#include <cstdint>
#include <cstdio>

#include <malloc.h>
#include <sys/resource.h>

namespace quillo::bench {

// Resident set size now, in bytes.
inline std::int64_t currentRSS()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<std::int64_t>(resident) * 4096;
}

// Peak resident set size of the process, in bytes.
inline std::int64_t peakRSS()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// Heap bytes in use, small blocks and mapped ones.
inline std::int64_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

} // namespace quillo::bench
