/*
 * Applies a colour lattice to 8-bit RGB images by trilinear interpolation. As a channel has just
 * 256 values, the constructor works out the two neighbouring nodes and the blend factor for each
 * value on each axis, and the pixel loop only looks them up. That loop is shared: transform hands
 * it one function that stores a pixel and one that ends a row, chosen by the target format. Byte
 * targets are written pixel by pixel, half-float targets through a row of floats. Finished
 * transforms are kept in a small cache guarded by a mutex.
 */
#include "imageio/colour/ByteLatticeTransform.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/image/BufferImageStorage.h"
#include "base/math/Float16.h"
#include "core/Assert.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillo {
namespace {

constexpr int n = colorLatticeSize;

bool isByteRGB(PixelFormat format) { return format == PixelFormat::rgb24u || format == PixelFormat::bgr24u; }
bool isHalfRGB(PixelFormat format) { return format == PixelFormat::rgb48f || format == PixelFormat::bgr48f; }
bool isBGR(PixelFormat format) { return format == PixelFormat::bgr24u || format == PixelFormat::bgr48f; }

// The sampler's clamping and truncation toward zero, lane by lane.
std::uint8_t quantizeByte(float value)
{
    const float scaled = value * 255.99989318847656f;
    if (!(scaled >= 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(scaled);
}

} // namespace

ByteLatticeTransform::ByteLatticeTransform(const ColorLattice& lattice)
{
    const CountedRef<const ImageBuffer3D> buffer = lattice->getStorage(true)->buffer();
    QUILLO_ASSERT(buffer->pixelFormat() == PixelFormat::rgb96f && buffer->size() == Vector3i(n, n, n),
        "Byte lattice transform of a lattice of another kind.");
    // Nodes lie with x fastest, then y, then z, padded from three floats to four lanes so that one
    // vector operation handles a whole colour. The fourth lane is 0 and stays 0 through the
    // mixing.
    m_nodes.reset(new Lanes[std::size_t(n) * n * n]);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y) {
            const auto row = buffer->getScanline(Vector2i(y, z));
            for (int x = 0; x < n; ++x) {
                float rgb[3];
                std::memcpy(rgb, row.data() + 12 * x, sizeof rgb);
                m_nodes[(std::size_t(z) * n + std::size_t(y)) * n + std::size_t(x)]
                    = Lanes{rgb[0], rgb[1], rgb[2], 0.0f};
            }
        }
    // As ColorLatticeSampler places a value: (v * gradient + offset) * size - 0.5.
    const std::uint32_t strides[3] = {1, n, n * n};
    // Node offsets are stored already multiplied by the axis stride, so the pixel loop finds a
    // node by adding three numbers.
    for (int axis = 0; axis < 3; ++axis)
        for (int value = 0; value < 256; ++value) {
            const float v = static_cast<float>(value) * (1.0f / 255.0f);
            const float coord = v * colorLatticeGradient + colorLatticeOffset;
            const float f = static_cast<float>(n) * coord - 0.5f;
            // The cast truncates toward zero, so a negative f needs the step down to become its
            // floor: -0.25 gives 0, then -1, with t 0.75.
            int i = static_cast<int>(f);
            if (static_cast<float>(i) > f)
                --i;
            const float t = f - static_cast<float>(i);
            // Beyond the outer nodes both offsets clamp to the same node, so t has no effect and
            // the edge colour is held.
            m_axes[axis][value] = {std::uint32_t(std::clamp(i, 0, n - 1)) * strides[axis],
                std::uint32_t(std::clamp(i + 1, 0, n - 1)) * strides[axis], t};
        }
}

// Lattices are matched by pointer, not by content, so an equal lattice held elsewhere gets a
// transform of its own.
std::shared_ptr<const ByteLatticeTransform> ByteLatticeTransform::forLattice(const ColorLattice& lattice)
{
    constexpr std::size_t kept = 8;
    static std::mutex mutex;
    static std::vector<std::pair<ColorLattice, std::shared_ptr<const ByteLatticeTransform>>> made;
    {
        std::lock_guard lock(mutex);
        for (const auto& [known, transform] : made)
            if (known.get() == lattice.get())
                return transform;
    }
    // Built without the lock, so other threads can use the cache meanwhile. Two threads may then
    // build the same transform and add it twice; either copy gives the same colours.
    auto transform = std::make_shared<const ByteLatticeTransform>(lattice);
    std::lock_guard lock(mutex);
    // Drops the entry added first, however recently it was used. Callers still holding that
    // transform keep it alive through their shared pointer.
    if (made.size() >= kept)
        made.erase(made.begin());
    made.emplace_back(lattice, transform);
    return transform;
}

bool ByteLatticeTransform::handles(PixelFormat source, PixelFormat target)
{
    return isByteRGB(source) && (isByteRGB(target) || isHalfRGB(target));
}

// The source's channel order is a template parameter, so it is not tested for each pixel. Source
// and target must not share memory: a store may write a byte into the next pixel before that pixel
// is read.
template <bool bgrSource, class Store, class FinishRow>
void ByteLatticeTransform::transformRows(
    const ImageBuffer& source, ImageBuffer& target, const Store& store, const FinishRow& finishRow) const
{
    const Lanes* nodes = m_nodes.get();
    const auto mix = [](Lanes a, Lanes b, float t) { return a + (b - a) * t; };
    const int width = source.width();
    for (int y = 0; y < source.height(); ++y) {
        const std::uint8_t* in = source.getScanline(y).data();
        std::uint8_t* out = target.getScanline(y).data();
        for (int x = 0; x < width; ++x, in += 3) {
            // Red selects along x, green along y and blue along z, whatever the byte order of the
            // source.
            const Axis& ax = m_axes[0][in[bgrSource ? 2 : 0]];
            const Axis& ay = m_axes[1][in[1]];
            const Axis& az = m_axes[2][in[bgrSource ? 0 : 2]];
            // Along x for the four (y, z) pairs, then along y, then along z.
            const Lanes* t00 = nodes + az.offset0 + ay.offset0;
            const Lanes* t01 = nodes + az.offset0 + ay.offset1;
            const Lanes* t10 = nodes + az.offset1 + ay.offset0;
            const Lanes* t11 = nodes + az.offset1 + ay.offset1;
            const Lanes a00 = mix(t00[ax.offset0], t00[ax.offset1], ax.t);
            const Lanes a01 = mix(t01[ax.offset0], t01[ax.offset1], ax.t);
            const Lanes a10 = mix(t10[ax.offset0], t10[ax.offset1], ax.t);
            const Lanes a11 = mix(t11[ax.offset0], t11[ax.offset1], ax.t);
            // With t of 0.25, 0.5 and 0 for x, y and z, the node at all three lower offsets weighs
            // 0.75 * 0.5 * 1 = 0.375.
            store(out, x, mix(mix(a00, a01, ay.t), mix(a10, a11, ay.t), az.t));
        }
        finishRow(out);
    }
}

void ByteLatticeTransform::transform(const ImageBuffer& source, ImageBuffer& target) const
{
    QUILLO_ASSERT(handles(source.pixelFormat(), target.pixelFormat()) && source.size() == target.size(),
        "Byte lattice transform between buffers it does not take.");
    const bool bgrTarget = isBGR(target.pixelFormat());
    const int r = bgrTarget ? 2 : 0;
    const int b = bgrTarget ? 0 : 2;
    const auto run = [&](const auto& store, const auto& finishRow) {
        if (isBGR(source.pixelFormat()))
            transformRows<true>(source, target, store, finishRow);
        else
            transformRows<false>(source, target, store, finishRow);
    };
    const auto nothing = [](std::uint8_t*) {};
#if defined(__SSE2__)
    // Four lanes at once, as quantizeByte does each: scaled, clamped (NaN to 0), truncated.
    if (isByteRGB(target.pixelFormat())) {
        // The row's last pixel gets a three-byte store, as a fourth byte would fall outside the
        // row's pixels. In a row of two pixels, the first store covers bytes 0 to 3 and the second
        // bytes 3 to 5.
        const int last = target.width() - 1;
        const auto storeBytes = [bgrTarget, last](std::uint8_t* row, int x, Lanes c) {
            __m128 v = reinterpret_cast<__m128>(c);
            // Swaps the first and third lanes, red and blue, and leaves the other two in place.
            if (bgrTarget)
                v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2));
            v = _mm_mul_ps(v, _mm_set1_ps(255.99989318847656f));
            // The order of operands matters: _mm_max_ps returns its second one when either is NaN,
            // which makes NaN 0.
            v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
            const __m128i words = _mm_cvttps_epi32(v);
            // Narrows 32-bit lanes to 16 and then 8 bits. The values are already within 0 to 255,
            // so saturation changes nothing.
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128());
            const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
            // One store of four bytes: the fourth is the next pixel's, written after.
            if (x < last)
                std::memcpy(row + 3 * x, &packed, 4);
            else
                std::memcpy(row + 3 * x, &packed, 3);
        };
        run(storeBytes, nothing);
        return;
    }
