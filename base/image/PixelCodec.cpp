/*
 * Converts rows of pixels between stored byte formats and RGBColor, which holds four floats. A
 * runtime format is resolved to a function pointer once per row, so the loops in PixelCode run
 * with component type and layout fixed at compile time. Decoding scales components to floats and
 * fills in the channels a layout lacks; encoding reorders or reduces the channels, then clamps and
 * truncates for integer types. With SSE2, 8-bit layouts of three or four channels take a vector
 * path that has to give the same results as the scalar code.
 */
#include "base/image/PixelCodec.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/image/HalfFloatTable.h"
#include "base/math/Float16.h"

namespace quillo {

namespace {

// Factors and range of one stored component type.
template <class T>
struct ComponentTraits;

template <>
struct ComponentTraits<std::uint8_t> {
    // Decoding divides by 255, encoding multiplies by almost 256 and truncates, so 0 to 1 splits
    // into 256 nearly equal steps and a byte survives the round trip: 128 decodes to about
    // 0.50196, scales to about 128.502 and is stored as 128 again.
    static constexpr float decodeFactor = 1.0f / 255.0f;
    static constexpr float encodeFactor = 255.99989318847656f; // 256 - 7 * 2^-16
};
template <>
struct ComponentTraits<std::uint16_t> {
    static constexpr float decodeFactor = 1.0f / 65535.0f;
    static constexpr float encodeFactor = 65536.0f;
};
template <>
struct ComponentTraits<std::int32_t> {
    // Signed range: -2147483648 decodes to -1.0. Encoding 1.0 scales to 2147483648, one more than
    // the type holds, and relies on the clamp in quantize.
    static constexpr float decodeFactor = 1.0f / 2147483648.0f;
    static constexpr float encodeFactor = 2147483648.0f;
};
template <>
struct ComponentTraits<std::uint32_t> {
    // The largest value, 4294967295, rounds to 4294967296 when converted to float and so decodes
    // to exactly 1.0.
    static constexpr float decodeFactor = 1.0f / 4294967296.0f;
    static constexpr float encodeFactor = 4294967296.0f;
};

// 8-bit components decoded by table: the same products, looked up.
struct ByteTable {
    float values[256] = {};
    constexpr ByteTable()
    {
        for (int i = 0; i < 256; ++i)
            values[i] = static_cast<float>(i) * ComponentTraits<std::uint8_t>::decodeFactor;
    }
};
// Built at compile time, so it is ready before any dynamic initialization and threads can read it
// without a lock.
constexpr ByteTable byteTable;

// Reads one component at p. The half table is indexed for float16 alone; for other types the
// caller passes null.
template <class T>
inline float loadComponent(const std::uint8_t* p, const float* halfTable)
{
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return byteTable.values[*p];
    // Copied bytewise because a component inside a row need not be aligned for T.
    T value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::is_same_v<T, float>)
        return value;
    else if constexpr (std::is_same_v<T, float16>)
        return halfTable[value.num];
    else
        return static_cast<float>(value) * ComponentTraits<T>::decodeFactor;
}

// Scales, clamps to the type's range and truncates toward zero. A scaled
// value at or above the largest value's float gives the largest value;
// below the lowest (or NaN) gives the lowest.
template <class T>
inline T quantize(float value)
{
    constexpr float low = static_cast<float>(std::numeric_limits<T>::lowest());
    // For the 32-bit types this rounds up to a power of two the type cannot hold, 2147483648 for
    // int32. The upper test therefore has to include equality, or that value would reach the cast
    // and overflow.
    constexpr float high = static_cast<float>(std::numeric_limits<T>::max());
    const float scaled = value * ComponentTraits<T>::encodeFactor;
    // Written as a negation so that NaN, for which every ordered comparison is false, is caught
    // here and not passed to the cast, where it would be undefined.
    if (!(scaled >= low))
        return std::numeric_limits<T>::lowest();
    if (scaled >= high)
        return std::numeric_limits<T>::max();
    return static_cast<T>(scaled);
}

// Float and float16 bypass quantize, so values outside 0 to 1 are not clamped by this code.
template <class T>
inline void storeComponent(std::uint8_t* p, float value)
{
    T stored;
    if constexpr (std::is_same_v<T, float>)
        stored = value;
    else if constexpr (std::is_same_v<T, float16>)
        stored = float16(value);
    else
        stored = quantize<T>(value);
    std::memcpy(p, &stored, sizeof stored);
}

inline float luminanceOf(const RGBColor& c)
{
    // Summed in double and rounded to float once at the end. The weights add up to 1, so white
    // stays at full scale; the colour (1, 0.5, 0) gives 0.595, which an 8-bit format stores as
    // 152.
    return static_cast<float>((double(c.s[0]) * 0.3 + double(c.s[1]) * 0.59) + double(c.s[2]) * 0.11);
}

#if defined(__SSE2__)
// Four 8-bit components of one colour, in the layout's memory order, as one
// 32-bit word: the same scaling, clamping and truncation as quantize, four
// lanes at a time (max with 0 also turns NaN into 0).
template <ComponentLayout layout>
inline std::uint32_t quantizeBytes(const RGBColor& in)
{
    __m128 v = _mm_loadu_ps(in.s.data());
    // Swaps lanes 0 and 2, turning r, g, b, a into b, g, r, a.
    if constexpr (layout == ComponentLayout::bgr || layout == ComponentLayout::bgra)
        v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2));
    v = _mm_mul_ps(v, _mm_set1_ps(ComponentTraits<std::uint8_t>::encodeFactor));
    // The operand order matters: _mm_max_ps returns its second operand when either is NaN, so zero
    // must come second. The upper bound has to be applied before the conversion, which yields the
    // lowest int for values out of range.
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
    const __m128i words = _mm_cvttps_epi32(v);
    // Narrows the lanes from 32 to 16 to 8 bits. The values already lie in 0 to 255, so the
    // saturation of both packs changes nothing.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), _mm_setzero_si128());
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
}

