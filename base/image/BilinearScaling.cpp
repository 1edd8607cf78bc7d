/*
 * Resamples images by blending, for each output pixel, two source columns and then two source
 * rows. Sampling positions are computed once per axis as taps; small row caches then supply the
 * horizontally resampled rows, and the vertical blend writes each output row. With SSE2, 8-bit
 * formats whose source and target match stay in component floats, while other cases go through
 * decoded colours. The caches rely on output rows being made from top to bottom within one cache's
 * lifetime. The size-level functions build on this: single steps, pairs of steps from one source,
 * and chains of halvings.
 */
#include "base/image/BilinearScaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "base/image/PixelCodec.h"
#include "base/image/RowBands.h"
#include "base/image/TrilinearMulti.h"
#include "base/math/Scalar.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillo {

namespace {

// Where one output coordinate samples the source: two clamped neighbours and
// the weight of the second.
struct Tap {
    int first;
    int second;
    float weight;
};

// Taps never move backwards as i grows, which the row caches below depend on. "scale" is source
// size over output size.
std::vector<Tap> tapsFor(int outputSize, int sourceSize, float scale)
{
    std::vector<Tap> taps(static_cast<std::size_t>(outputSize));
    for (int i = 0; i < outputSize; ++i) {
        // Maps pixel centre to pixel centre. Reducing 4 to 2 (scale 2), output 1 gives 1.5 * 2 -
        // 0.5 = 2.5: pixels 2 and 3, weight 0.5. Enlarging 2 to 4 (scale 0.5), output 0 gives
        // -0.25: floor -1, both neighbours clamp to pixel 0, and the weight 0.75 has no effect.
        const float p = (static_cast<float>(i) + 0.5f) * scale - 0.5f;
        const float base = std::floor(p);
        const int index = roundToInt(base);
        taps[i] = {std::clamp(index, 0, sourceSize - 1), std::clamp(index + 1, 0, sourceSize - 1), p - base};
    }
    return taps;
}

static_assert(sizeof(RGBColor) == 4 * sizeof(float), "colour rows are read as runs of floats");

// One colour as four lanes: each lane takes exactly the steps of the scalar
// formula, so the results are the same bits.
using Lanes = float __attribute__((vector_size(16)));

inline Lanes load(const RGBColor& c)
{
    Lanes v;
    std::memcpy(&v, c.s.data(), sizeof v);
    return v;
}

inline void store(RGBColor& c, Lanes v) { std::memcpy(c.s.data(), &v, sizeof v); }

inline Lanes mix(Lanes a, Lanes b, float t)
{
    return a + (b - a) * t;
}

// Source rows decoded once and resampled across to the target width (the
// first of the two interpolation passes); the last two are kept.
class ResampledRows {
public:
    // Keeps references to the source and the taps, so both must outlive this object.
    ResampledRows(const ImageBuffer& source, const std::vector<Tap>& columns)
        : m_source(source), m_columns(columns), m_decoder(rowDecoder(source.pixelFormat())),
          m_decoded(static_cast<std::size_t>(source.width()))
    {
        for (auto& row : m_rows)
            row.resize(columns.size());
    }

