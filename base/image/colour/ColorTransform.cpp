#include "base/image/colour/ColorTransform.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <lcms2.h>

#include "base/image/PixelCodec.h"
#include "base/image/RowBands.h"
#include "base/image/colour/LatticeCache.h"
#include "base/image/colour/LittleCms.h"
#include "base/image/colour/TransformCache.h"
#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logChannel("quillo.imaging.colorprofile");

// Converts rows through the lattice; the alpha conventions of the two
// profiles are compile-time choices.
template <bool premultipliedSource, bool premultipliedTarget>
void convertRows(const ImageBuffer& source, ImageBuffer& target, const ImageBuffer3D& lattice, int begin, int end)
{
    const RowDecoder decoder = rowDecoder(source.pixelFormat());
    const RowEncoder encoder = rowEncoder(target.pixelFormat());
    const ColorLatticeSampler sampler(lattice);
    std::vector<RGBColor> row(static_cast<std::size_t>(source.width()));
    for (int y = begin; y < end; ++y) {
        decoder(row.data(), source.getScanline(y).data(), row.size());
        for (RGBColor& c : row) {
            float r = c.r(), g = c.g(), b = c.b();
            if constexpr (premultipliedSource) {
                const double a = std::max<double>(c.a(), 1e-20);
                r = static_cast<float>(r / a);
                g = static_cast<float>(g / a);
                b = static_cast<float>(b / a);
            }
            RGBColor t = sampler.sample(r, g, b);
            if constexpr (premultipliedTarget) {
                t.r() *= c.a();
                t.g() *= c.a();
                t.b() *= c.a();
            }
            c = RGBColor(t.r(), t.g(), t.b(), c.a());
        }
        encoder(target.getScanline(y).data(), row.data(), row.size());
    }
}

using RowConverter = void (*)(const ImageBuffer&, ImageBuffer&, const ImageBuffer3D&, int, int);

RowConverter rowConverter(bool premultipliedSource, bool premultipliedTarget)
{
    if (premultipliedSource)
        return premultipliedTarget ? &convertRows<true, true> : &convertRows<true, false>;
    return premultipliedTarget ? &convertRows<false, true> : &convertRows<false, false>;
}

} // namespace

std::uint32_t lcmsIntent(ColorTransformIntent intent)
{
    switch (intent) {
    case ColorTransformIntent::perceptual:
        return INTENT_PERCEPTUAL;
    case ColorTransformIntent::relativeColorimetric:
        return INTENT_RELATIVE_COLORIMETRIC;
    case ColorTransformIntent::absoluteColorimetric:
        return INTENT_ABSOLUTE_COLORIMETRIC;
    }
    QUILLO_UNREACHABLE("Unknown colour transform intent.");
}

std::uint32_t toLCMSType(PixelFormat format, std::uint32_t colorSpace)
{
    if (colorSpace != rgbColorSpaceSignature)
        return 0;
    switch (format) {
    case PixelFormat::luminance8u:
        return TYPE_GRAY_8;
    case PixelFormat::luminance16u:
        return TYPE_GRAY_16;
    case PixelFormat::luminance16f:
        return TYPE_GRAY_HALF_FLT;
    case PixelFormat::luminance32f:
        return TYPE_GRAY_FLT;
    case PixelFormat::rgb24u:
        return TYPE_RGB_8;
    case PixelFormat::rgb48u:
        return TYPE_RGB_16;
    case PixelFormat::rgb48f:
        return TYPE_RGB_HALF_FLT;
    case PixelFormat::rgb96f:
        return TYPE_RGB_FLT;
    case PixelFormat::rgba32u:
        return TYPE_RGBA_8;
    case PixelFormat::rgba64u:
        return TYPE_RGBA_16;
    case PixelFormat::rgba64f:
        return TYPE_RGBA_HALF_FLT;
    case PixelFormat::rgba128f:
        return TYPE_RGBA_FLT;
    case PixelFormat::bgr24u:
        return TYPE_BGR_8;
    case PixelFormat::bgr48u:
        return TYPE_BGR_16;
    case PixelFormat::bgr48f:
        return TYPE_BGR_HALF_FLT;
    case PixelFormat::bgr96f:
        return TYPE_BGR_FLT;
    case PixelFormat::bgra32u:
        return TYPE_BGRA_8;
    case PixelFormat::bgra64u:
        return TYPE_BGRA_16;
    case PixelFormat::bgra64f:
        return TYPE_BGRA_HALF_FLT;
    case PixelFormat::bgra128f:
        return TYPE_BGRA_FLT;
    default:
        return 0;
    }
}

