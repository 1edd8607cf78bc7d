/*
 * Defines the one log channel that the RAW code reports through.
 */
#pragma once
#include "core/log/Log.h"

namespace quillo {

inline constexpr LogChannel rawLog("nurvel.imaging.formats.libraw");

} // namespace quillo
