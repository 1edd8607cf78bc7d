#pragma once
// How LibRaw is to develop a RAW picture for a load: half or full size,
// interpolation, output depth and colour, and the crop.
#include <cstdint>

#include <libraw/libraw_types.h>

#include "base/math/Rect.h"
#include "base/math/Vector.h"

namespace quillo {

enum class RawOutputColor { srgb, razezozRGB };

struct RawDevelopmentRequest {
    Vector2i size;           // the picture as LibRaw will develop it at full size
    bool xtrans = false;     // an X-Trans colour-filter pattern
    Vector2i sizeTarget;     // (0, 0): no target
    Recti cropRect;          // full-size coordinates; empty: all of it
    RawOutputColor color = RawOutputColor::razezozRGB;
};

struct RawDevelopment {
    bool halfScale = false;  // half of the picture meets the size target
    bool halfSize = false;   // LibRaw develops at half resolution
    int userQual = 4;        // 0 linear, 3 AHD, 4 DCB
    int outputBps = 16;
    int outputColor = 4;     // LibRaw's numbering: 1 sRGB, 4 ProPhoto
    double gamma[2] = {1.0, 1.0};
    Recti crop;              // full-size coordinates; empty: none
};

// The sensor has an X-Trans pattern (LibRaw's filters code 9).
bool isXTrans(const libraw_iparams_t& iparams);

RawDevelopment chooseRawDevelopment(const RawDevelopmentRequest& request);

// Writes the choice into LibRaw's parameters. Options are added to LibRaw's
// defaults; the crop box is given as origin, width and height.
void applyRawDevelopment(libraw_data_t& data, const RawDevelopment& development);

} // namespace quillo
