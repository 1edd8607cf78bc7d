#pragma once
// The last step of every adapter that decodes pixels itself: the decoded
// tile into the colour space and pixel format the caller asked for.
#include "base/handles/CountedRef.h"
#include "base/image/ImageTile.h"
#include "base/image/colour/ColorProfile.h"
#include "imageio/ImageIOTypes.h"

namespace quillo {

// "source" is the profile of the decoded pixels, "srgb" the thread's sRGB
// profile: the target of ColorFormat::sRGB and the stand-in source when no
// transform can be built from "source". Leaves the tile as decoded when
// "source" already is the target profile or no transform can be built.
void convertColorFormat(CountedRef<ImageTile>& tile, const ColorProfile& source, ColorFormat target,
                        const ColorProfile& srgb);

// The profile of pixels without their own: the settings' default, else sRGB.
ColorProfile defaultSourceProfile(const ImageLoadSettings& settings, const ColorProfile& srgb);

} // namespace quillo
