#pragma once
// Every binary16 value as a float, for loops that widen many half floats.
#include <cstdint>

namespace quillo {

// 65536 entries indexed by the half float's bits; equal to float16::toFloat.
const float* halfToFloatTable();

} // namespace quillo