    // Returns row y at target width, from the cache when it is there. The pointer holds until its
    // slot is reused; asking for a tap's first row and then its second leaves both valid, because
    // the second request replaces the lower-numbered slot.
    const RGBColor* row(int y)
    {
        for (int i = 0; i < 2; ++i)
            if (m_index[i] == y)
                return m_rows[i].data();
        // Rows are asked for in ascending order: replace the older one.
        const int slot = m_index[0] < m_index[1] ? 0 : 1;
        m_decoder(m_decoded.data(), m_source.getScanline(y).data(), m_decoded.size());
        RGBColor* out = m_rows[slot].data();
        const RGBColor* in = m_decoded.data();
        for (std::size_t x = 0; x < m_columns.size(); ++x) {
            const Tap& tap = m_columns[x];
            store(out[x], mix(load(in[tap.first]), load(in[tap.second]), tap.weight));
        }
        m_index[slot] = y;
        return out;
    }

private:
    const ImageBuffer& m_source;
    const std::vector<Tap>& m_columns;
    RowDecoder m_decoder;
    std::vector<RGBColor> m_decoded;
    std::vector<RGBColor> m_rows[2];
    // -1 marks an empty slot; it matches no row and, being lowest, is filled first.
    int m_index[2] = {-1, -1};
};

#if defined(__SSE2__)
// Components of 8-bit formats that the codec turns into colour lanes one by
// one (each lane is byte / 255, each byte the truncated lane): the same
// arithmetic on the components directly gives the same bytes, without the
// conversion to colours and without a lane for a missing alpha.
int byteComponents(PixelFormat format)
{
    // 0 means the format has no byte path and the caller must go through colours.
    switch (format) {
    case PixelFormat::rgb24u:
    case PixelFormat::bgr24u:
        return 3;
    case PixelFormat::rgba32u:
    case PixelFormat::bgra32u:
        return 4;
    default:
        return 0;
    }
}

constexpr float byteDecodeFactor = 1.0f / 255.0f;
// Lets an unblended byte survive the round trip: 200 / 255 * 255.9999 is about 200.78 and
// truncates to 200, and 255 lands at 255.9999 and is clamped to 255.
constexpr float byteEncodeFactor = 255.99989318847656f;

// Source rows of 8-bit components as floats, the last few kept, so that
// several resamplings of one source decode each row once. Rows carry four
// floats of slack.
class DecodedByteRows {
public:
    DecodedByteRows(const ImageBuffer& source, int components)
        : m_source(source), m_count(std::size_t(source.width()) * std::size_t(components))
    {
        // The slack lets a four-float load at the last three-component pixel stay inside the row.
        for (auto& row : m_rows)
            row.resize(m_count + 4);
    }

    // Slots are reused in turn, so a returned pointer holds until four further rows have been
    // decoded.
    const float* row(int y)
    {
        for (std::size_t i = 0; i < kept; ++i)
            if (m_index[i] == y)
                return m_rows[i].data();
        // Rows are asked for in ascending order: replace the oldest.
        const std::size_t slot = m_next;
        m_next = (m_next + 1) % kept;
        decodeRow(m_source.getScanline(y).data(), m_rows[slot].data());
        m_index[slot] = y;
        return m_rows[slot].data();
    }

private:
    static constexpr std::size_t kept = 4;

    void decodeRow(const std::uint8_t* in, float* out) const
    {
        const std::size_t count = m_count;
        const __m128 factor = _mm_set1_ps(byteDecodeFactor);
        const __m128i zero = _mm_setzero_si128();
        std::size_t i = 0;
        // Sixteen bytes per pass. Interleaving with zeros widens them without sign from 8 to 16
        // and then to 32 bits, in their original order, before the conversion to float.
        for (; i + 16 <= count; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i low = _mm_unpacklo_epi8(bytes, zero);
            const __m128i high = _mm_unpackhi_epi8(bytes, zero);
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)), factor));
            _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)), factor));
            _mm_storeu_ps(out + i + 8, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)), factor));
            _mm_storeu_ps(out + i + 12, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)), factor));
        }
        // The last count % 16 components, with the same multiplication so that they match the
        // vector part: 10 pixels of three components make 30, 16 above and 14 here.
        for (; i < count; ++i)
            out[i] = static_cast<float>(in[i]) * byteDecodeFactor;
    }

    const ImageBuffer& m_source;
    std::size_t m_count;
    std::vector<float> m_rows[kept];
    int m_index[kept] = {-1, -1, -1, -1};
    std::size_t m_next = 0;
};

// Rows of 8-bit components as floats, resampled across to the target width.
// Pixels are read and written as four floats; with three components the
// fourth is the next pixel's, written over afterwards, so rows carry one
// float of slack.
class ResampledByteRows {
public:
    ResampledByteRows(DecodedByteRows& decoded, const std::vector<Tap>& columns, int components)
        : m_decoded(decoded),
          m_components(std::size_t(components)),
          m_firsts(columns.size()),
          m_seconds(columns.size()),
          m_weights(columns.size())
    {
        for (std::size_t x = 0; x < columns.size(); ++x) {
            // Taps become component offsets here, so the inner loop needs no multiplication:
            // column 5 of a three-component format starts at float 15. The taps are copied and
            // need not outlive the constructor.
            m_firsts[x] = std::uint32_t(columns[x].first) * std::uint32_t(components);
            m_seconds[x] = std::uint32_t(columns[x].second) * std::uint32_t(components);
            m_weights[x] = columns[x].weight;
        }
        for (auto& row : m_rows)
            row.resize(columns.size() * m_components + 4);
    }