#endif
    if (isByteRGB(target.pixelFormat())) {
        const auto storeBytes = [r, b](std::uint8_t* row, int x, Lanes c) {
            std::uint8_t* p = row + 3 * x;
            p[r] = quantizeByte(c[0]);
            p[1] = quantizeByte(c[1]);
            p[b] = quantizeByte(c[2]);
        };
        run(storeBytes, nothing);
        return;
    }
    // A row of floats in the target's order, converted to half floats at its end.
    const std::size_t count = 3 * std::size_t(target.width());
    // One row of scratch, reused for each row: storeFloats ignores the target row and fills this,
    // and storeHalves converts it once the row is complete.
    std::vector<float> floats(count);
    const auto storeFloats = [r, b, &floats](std::uint8_t*, int x, Lanes c) {
        float* p = floats.data() + 3 * std::size_t(x);
        p[r] = c[0];
        p[1] = c[1];
        p[b] = c[2];
    };
    const auto storeHalves = [&floats, count](std::uint8_t* row) {
        floatsToHalves(floats.data(), reinterpret_cast<std::uint16_t*>(row), count);
    };
    run(storeFloats, storeHalves);
}

namespace {

// The plain path, which also finishes the last few values of the vector path.
void halvesOneByOne(const float* in, std::uint16_t* out, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = float16::fromFloat(in[i]);
}

#if defined(__x86_64__)
// Rounded to nearest even as fromFloat does; it also gives (signed) zero
// below the smallest half, where the processor would round up to it.
__attribute__((target("f16c"))) void halvesByF16C(const float* in, std::uint16_t* out, std::size_t count)
{
    // Only the sign bit is set in -0.0, so it serves as a mask to take off or keep the sign.
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 smallest = _mm_set1_ps(0x1p-24f);
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 v = _mm_loadu_ps(in + i);
        // NaN compares false and goes on to the conversion unchanged. A value of 0.75 * 2^-24 is
        // marked tiny and becomes zero with its sign kept, where rounding to nearest would give
        // 2^-24.
        const __m128 tiny = _mm_cmplt_ps(_mm_andnot_ps(sign, v), smallest);
        v = _mm_or_ps(_mm_andnot_ps(tiny, v), _mm_and_ps(tiny, _mm_and_ps(v, sign)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT));
    }
    // Up to three values remain: a count of 10 takes two rounds of four and leaves 2.
    halvesOneByOne(in + i, out + i, count - i);
}

// The processor has F16C and the system saves the vector registers it uses
// (clang's __builtin_cpu_supports does not know "f16c").
bool hasF16C()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    constexpr unsigned osxsave = 1u << 27, avx = 1u << 28, f16c = 1u << 29;
    // The osxsave bit must be confirmed before xgetbv runs, because without it that instruction
    // faults.
    if ((c & (osxsave | avx | f16c)) != (osxsave | avx | f16c))
        return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6u) == 6u; // SSE and AVX state
}
#endif

} // namespace

void floatsToHalves(const float* in, std::uint16_t* out, std::size_t count)
{
#if defined(__x86_64__)
    // The processor is asked once, on the first call; initialisation of a local static is
    // thread-safe. halvesByF16C may run only after this test, as its instructions are illegal on a
    // processor without them.
    static const bool f16c = hasF16C();
    if (f16c) {
        halvesByF16C(in, out, count);
        return;
    }
#endif
    halvesOneByOne(in, out, count);
}

} // namespace quillo
