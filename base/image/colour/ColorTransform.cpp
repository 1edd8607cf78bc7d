/*
 * Converts images between two colour profiles by reading a precomputed lattice instead of calling
 * Little CMS for each pixel. createColorTransform asks the thread's cache and, when the transform
 * has to be made, creates a library transform, which its owner uses to build the lattice on first
 * use. A conversion then picks one of four shader instantiations from the two profiles'
 * premultiplied flags, so alpha handling is settled at compile time. Tiles go through the shader's
 * storage locking, while plain buffers enter the same row loop directly with the sampler fields
 * filled by hand.
 */
#include "base/image/colour/ColorTransform.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>
#include <lcms2.h>

#include "base/image/PixelCodec.h"
#include "base/image/RowBands.h"
#include "base/image/colour/ImageShader.h"
#include "base/image/colour/LatticeCache.h"
#include "base/image/colour/LittleCms.h"
#include "base/image/colour/TransformCache.h"
#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("nurvel.imaging.colorprofile");

// The shader of a transform: the source pixel, unpremultiplied when the
// source profile is premultiplied, looked up in the lattice, premultiplied
// when the target profile is; alpha passes unchanged.
template <bool premultipliedSource, bool premultipliedTarget>
struct LUTShaderDesc {
    ImageShaderInput2D input0;
    ImageShaderInput3D lut;
    float offset = colorLatticeOffset;
    float gradient = colorLatticeGradient;

    // lockShaderInputs pairs these fields with the outer struct's by position, so both
    // BOOST_DESCRIBE_CLASS lists must keep the same order. The static_assert in
    // ImageShaderInstance compares only the number of fields.
    struct CPU {
        ImageShaderCPUSampler<2> input0;
        ImageShaderCPUSampler<3> lut;
        float offset;
        float gradient;
        BOOST_DESCRIBE_CLASS(CPU, (), (input0, lut, offset, gradient), (), ())
    };
    BOOST_DESCRIBE_CLASS(LUTShaderDesc, (), (input0, lut, offset, gradient), (), ())

    static RGBColor unpremultiplied(const RGBColor& c)
    {
        if constexpr (!premultipliedSource)
            return c;
        // The floor avoids 0/0: a fully transparent pixel with zero colour gives 0 / 1e-20 = 0
        // instead of NaN. The division is done in double and narrowed afterwards.
        const double a = std::max<double>(c.a(), 1e-20);
        return {static_cast<float>(c.r() / a), static_cast<float>(c.g() / a), static_cast<float>(c.b() / a), c.a()};
    }

    // Takes alpha from the source pixel and ignores whatever alpha the lattice sample carries.
    static RGBColor result(RGBColor t, float alpha)
    {
        if constexpr (premultipliedTarget) {
            t.r() *= alpha;
            t.g() *= alpha;
            t.b() *= alpha;
        }
        return {t.r(), t.g(), t.b(), alpha};
    }

    // A row of pixels: each is the source pixel at its position (clamped to
    // the edges) read as float RGBA, looked up in the lattice at
    // (r, g, b) * gradient + offset. The source row is decoded once and the
    // lattice read in place (rgb96f decodes to itself), which gives exactly
    // what sampleNearest and sampleLinear give pixel by pixel.
    static void kernelRow(Vector2i pos, const CPU& a, std::span<RGBColor> out)
    {
        const ImageBuffer& source = *a.input0.m_buffer;
        const ColorLatticeSampler lattice(*a.lut.m_buffer, a.offset, a.gradient);
        // Kept per thread because rows may be computed on several threads at once. The vector
        // keeps its capacity between calls, so it allocates again only for a wider source.
        thread_local std::vector<RGBColor> row;
        row.resize(static_cast<std::size_t>(source.width()));
        rowDecoder(source.pixelFormat())(
            row.data(), source.getScanline(std::clamp(pos.y(), 0, source.height() - 1)).data(), row.size());
        const int last = source.width() - 1;
        // With both profiles premultiplied, a stored red of 0.25 at alpha 0.5 is looked up as 0.5;
        // if the lattice gives 0.6, then 0.3 is written with alpha 0.5. Columns past the edge
        // repeat the last pixel: in a row of width 4 starting at x = 2, four outputs read columns
        // 2, 3, 3 and 3.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const RGBColor c = unpremultiplied(row[std::size_t(std::clamp(pos.x() + int(i), 0, last))]);
            out[i] = result(lattice.sample(c.r(), c.g(), c.b()), c.a());
        }
    }
};

template <bool premultipliedSource, bool premultipliedTarget>
CountedRef<ImageTile> transformStatic(
    const CountedRef<ImageTile>& source, const ColorLattice& lut, PixelFormat targetFormat, unsigned threads)
{
    using Desc = LUTShaderDesc<premultipliedSource, premultipliedTarget>;
    Desc attributes;
    attributes.input0.image = source;
    attributes.lut.image = lut;
    return ImageShaderInstance<Desc>::process(source->size(), targetFormat, attributes, threads);
}