    const float* row(int y)
    {
        for (int i = 0; i < 2; ++i)
            if (m_index[i] == y)
                return m_rows[i].data();
        // Same choice as in ResampledRows: the lower-numbered row goes, so a tap's first row
        // survives the request for its second.
        const int slot = m_index[0] < m_index[1] ? 0 : 1;
        resampleAcross(m_decoded.row(y), m_rows[slot].data());
        m_index[slot] = y;
        return m_rows[slot].data();
    }

private:
    // Must run left to right: with three components each store also spills a fourth float into the
    // next pixel's place, which the following step then overwrites. "in" and "out" must not
    // overlap.
    void resampleAcross(const float* __restrict in, float* __restrict out) const
    {
        const std::uint32_t* firsts = m_firsts.data();
        const std::uint32_t* seconds = m_seconds.data();
        const float* weights = m_weights.data();
        const std::size_t width = m_firsts.size();
        const std::size_t step = m_components;
        for (std::size_t x = 0; x < width; ++x, out += step) {
            const __m128 a = _mm_loadu_ps(in + firsts[x]);
            const __m128 b = _mm_loadu_ps(in + seconds[x]);
            _mm_storeu_ps(out, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(weights[x]))));
        }
    }

    DecodedByteRows& m_decoded;
    std::size_t m_components;
    std::vector<std::uint32_t> m_firsts;
    std::vector<std::uint32_t> m_seconds;
    std::vector<float> m_weights;
    std::vector<float> m_rows[2];
    int m_index[2] = {-1, -1};
};

inline std::uint8_t quantizeByte(float value)
{
    const float scaled = value * byteEncodeFactor;
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
    if (!(scaled >= 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(scaled);
}

// Blends two rows of components and stores them as bytes: scaled, clamped
// (NaN to 0) and truncated, as the codec does.
void blendRowToBytes(const float* top, const float* bottom, float weight, std::uint8_t* out, std::size_t count)
{
    const __m128 w = _mm_set1_ps(weight);
    const __m128 factor = _mm_set1_ps(byteEncodeFactor);
    const __m128 high = _mm_set1_ps(255.0f);
    const __m128 zero = _mm_setzero_ps();
    const auto quantized = [&](std::size_t i) {
        const __m128 t = _mm_loadu_ps(top + i);
        const __m128 v = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(bottom + i), t), w));
        // The order of the operands matters: _mm_max_ps returns its second operand when one is
        // NaN, so NaN becomes zero here as it does in quantizeByte.
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(v, factor), zero), high));
    };
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // The values already lie in 0 to 255, so the saturating packs only narrow them, from 32 to
        // 16 and then to 8 bits, and keep their order.
        const __m128i a = _mm_packs_epi32(quantized(i), quantized(i + 4));
        const __m128i b = _mm_packs_epi32(quantized(i + 8), quantized(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
    // The rest of the row follows the same formula in scalar form.
    for (; i < count; ++i)
        out[i] = quantizeByte(top[i] + (bottom[i] - top[i]) * weight);
}

// The output rows of one target, made one at a time from shared source rows.
class ByteResampling {
public:
    // "rows" is kept by reference and must outlive this object, as must the decoded rows and the
    // target. The column taps are copied.
    ByteResampling(DecodedByteRows& decoded, ImageBuffer& target, int components, const std::vector<Tap>& columns,
        const std::vector<Tap>& rows)
        : m_target(target),
          m_rows(rows),
          m_resampled(decoded, columns, components),
          m_count(std::size_t(target.width()) * std::size_t(components))
    {}

    // The last source row the next output row reads.
    int nextSourceRow(int y) const { return m_rows[y].second; }

    // To be called with ascending y, because the cached source rows are replaced in that order. At
    // the image edge both taps may name the same row; the blend then returns that row.
    void makeRow(int y)
    {
        const Tap& ty = m_rows[y];
        const float* top = m_resampled.row(ty.first);
        const float* bottom = m_resampled.row(ty.second);
        blendRowToBytes(top, bottom, ty.weight, m_target.getScanline(y).data(), m_count);
    }

private:
    ImageBuffer& m_target;
    const std::vector<Tap>& m_rows;
    ResampledByteRows m_resampled;
    std::size_t m_count;
};
#endif

// Where the columns and rows of the target sample the source.
struct TargetTaps {
    std::vector<Tap> columns;
    std::vector<Tap> rows;
};

// Divides the sizes axis by axis: 400 source columns onto 100 target columns give a scale of 4.
// The target must not be empty.
TargetTaps targetTaps(const ImageBuffer& source, const ImageBuffer& target)
{
    const Vector2f scale = source.size().asFloat() / target.size().asFloat();
    return {tapsFor(target.width(), source.width(), scale.x()), tapsFor(target.height(), source.height(), scale.y())};
}

void requirePositive(Vector2i size)
{
    if (size.x() <= 0 || size.y() <= 0)
        throw std::invalid_argument("Cannot scale an image to a size of " + toString(size) + ".");
}

} // namespace

