#include "base/image/BilinearScaling.h"

#include <algorithm>
#include <cmath>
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

// The last two source rows decoded to float colours, each decoded once.
class DecodedRows {
public:
    DecodedRows(const ImageBuffer& source) : m_source(source), m_decoder(rowDecoder(source.pixelFormat()))
    {
        for (auto& row : m_rows)
            row.resize(static_cast<std::size_t>(source.width()));
    }

    const RGBColor* row(int y)
    {
        for (int i = 0; i < 2; ++i)
            if (m_index[i] == y)
                return m_rows[i].data();
        // Rows are asked for in ascending order: replace the older one.
        const int slot = m_index[0] < m_index[1] ? 0 : 1;
        m_decoder(m_rows[slot].data(), m_source.getScanline(y).data(), m_rows[slot].size());
        m_index[slot] = y;
        return m_rows[slot].data();
    }

private:
    const ImageBuffer& m_source;
    RowDecoder m_decoder;
    std::vector<RGBColor> m_rows[2];
    int m_index[2] = {-1, -1};
};

inline float mix(float a, float b, float t)
{
    return a + (b - a) * t;
}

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
        DecodedRows decoded(source);
        std::vector<RGBColor> out(static_cast<std::size_t>(target.width()));
        for (int y = begin; y < end; ++y) {
            const Tap& ty = rows[y];
            const RGBColor* top = decoded.row(ty.first);
            const RGBColor* bottom = decoded.row(ty.second);
            for (std::size_t x = 0; x < out.size(); ++x) {
                const Tap& tx = columns[x];
                const RGBColor& c00 = top[tx.first];
                const RGBColor& c01 = top[tx.second];
                const RGBColor& c10 = bottom[tx.first];
                const RGBColor& c11 = bottom[tx.second];
                for (int c = 0; c < 4; ++c) {
                    const float upper = mix(c00.s[c], c01.s[c], tx.weight);
                    const float lower = mix(c10.s[c], c11.s[c], tx.weight);
                    out[x].s[c] = mix(upper, lower, ty.weight);
                }
            }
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

void scaleTrilinearMulti(CountedRef<const ImageBuffer> source, std::span<Vector2i> sizes,
                         const std::function<void(CountedRef<const ImageBuffer>)>& result, unsigned threads)
{
    for (const Vector2i size : sizes)
        if (size.x() < 0 || size.y() < 0)
            throw std::invalid_argument("Negative size passed to scaleTrilinearMulti");
    for (const Vector2i size : sizes)
        if (size.x() == 0 || size.y() == 0)
            throw std::invalid_argument("Zero size passed to scaleTrilinearMulti");
    const Vector2d sourceSize = source->size().asDouble();
    const auto key = [&](Vector2i size) {
        return std::max(size.x() / sourceSize.x(), size.y() / sourceSize.y());
    };
    std::sort(sizes.begin(), sizes.end(), [&](Vector2i a, Vector2i b) { return key(a) > key(b); });
    CountedRef<const ImageBuffer> current = std::move(source);
    for (const Vector2i size : sizes) {
        while (2 * size.x() < current->width() && 2 * size.y() < current->height())
            current = scaleBilinear(current, current->size() / 2, threads);
        result(scaleTrilinear(current, size, threads));
    }
}

} // namespace quillo
