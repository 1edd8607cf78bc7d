#pragma once
// Reproducible pseudo-random content for test files.
#include <cstddef>
#include <random>
#include <string>

namespace quillo::test {

inline std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

} // namespace quillo::test