template <bool premultipliedSource, bool premultipliedTarget>
void transformBuffer(const ImageBuffer& source, ImageBuffer& target, const ColorLattice& lut, unsigned threads)
{
    using Desc = LUTShaderDesc<premultipliedSource, premultipliedTarget>;
    // This path does not use lockShaderInputs, so every CPU field has to be set here. A field
    // added to the struct and forgotten here would stay zero.
    typename Desc::CPU cpu{};
    // A view of the source's pixels for the sampler, without a copy.
    const std::span<const std::uint8_t> pixels = source.data();
    // The buffer constructor takes a writable span, hence the const_cast. The sampler holds the
    // view as a const buffer, so the shader only reads through it.
    cpu.input0.m_buffer = CountedRef<ImageBuffer>::create(source.size(), source.pixelFormat(),
        std::span<std::uint8_t>(const_cast<std::uint8_t*>(pixels.data()), pixels.size()), source.stride(),
        source.storage());
    cpu.lut.m_buffer = lut->getStorage(true)->buffer();
    cpu.offset = colorLatticeOffset;
    cpu.gradient = colorLatticeGradient;
    // Both the rectangle and the position offset start at zero, so target pixel (x, y) reads
    // source pixel (x, y).
    ImageShaderInstance<Desc>::processOnCPU(target, Recti{Vector2i::zero, target.size()}, Vector2i::zero, cpu, threads);
}

} // namespace

// A plain cast would be wrong for the last value: absoluteColorimetric is 2 in the enum, but
// Little CMS uses 2 for saturation and 3 for absolute colorimetric.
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

// The result describes channel count, order and depth in memory. Luminance formats therefore map
// to one-channel gray types even though the colour space passed in must be RGB.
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

// The references keep both profiles alive as long as the transform, since their ids and
// premultiplied flags are read again on later calls. No lattice is built here.
ColorTransformImpl::ColorTransformImpl(void* transform, std::uint32_t intent, ColorProfile source,
    PixelFormat sourceFormat, ColorProfile target, PixelFormat targetFormat)
    : m_transform(transform),
      m_sourceProfile(std::move(source)),
      m_targetProfile(std::move(target)),
      m_sourcePixelFormat(sourceFormat),
      m_targetPixelFormat(targetFormat),
      m_intent(intent)
{}

// The library transform was created in its thread's Little CMS context, so that context must still
// exist when this runs.
ColorTransformImpl::~ColorTransformImpl()
{
    if (m_transform)
        cmsDeleteTransform(m_transform);
    m_lut.reset();
    m_targetProfile.reset();
    m_sourceProfile.reset();
}

// The key holds profile ids and intent but no pixel format, so transforms that differ only in
// format share one lattice. m_lut is set without a lock, which relies on the transform staying on
// one thread. If the build throws, m_lut stays empty and the next call tries again.
const ColorLattice& ColorTransformImpl::lattice()
{
    if (!m_lut) {
        const LatticeKey key{m_sourceProfile->id(), m_targetProfile->id(), m_intent};
        // The lambda runs inside get on this thread, or not at all when the lattice is cached or
        // another thread is building it. m_lut is still empty then, so buildLUT does not return
        // early.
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

CountedRef<ImageTile> ColorTransformImpl::transform(const CountedRef<ImageTile>& source, unsigned threads)
{
    // The lattice is fetched before the shader holds any storage.
    const ColorLattice& lut = lattice();
    const bool fromPremultiplied = m_sourceProfile->premultipliedAlpha();
    const bool toPremultiplied = m_targetProfile->premultipliedAlpha();
    if (fromPremultiplied)
        return toPremultiplied ? transformStatic<true, true>(source, lut, m_targetPixelFormat, threads)
                               : transformStatic<true, false>(source, lut, m_targetPixelFormat, threads);
    return toPremultiplied ? transformStatic<false, true>(source, lut, m_targetPixelFormat, threads)
                           : transformStatic<false, false>(source, lut, m_targetPixelFormat, threads);
}

CountedRef<ImageBuffer> ColorTransformImpl::transform(const ImageBuffer& source, unsigned threads)
{
    auto target = CountedRef<ImageBuffer>::create(source.size(), m_targetPixelFormat);
    transformInto(source, *target, threads);
    return target;
}

// Formats are read from the two buffers and not from m_sourcePixelFormat or m_targetPixelFormat:
// rows are decoded by the source's own format and encoded by the target.
void ColorTransformImpl::transformInto(const ImageBuffer& source, ImageBuffer& target, unsigned threads)
{
    QUILLO_ASSERT(source.size() == target.size(), "Colour transform between buffers of different sizes.");
    const ColorLattice& lut = lattice();
    // Checked after the lattice is fetched, so an empty image still causes it to be built and
    // kept.
    if (source.width() <= 0 || source.height() <= 0)
        return;
    const bool fromPremultiplied = m_sourceProfile->premultipliedAlpha();
    const bool toPremultiplied = m_targetProfile->premultipliedAlpha();
    if (fromPremultiplied)
        toPremultiplied ? transformBuffer<true, true>(source, target, lut, threads)
                        : transformBuffer<true, false>(source, target, lut, threads);
    else
        toPremultiplied ? transformBuffer<false, true>(source, target, lut, threads)
                        : transformBuffer<false, false>(source, target, lut, threads);
}

ColorTransform createColorTransform(const ColorProfile& source, PixelFormat sourceFormat, const ColorProfile& target,
    PixelFormat targetFormat, ColorTransformIntent intent)
{
    QUILLO_ASSERT(source && source->handle(), "Colour transform from a missing profile.");
    QUILLO_ASSERT(target && target->handle(), "Colour transform to a missing profile.");
    // Profiles are compared by address here, whereas the lattice cache compares ids. Two profile
    // objects with the same id get separate transforms but can share a lattice.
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
        // The handle is null both when the check above refuses the pair and when the library
        // itself fails to create the transform; the two cases end in the same warning and empty
        // result.
        if (!handle) {
            logger.warn("{}", colorTransformFailedMessage);
            return {};
        }
        // From here the new object owns the handle and deletes it in its destructor.
        return ColorTransform::create(handle, libraryIntent, source, sourceFormat, target, targetFormat);
    });
}

} // namespace quillo
