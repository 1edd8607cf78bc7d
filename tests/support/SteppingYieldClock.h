#pragma once
// An AutoYielder environment whose clock moves 2 ms at every reading, so
// every checkpoint after the first finds a turn due; it counts the yields.
#include <chrono>

#include "core/runtime/AutoYielder.h"

namespace quillo::test {

struct SteppingYieldClock final : AutoYielder::Environment {
    mutable int reads = 0;
    mutable int yields = 0;
    MonoTime now() const override { return MonoTime{} + std::chrono::milliseconds(2 * ++reads); }
    void yield() const override { ++yields; }
    void yieldUninterruptible() const override { ++yields; }
};

} // namespace quillo::test
