#pragma once
// The seed of a kill test's random moments: QUILLO_KILL_SEED when it is set,
// to replay a failure, else a fresh one. Printed and recorded either way.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quillo::test {

inline std::uint64_t killTestSeed()
{
    std::uint64_t seed = 0;
    if (const char* given = std::getenv("QUILLO_KILL_SEED"); given && *given) {
        seed = std::stoull(given);
    } else {
        std::random_device device;
        seed = (static_cast<std::uint64_t>(device()) << 32) | device();
    }
    std::cout << "Kill test seed: " << seed << " (replay with QUILLO_KILL_SEED=" << seed << ")" << std::endl;
    ::testing::Test::RecordProperty("kill_seed", std::to_string(seed));
    return seed;
}

} // namespace quillo::test