ColorTransformImpl::ColorTransformImpl(void* transform, std::uint32_t intent, ColorProfile source,
    PixelFormat sourceFormat, ColorProfile target, PixelFormat targetFormat)
    : m_transform(transform),
      m_sourceProfile(std::move(source)),
      m_targetProfile(std::move(target)),
      m_sourcePixelFormat(sourceFormat),
      m_targetPixelFormat(targetFormat),
      m_intent(intent)
{}

ColorTransformImpl::~ColorTransformImpl()
{
    if (m_transform)
        cmsDeleteTransform(m_transform);
    m_lut.reset();
    m_targetProfile.reset();
    m_sourceProfile.reset();
}

const ColorLattice& ColorTransformImpl::lattice()
{
    if (!m_lut) {
        const LatticeKey key{m_sourceProfile->id(), m_targetProfile->id(), m_intent};
        m_lut = LatticeCache::shared().get(key, [this] { return buildLUT(); });
    }
    return m_lut;
}

ColorLattice ColorTransformImpl::buildLUT() const
{
    if (m_lut)
        return m_lut;
    // The library transform is the lattice's own (float RGBA to float RGB).
    return buildColorLattice(m_transform);
}

CountedRef<ImageBuffer> ColorTransformImpl::transform(const ImageBuffer& source, unsigned threads)
{
    auto target = CountedRef<ImageBuffer>::create(source.size(), m_targetPixelFormat);
    transformInto(source, *target, threads);
    return target;
}

void ColorTransformImpl::transformInto(const ImageBuffer& source, ImageBuffer& target, unsigned threads)
{
    QUILLO_ASSERT(source.size() == target.size(), "Colour transform between buffers of different sizes.");
    const ColorLattice& lut = lattice();
    if (source.width() <= 0 || source.height() <= 0)
        return;
    const RowConverter convert
        = rowConverter(m_sourceProfile->premultipliedAlpha(), m_targetProfile->premultipliedAlpha());
    forEachRowBand(source.height(), threads, [&](int begin, int end) { convert(source, target, *lut, begin, end); });
}

ColorTransform createColorTransform(const ColorProfile& source, PixelFormat sourceFormat, const ColorProfile& target,
    PixelFormat targetFormat, ColorTransformIntent intent)
{
    QUILLO_ASSERT(source && source->handle(), "Colour transform from a missing profile.");
    QUILLO_ASSERT(target && target->handle(), "Colour transform to a missing profile.");
    const TransformKey key{source.get(), target.get(), sourceFormat, targetFormat, intent};
    return TransformCache::current().getTransform(key, [&]() -> ColorTransform {
        const std::uint32_t libraryIntent = lcmsIntent(intent);
        void* handle = nullptr;
        // Pixels reach the lattice as float RGBA whatever their format, so
        // the library is asked for float RGB on both sides; only formats
        // without a codec and profiles that are not RGB are refused.
        if (hasPixelCodec(sourceFormat) && hasPixelCodec(targetFormat) && source->colorSpace() == rgbColorSpaceSignature
            && target->colorSpace() == rgbColorSpaceSignature)
            handle = cmsCreateTransformTHR(getLCMS(), source->handle(), TYPE_RGBA_FLT, target->handle(),
                toLCMSType(PixelFormat::rgb96f, target->colorSpace()), libraryIntent, 0);
        if (!handle) {
            logChannel.warn("{}", colorTransformFailedMessage);
            return {};
        }
        return ColorTransform::create(handle, libraryIntent, source, sourceFormat, target, targetFormat);
    });
}

} // namespace quillo
