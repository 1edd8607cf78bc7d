#pragma once
// The log channel of the image cache.
#include "core/log/Log.h"

namespace quillo {

inline constexpr LogChannel imageCacheLog{"bramo.cache.imagecache"};

} // namespace quillo