// The components of one stored colour scaled to floats in memory order, as
// the byte table gives them.
inline __m128 decodeBytes(std::uint32_t word)
{
    const __m128i zero = _mm_setzero_si128();
    // Interleaving with zero twice widens the four low bytes to 32-bit lanes, the lowest byte in
    // lane 0.
    const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(word)), zero), zero);
    return _mm_mul_ps(_mm_cvtepi32_ps(lanes), _mm_set1_ps(ComponentTraits<std::uint8_t>::decodeFactor));
}

// Layouts that fill three or four bytes per pixel and so fit the 32-bit word of the vector path;
// single-channel bytes go through the scalar loop.
template <ComponentLayout layout>
constexpr bool byteVectorLayout = layout == ComponentLayout::rgb || layout == ComponentLayout::bgr
                                  || layout == ComponentLayout::rgba || layout == ComponentLayout::bgra;
#endif

// Codec of one component type and layout.
template <class T, ComponentLayout layout>
struct PixelCode {
    static constexpr unsigned channels = [] {
        switch (layout) {
        case ComponentLayout::rgb:
        case ComponentLayout::bgr:
            return 3u;
        case ComponentLayout::rgba:
        case ComponentLayout::bgra:
            return 4u;
        default:
            return 1u;
        }
    }();
    // Pixels are packed without padding: three 16-bit channels take 6 bytes.
    static constexpr std::size_t stride = channels * sizeof(T);

