#pragma once
// Folds one hash value into a running one (the boost::hash_combine mix).
#include <cstddef>

namespace quillo {

inline std::size_t combineHash(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

} // namespace quillo
