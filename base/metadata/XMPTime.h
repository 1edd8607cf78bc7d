#pragma once
#include <cstdint>

#include "base/metadata/XMPRational.h"

namespace quillo {

// A duration of XMP: a count of frames at a frame rate in frames per second.
struct XMPTime {
    std::int64_t frames = 0;
    XMPRational framerate;

    friend constexpr bool operator==(const XMPTime&, const XMPTime&) = default;
};

} // namespace quillo