    static void decode(RGBColor* dst, const std::uint8_t* src, std::size_t count)
    {
        if constexpr (std::is_same_v<T, float> && layout == ComponentLayout::rgba) {
            // The stored pixel has the same form as RGBColor, four floats in r, g, b, a order, so
            // the row is copied unchanged, including NaN and values outside 0 to 1.
            std::memcpy(dst, src, count * sizeof(RGBColor));
            return;
        }
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, std::uint8_t> && byteVectorLayout<layout>) {
            // Whole 32-bit loads while a fourth byte follows the pixel; the last
            // pixel of a 3-byte layout is read byte by byte.
            const std::size_t wide = channels == 4 ? count : (count > 0 ? count - 1 : 0);
            // Three rgb pixels take 9 bytes: the loads for the first two cover bytes 0 to 3 and 3
            // to 6, while one for the third would need byte 9, past the row.
            std::size_t i = 0;
            for (; i < wide; ++i, src += stride) {
                std::uint32_t word;
                std::memcpy(&word, src, 4);
                __m128 v = decodeBytes(word);
                if constexpr (layout == ComponentLayout::bgr || layout == ComponentLayout::bgra)
                    v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 1, 2));
                // Lane 3 holds the next pixel's first byte here. The unpack pairs lane 2 with 1.0,
                // and the shuffle keeps lanes 0 to 2 and takes 1.0 as alpha.
                if constexpr (channels == 3)
                    v = _mm_shuffle_ps(v, _mm_unpackhi_ps(v, _mm_set1_ps(1.0f)), _MM_SHUFFLE(3, 0, 1, 0));
                _mm_storeu_ps(dst[i].s.data(), v);
            }
            // Handles the last pixel of a 3-byte layout; with four channels the loop above has
            // already covered the whole row.
            for (; i < count; ++i, src += stride) {
                const float r = byteTable.values[src[0]], g = byteTable.values[src[1]], b = byteTable.values[src[2]];
                if constexpr (layout == ComponentLayout::rgb)
                    dst[i] = RGBColor(r, g, b, 1.0f);
                else
                    dst[i] = RGBColor(b, g, r, 1.0f);
            }
            return;
        }
#endif
        // Fetched once per row rather than per component.
        const float* halfTable = std::is_same_v<T, float16> ? halfToFloatTable() : nullptr;
        for (std::size_t i = 0; i < count; ++i, src += stride) {
            float c[channels];
            for (unsigned k = 0; k < channels; ++k)
                c[k] = loadComponent<T>(src + k * sizeof(T), halfTable);
            // Missing channels get fixed values: luminance is repeated in all three colours, alpha
            // alone becomes white with that alpha, r alone leaves green and blue at 0, and layouts
            // without alpha become opaque.
            RGBColor& out = dst[i];
            if constexpr (layout == ComponentLayout::luminance)
                out = RGBColor(c[0], c[0], c[0], 1.0f);
            else if constexpr (layout == ComponentLayout::alpha)
                out = RGBColor(1.0f, 1.0f, 1.0f, c[0]);
            else if constexpr (layout == ComponentLayout::r)
                out = RGBColor(c[0], 0.0f, 0.0f, 1.0f);
            else if constexpr (layout == ComponentLayout::rgb)
                out = RGBColor(c[0], c[1], c[2], 1.0f);
            else if constexpr (layout == ComponentLayout::bgr)
                out = RGBColor(c[2], c[1], c[0], 1.0f);
            else if constexpr (layout == ComponentLayout::rgba)
                out = RGBColor(c[0], c[1], c[2], c[3]);
            else
                out = RGBColor(c[2], c[1], c[0], c[3]);
        }
    }

    static void encode(std::uint8_t* dst, const RGBColor* src, std::size_t count)
    {
        if constexpr (std::is_same_v<T, float> && layout == ComponentLayout::rgba) {
            std::memcpy(dst, src, count * sizeof(RGBColor));
            return;
        }
#if defined(__SSE2__)
        if constexpr (std::is_same_v<T, std::uint8_t> && byteVectorLayout<layout>) {
            // A 3-byte layout writes four bytes, the fourth overwritten by the
            // next pixel; the last pixel writes only its own three.
            for (std::size_t i = 0; i < count; ++i, dst += stride) {
                // For a 3-byte layout the top byte of the word is the quantized alpha, which must
                // not remain in the row. The pixels therefore have to be written in ascending
                // order.
                const std::uint32_t word = quantizeBytes<layout>(src[i]);
                std::memcpy(dst, &word, (channels == 4 || i + 1 < count) ? 4 : 3);
            }
            return;
        }
#endif
        for (std::size_t i = 0; i < count; ++i, dst += stride) {
            const RGBColor& in = src[i];
            // Gathers the components in memory order first, so that one store loop serves every
            // layout. Channels the layout lacks are dropped, such as alpha for rgb and luminance.
            float c[channels];
            if constexpr (layout == ComponentLayout::luminance) {
                c[0] = luminanceOf(in);
            } else if constexpr (layout == ComponentLayout::alpha) {
                c[0] = in.s[3];
            } else if constexpr (layout == ComponentLayout::r) {
                c[0] = in.s[0];
            } else if constexpr (layout == ComponentLayout::rgb || layout == ComponentLayout::rgba) {
                for (unsigned k = 0; k < channels; ++k)
                    c[k] = in.s[k];
            } else {
                c[0] = in.s[2];
                c[1] = in.s[1];
                c[2] = in.s[0];
                if constexpr (channels == 4)
                    c[3] = in.s[3];
            }
            for (unsigned k = 0; k < channels; ++k)
                storeComponent<T>(dst + k * sizeof(T), c[k]);
        }
    }
};

