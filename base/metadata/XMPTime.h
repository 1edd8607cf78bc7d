#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/metadata/XMPRational.h"

namespace quillo {

// A duration of XMP: a count of frames at a frame rate in frames per second.
struct XMPTime {
    std::int64_t frames = 0;
    XMPRational framerate;

    // "2400" (rate 1/1), "100f25", "3003f30000s1001" or "maximum".
    static XMPTime fromString(std::string_view text);
    std::string toString() const;

    friend constexpr bool operator==(const XMPTime&, const XMPTime&) = default;
};

} // namespace quillo