void resampleBilinear(const ImageBuffer& source, ImageBuffer& target, unsigned threads)
{
    // An empty source has no pixel to clamp to: the upper bound sourceSize - 1 would fall below 0.
    // An empty target, by contrast, simply has nothing to fill.
    requirePositive(source.size());
    if (target.width() <= 0 || target.height() <= 0)
        return;
    const TargetTaps taps = targetTaps(source, target);
    const std::vector<Tap>& columns = taps.columns;
    const std::vector<Tap>& rows = taps.rows;
#if defined(__SSE2__)
    // The byte path never reorders channels, so it needs equal formats on both sides; rgb24u to
    // bgr24u takes the colour path.
    if (const int components = byteComponents(source.pixelFormat());
        components != 0 && target.pixelFormat() == source.pixelFormat()) {
        forEachRowBand(target.height(), threads, [&](int begin, int end) {
            // Each band builds its own caches, since looking up a row changes them; the taps are
            // only read and can be shared. Source rows at a band border may be decoded by both
            // bands.
            DecodedByteRows decoded(source, components);
            ByteResampling resampling(decoded, target, components, columns, rows);
            for (int y = begin; y < end; ++y)
                resampling.makeRow(y);
        });
        return;
    }
#endif
    // The colour path, for differing formats and those without a byte path. It does the same two
    // passes, then leaves the conversion to the target format to the encoder.
    const RowEncoder encoder = rowEncoder(target.pixelFormat());
    forEachRowBand(target.height(), threads, [&](int begin, int end) {
        ResampledRows resampled(source, columns);
        std::vector<RGBColor> out(static_cast<std::size_t>(target.width()));
        for (int y = begin; y < end; ++y) {
            const Tap& ty = rows[y];
            const RGBColor* top = resampled.row(ty.first);
            const RGBColor* bottom = resampled.row(ty.second);
            for (std::size_t i = 0; i < out.size(); ++i)
                store(out[i], mix(load(top[i]), load(bottom[i]), ty.weight));
            encoder(target.getScanline(y).data(), out.data(), out.size());
        }
    });
}

void resampleBilinearTwice(const ImageBuffer& source, ImageBuffer& first, ImageBuffer& second, unsigned threads)
{
    requirePositive(source.size());
#if defined(__SSE2__)
    const int components = byteComponents(source.pixelFormat());
    // The shared pass runs on one thread and needs all three formats equal and both targets
    // non-empty; otherwise each target is resampled by itself at the end.
    if (threads <= 1 && components != 0 && first.pixelFormat() == source.pixelFormat()
        && second.pixelFormat() == source.pixelFormat() && first.height() > 0 && second.height() > 0
        && first.width() > 0 && second.width() > 0) {
        const TargetTaps firstTaps = targetTaps(source, first);
        const TargetTaps secondTaps = targetTaps(source, second);
        DecodedByteRows decoded(source, components);
        ByteResampling a(decoded, first, components, firstTaps.columns, firstTaps.rows);
        ByteResampling b(decoded, second, components, secondTaps.columns, secondTaps.rows);
        // Both move down the source together, so the rows they read are decoded once.
        int ya = 0;
        int yb = 0;
        while (ya < first.height() || yb < second.height()) {
            // The target whose next row reaches less far down goes first; "nextSourceRow" is
            // called only while both have rows left. From 8 source rows to 4 and 2, the second
            // rows read are 1, 3, 5, 7 and 2, 6, so the order is a, b, a, a, b, a. Steps stay
            // close enough for the four kept rows to serve both.
            if (yb >= second.height() || (ya < first.height() && a.nextSourceRow(ya) <= b.nextSourceRow(yb)))
                a.makeRow(ya++);
            else
                b.makeRow(yb++);
        }
        return;
    }
#endif
    resampleBilinear(source, first, threads);
    resampleBilinear(source, second, threads);
}