// Maps a component type to the C++ type in memory. The void default marks the types without a
// codec here, so supporting another one starts with a specialization.
template <ComponentType componentType>
struct StoredType {
    using type = void;
};
template <>
struct StoredType<ComponentType::uint8> {
    using type = std::uint8_t;
};
template <>
struct StoredType<ComponentType::uint16> {
    using type = std::uint16_t;
};
template <>
struct StoredType<ComponentType::int32> {
    using type = std::int32_t;
};
template <>
struct StoredType<ComponentType::uint32> {
    using type = std::uint32_t;
};
template <>
struct StoredType<ComponentType::float16> {
    using type = float16;
};
template <>
struct StoredType<ComponentType::float32> {
    using type = float;
};

template <PixelFormat format>
struct CodecOf {
    using T = typename StoredType<componentType(format)>::type;
    // The invalid format is excluded by name as well, whatever component type it reports.
    static constexpr bool exists = !std::is_void_v<T> && format != PixelFormat::invalid;
};

template <PixelFormat format>
struct HasCodec {
    static bool run() { return CodecOf<format>::exists; }
};

template <PixelFormat format>
struct DecoderOf {
    static RowDecoder run()
    {
        // The branch must be if constexpr: PixelCode takes the size of T and would not compile for
        // void.
        if constexpr (CodecOf<format>::exists)
            return &PixelCode<typename CodecOf<format>::T, componentLayout(format)>::decode;
        else
            return nullptr;
    }
};

template <PixelFormat format>
struct EncoderOf {
    static RowEncoder run()
    {
        if constexpr (CodecOf<format>::exists)
            return &PixelCode<typename CodecOf<format>::T, componentLayout(format)>::encode;
        else
            return nullptr;
    }
};

} // namespace

// Lets callers test a format beforehand, since asking for a decoder or encoder of a format without
// one fails an assertion.
bool hasPixelCodec(PixelFormat format)
{
    return performForStaticPixelformatN<HasCodec>(format);
}

// The returned function checks no lengths: the caller must supply count whole pixels on both
// sides.
RowDecoder rowDecoder(PixelFormat format)
{
    const RowDecoder decoder = performForStaticPixelformatN<DecoderOf>(format);
    QUILLO_ASSERT(decoder != nullptr, "Decoding invalid or compressed pixel format.");
    return decoder;
}

RowEncoder rowEncoder(PixelFormat format)
{
    const RowEncoder encoder = performForStaticPixelformatN<EncoderOf>(format);
    QUILLO_ASSERT(encoder != nullptr, "Encoding invalid or compressed pixel format.");
    return encoder;
}

void decode(PixelFormat format, std::span<RGBColor> dst, std::span<const std::uint8_t> src)
{
    const RowDecoder decoder = rowDecoder(format);
    // Checked before the empty return, so an empty destination with leftover source bytes is
    // reported too. Ten pixels of three 8-bit channels need exactly 30 bytes.
    QUILLO_ASSERT(src.size() == dst.size() * pixelSize(format), "Pixel row length does not match its byte count.");
    if (dst.empty())
        return;
    decoder(dst.data(), src.data(), dst.size());
}

// Mirrors decode, with the pixel count taken from the source. The two spans must not overlap, as
// rows may be copied with memcpy.
void encode(PixelFormat format, std::span<std::uint8_t> dst, std::span<const RGBColor> src)
{
    const RowEncoder encoder = rowEncoder(format);
    QUILLO_ASSERT(dst.size() == src.size() * pixelSize(format), "Pixel row length does not match its byte count.");
    if (src.empty())
        return;
    encoder(dst.data(), src.data(), src.size());
}

} // namespace quillo
