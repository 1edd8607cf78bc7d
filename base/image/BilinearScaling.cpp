#include "base/image/BilinearScaling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/image/PixelCodec.h"
#include "base/image/RowBands.h"
#include "base/math/Scalar.h"

namespace quillo {

namespace {

// Where one output coordinate samples the source: two clamped neighbours and
// the weight of the second.
struct Tap {
    int first;
    int second;
    float weight;
};

std::vector<Tap> tapsFor(int outputSize, int sourceSize, float scale)
{
    std::vector<Tap> taps(static_cast<std::size_t>(outputSize));
    for (int i = 0; i < outputSize; ++i) {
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
    ResampledRows(const ImageBuffer& source, const std::vector<Tap>& columns)
        : m_source(source), m_columns(columns), m_decoder(rowDecoder(source.pixelFormat())),
          m_decoded(static_cast<std::size_t>(source.width()))
    {
        for (auto& row : m_rows)
            row.resize(columns.size());
    }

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
    int m_index[2] = {-1, -1};
};

void requirePositive(Vector2i size)
{
    if (size.x() <= 0 || size.y() <= 0)
        throw std::invalid_argument("Cannot scale an image to a size of " + toString(size) + ".");
}

} // namespace

void resampleBilinear(const ImageBuffer& source, ImageBuffer& target, unsigned threads)
{
    requirePositive(source.size());
    if (target.width() <= 0 || target.height() <= 0)
        return;
    const Vector2f scale = source.size().asFloat() / target.size().asFloat();
    const std::vector<Tap> columns = tapsFor(target.width(), source.width(), scale.x());
    const std::vector<Tap> rows = tapsFor(target.height(), source.height(), scale.y());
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

CountedRef<const ImageBuffer> scaleBilinear(CountedRef<const ImageBuffer> source, Vector2i size, unsigned threads)
{
    requirePositive(size);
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
        from = max_v(to, from / 2);
        steps.push_back(from);
    }
    return steps;
}

CountedRef<const ImageBuffer> scaleTrilinear(CountedRef<const ImageBuffer> source, Vector2i size, unsigned threads)
{
    for (const Vector2i step : trilinearSteps(source->size(), size))
        source = scaleBilinear(std::move(source), step, threads);
    return source;
}

void orderTrilinearSizes(Vector2i sourceSize, std::span<Vector2i> sizes)
{
    for (const Vector2i size : sizes)
        if (size.x() < 0 || size.y() < 0)
            throw std::invalid_argument("Negative size passed to scaleTrilinearMulti");
    for (const Vector2i size : sizes)
        if (size.x() == 0 || size.y() == 0)
            throw std::invalid_argument("Zero size passed to scaleTrilinearMulti");
    const Vector2d sourceExtent = sourceSize.asDouble();
    const auto key = [&](Vector2i size) {
        return std::max(size.x() / sourceExtent.x(), size.y() / sourceExtent.y());
    };
    std::sort(sizes.begin(), sizes.end(), [&](Vector2i a, Vector2i b) { return key(a) > key(b); });
}

void scaleTrilinearMulti(CountedRef<const ImageBuffer> source, std::span<Vector2i> sizes,
                         const std::function<void(CountedRef<const ImageBuffer>)>& result, unsigned threads)
{
    orderTrilinearSizes(source->size(), sizes);
    CountedRef<const ImageBuffer> current = std::move(source);
    for (const Vector2i size : sizes) {
        while (2 * size.x() < current->width() && 2 * size.y() < current->height())
            current = scaleBilinear(current, current->size() / 2, threads);
        result(scaleTrilinear(current, size, threads));
    }
}

} // namespace quillo
