#pragma once
// Colour transforms between two (profile, pixel format) pairs. Pixels never
// go through Little CMS one by one: each transform reads a shared colour
// lattice, and converts a row at a time through float RGBA, so every format
// with a pixel codec converts, luminance formats included. Transforms belong
// to the thread that made them and are cached per thread (32).
#include <cstdint>

#include "base/handles/CountedRef.h"
#include "base/image/ImageBuffer.h"
#include "base/image/ImageTile.h"
#include "base/image/PixelFormat.h"
#include "base/image/colour/ColorLattice.h"
#include "base/image/colour/ColorProfile.h"

namespace quillo {

enum class ColorTransformIntent : std::int32_t {
    perceptual = 0,
    relativeColorimetric = 1,
    absoluteColorimetric = 2,
};

// The library's intent code: 0, 1 and 3.
std::uint32_t lcmsIntent(ColorTransformIntent intent);

// The library's pixel type of a format for a profile colour space; 0 when
// there is none (every format of a colour space other than "RGB ").
std::uint32_t toLCMSType(PixelFormat format, std::uint32_t colorSpace);

inline constexpr std::uint32_t rgbColorSpaceSignature = 0x52474220; // "RGB "
inline constexpr const char* colorTransformFailedMessage = "Failed to create color transform";

class ColorTransformImpl {
public:
    using RefCountPolicy = ExternalRefCounter;

    // Takes over "transform", a cmsHTRANSFORM from float RGBA in the source
    // profile to float RGB in the target profile.
    ColorTransformImpl(void* transform, std::uint32_t intent, ColorProfile source, PixelFormat sourceFormat,
        ColorProfile target, PixelFormat targetFormat);
    ~ColorTransformImpl();
    ColorTransformImpl(const ColorTransformImpl&) = delete;
    ColorTransformImpl& operator=(const ColorTransformImpl&) = delete;

    const ColorProfile& sourceProfile() const { return m_sourceProfile; }
    const ColorProfile& targetProfile() const { return m_targetProfile; }
    PixelFormat sourcePixelFormat() const { return m_sourcePixelFormat; }
    PixelFormat targetPixelFormat() const { return m_targetPixelFormat; }
    std::uint32_t intent() const { return m_intent; }

    // The lattice, from the process-wide cache on first use (which may wait
    // for another thread building it).
    const ColorLattice& lattice();
    // The lattice when set, else a newly built one (not stored).
    ColorLattice buildLUT() const;

    // A new tile of the source's size in the target format, computed by an
    // image shader. The source may be in any format with a pixel codec.
    // Rows may be split over threads.
    CountedRef<ImageTile> transform(const CountedRef<ImageTile>& source, unsigned threads = 1);
    // The same for buffers: a new buffer, or the pixels written into target
    // (same size, any format with a codec).
    CountedRef<ImageBuffer> transform(const ImageBuffer& source, unsigned threads = 1);
    void transformInto(const ImageBuffer& source, ImageBuffer& target, unsigned threads = 1);

private:
    void* m_transform;
    ColorProfile m_sourceProfile;
    ColorProfile m_targetProfile;
    PixelFormat m_sourcePixelFormat;
    PixelFormat m_targetPixelFormat;
    std::uint32_t m_intent;
    ColorLattice m_lut;
};

using ColorTransform = CountedRef<ColorTransformImpl>;

// The thread's cached transform, or a new one; empty (after the warning
// "Failed to create color transform") when the pair is refused: a profile
// that is not RGB, a format without a pixel codec. A refused pair stays
// cached, so asking again is empty at once and without a second warning.
ColorTransform createColorTransform(const ColorProfile& source, PixelFormat sourceFormat, const ColorProfile& target,
    PixelFormat targetFormat, ColorTransformIntent intent);

} // namespace quillo
