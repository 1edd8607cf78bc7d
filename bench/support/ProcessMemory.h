#pragma once
// Memory figures of the running process for benchmarks.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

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

// Peak resident set size since the last resetPeakRSS (VmHWM), in bytes.
inline std::int64_t peakRSSSinceReset()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// Starts the peak resident set size afresh from the current one.
inline void resetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Heap bytes in use, small blocks and mapped ones.
inline std::int64_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

} // namespace quillo::bench