CountedRef<const ImageBuffer> scaleBilinear(CountedRef<const ImageBuffer> source, Vector2i size, unsigned threads)
{
    requirePositive(size);
    // No copy is made here, so the result can be the very object passed in.
    if (size == source->size())
        return source;
    auto target = CountedRef<ImageBuffer>::create(size, source->pixelFormat());
    resampleBilinear(*source, *target, threads);
    return target;
}

std::vector<Vector2i> trilinearSteps(Vector2i from, Vector2i to)
{
    requirePositive(to);
    std::vector<Vector2i> steps;
    while (from != to) {
        // From 100x100 to 30x20 this gives 50x50, 30x25 and 30x20: an axis that reaches its target
        // waits there for the other. An axis to be enlarged jumps to its target in the first step.
        // Equal sizes give no steps.
        from = max_v(to, from / 2);
        steps.push_back(from);
    }
    return steps;
}

CountedRef<const ImageBuffer> scaleTrilinear(CountedRef<const ImageBuffer> source, Vector2i size, unsigned threads)
{
    // The steps are computed once from the original size, before "source" is replaced by each
    // result in turn. With no steps the source comes back unchanged.
    for (const Vector2i step : trilinearSteps(source->size(), size))
        source = scaleBilinear(std::move(source), step, threads);
    return source;
}

void orderTrilinearSizes(Vector2i sourceSize, std::span<Vector2i> sizes)
{
    // Negative sizes are looked for in the whole list first, so a list with both kinds reports the
    // negative one. Nothing is reordered when either check throws.
    for (const Vector2i size : sizes)
        if (size.x() < 0 || size.y() < 0)
            throw std::invalid_argument("Negative size passed to scaleTrilinearMulti");
    for (const Vector2i size : sizes)
        if (size.x() == 0 || size.y() == 0)
            throw std::invalid_argument("Zero size passed to scaleTrilinearMulti");
    const Vector2d sourceExtent = sourceSize.asDouble();
    const auto key = [&](Vector2i size) {
        // The larger of the two axis ratios decides. For a 200x100 source, 50x50 has key 0.5 and
        // comes before 80x20 with 0.4. Sizes with equal keys end up in no particular order.
        return std::max(size.x() / sourceExtent.x(), size.y() / sourceExtent.y());
    };
    std::sort(sizes.begin(), sizes.end(), [&](Vector2i a, Vector2i b) { return key(a) > key(b); });
}

std::pair<CountedRef<const ImageBuffer>, CountedRef<const ImageBuffer>> scaleBilinearTwice(
    CountedRef<const ImageBuffer> source, Vector2i first, Vector2i second, unsigned threads)
{
    requirePositive(first);
    requirePositive(second);
    // scaleBilinear hands back the source itself for an unchanged size, where the shared pass
    // would fill a new buffer with the same picture.
    if (first == source->size() || second == source->size())
        return {scaleBilinear(source, first, threads), scaleBilinear(source, second, threads)};
    auto a = CountedRef<ImageBuffer>::create(first, source->pixelFormat());
    auto b = CountedRef<ImageBuffer>::create(second, source->pixelFormat());
    resampleBilinearTwice(*source, *a, *b, threads);
    return {std::move(a), std::move(b)};
}

// Both axes must lie strictly below half: from 100x100, 49x49 qualifies but 50x49 does not.
bool halvesBefore(Vector2i size, Vector2i current) { return 2 * size.x() < current.x() && 2 * size.y() < current.y(); }

void scaleTrilinearMulti(CountedRef<const ImageBuffer> source, std::span<Vector2i> sizes,
                         const std::function<void(CountedRef<const ImageBuffer>)>& result, unsigned threads)
{
    // The lambda supplies the step that makes two pictures from one, so a requested size and the
    // half can share one reading of the source rows.
    detail::scaleTrilinearSizes(std::move(source), sizes, result, threads,
        [](const CountedRef<const ImageBuffer>& picture, Vector2i first, Vector2i half, unsigned workers) {
            return scaleBilinearTwice(picture, first, half, workers);
        });
}

} // namespace quillo
