#pragma once
#include <cstdint>

namespace quillo {

// Travels with every open, read and write; higher values are served first.
struct IOPriority {
    std::int8_t value = 0;

    bool operator==(const IOPriority&) const = default;
};

} // namespace quillo
