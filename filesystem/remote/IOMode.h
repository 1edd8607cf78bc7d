#pragma once

namespace quillo {

// How much a stream read waits for.
enum class IOMode {
    immediate, // only what is there without waiting
    once,      // at least one byte
    all,       // the whole buffer
};

} // namespace quillo
