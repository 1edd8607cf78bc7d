#pragma once
// An AutoYielder environment whose clock moves 2 ms at every reading, so
// every checkpoint after the first finds a turn due; it counts the yields
// and, with realYields, also gives the other tasks their turn.
#include <chrono>

#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"

namespace quillo::test {

struct SteppingYieldClock final : AutoYielder::Environment {
    bool realYields = false;
    mutable int reads = 0;
    mutable int yields = 0;
    MonoTime now() const override { return MonoTime{} + std::chrono::milliseconds(2 * ++reads); }
    void yield() const override
    {
        ++yields;
        if (realYields)
            quillo::yield();
    }
    void yieldUninterruptible() const override
    {
        ++yields;
        if (realYields)
            quillo::yieldUninterruptible();
    }
};

} // namespace quillo::test
