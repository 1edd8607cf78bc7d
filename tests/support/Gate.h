#pragma once
// A gate that a task waits at until the test opens it.
#include "core/runtime/ManualEvent.h"

namespace quillo::test {

struct Gate {
    ManualEvent event;
    bool open = false;

    void pass()
    {
        auto seen = event.emitCount();
        while (!open)
            seen = event.waitFor(durationMax, seen);
    }
    void release()
    {
        open = true;
        event.emit();
    }
};

} // namespace quillo::test
