#pragma once
// The log channel of metadata reading, shared by the image and video readers.
#include "core/log/Log.h"

namespace quillo {

inline constexpr LogChannel metadataIOLog{"bramo.cache.metadataio"};

} // namespace quillo
