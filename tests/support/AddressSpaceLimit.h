#pragma once
// For death tests of decoders fed files that claim far more than they hold:
// the child gets little address space beyond what it already uses, so that
// a decoder reaching for the claim fails at once instead of taking the
// machine's memory.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace quillo::test {

// Caps the process's address space at its size now plus "extra" bytes;
// exits with 2 when it cannot.
inline void limitAddressSpace(std::uint64_t extra)
{
    std::uint64_t inUse = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:"))
            inUse = std::stoull(line.substr(7)) * 1024;
    }
    const rlimit limit{inUse + extra, RLIM_INFINITY};
    if (inUse == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(2);
}

} // namespace quillo::test
