/*
 * Shrinks an image by averaging whole boxes of source pixels. boxScale derives one BoxGeometry
 * from the two sizes, BoxScaleOperation picks a sum type wide enough for the largest box, and
 * BoxScaleKernel does the work for each target row: clear the accumulators, add the source rows of
 * the box, divide by the pixel count. The bands share the geometry read-only but have their own
 * accumulators, so target rows do not depend on each other.
 */
#include "base/image/BoxScaling.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "base/image/HalfFloatTable.h"
#include "base/image/RowBands.h"
#include "base/image/StaticPixelFormat.h"

namespace quillo {

namespace {

// Shrink factors and partial boxes of one call.
struct BoxGeometry {
    Vector2i shrink;   // box size
    Vector2i fullSize; // target columns and rows with complete boxes
    int xborder = 0;   // width of the partial box at the right edge
    int yborder = 0;   // height of the partial box at the bottom edge
};

// Sum: double for floating components, otherwise a signed 64-bit integer or,
// when no box sum can exceed it, an unsigned 32-bit one (the same quotients).
template <class T, unsigned channels, class Sum>
struct BoxScaleKernel {

    // Half floats are looked up in the table; for other types halfTable is null and is not read.
    static Sum widen(T value, const float* halfTable)
    {
        if constexpr (std::is_same_v<T, float16>)
            return halfTable[value.num];
        else
            return static_cast<Sum>(value);
    }

    // Floating sums are multiplied by a reciprocal computed once per row. Integer sums are divided
    // and cut towards zero, so 1 and 2 average to 3 / 2 = 1.
    static T narrow(Sum sum, std::int64_t count, double factor)
    {
        if constexpr (std::is_same_v<T, float16>)
            return float16(static_cast<float>(sum * factor));
        else if constexpr (std::is_same_v<T, float>)
            return static_cast<float>(sum * factor);
        else
            return static_cast<T>(sum / static_cast<Sum>(count));
    }

    // Adds one source row to the accumulators of the target row.
    static void accumulate(Sum* acc, const T* src, const BoxGeometry& g, int srcWidth)
    {
        const int sx = g.shrink.x();
        const float* halfTable = std::is_same_v<T, float16> ? halfToFloatTable() : nullptr;
        for (int b = 0; b < g.fullSize.x(); ++b) {
            Sum* a = acc + b * channels;
            const T* s = src + std::size_t(b) * sx * channels;
            for (int k = 0; k < sx; ++k, s += channels)
                for (unsigned c = 0; c < channels; ++c)
                    a[c] += widen(s[c], halfTable);
        }
        // The partial box starts where the complete ones end: with 10 columns and boxes of 3 it
        // holds column 9 alone.
        if (g.xborder > 0) {
            Sum* a = acc + std::size_t(g.fullSize.x()) * channels;
            const T* s = src + std::size_t(srcWidth - g.xborder) * channels;
            for (int k = 0; k < g.xborder; ++k, s += channels)
                for (unsigned c = 0; c < channels; ++c)
                    a[c] += widen(s[c], halfTable);
        }
    }

    // Divides by the number of pixels really added, so partial boxes are not darkened: for 10 x 10
    // pixels and boxes of 3, a complete box divides by 9, one at the right edge by 1 * 3 and the
    // corner by 1 * 1.
    static void writeRow(T* dst, const Sum* acc, const BoxGeometry& g, int rowsInBox, int dstWidth)
    {
        const std::int64_t fullCount = std::int64_t(g.shrink.x()) * rowsInBox;
        const double fullFactor = 1.0 / double(fullCount);
        int x = 0;
        for (; x < g.fullSize.x(); ++x)
            for (unsigned c = 0; c < channels; ++c)
                dst[x * channels + c] = narrow(acc[x * channels + c], fullCount, fullFactor);
        if (g.xborder > 0) {
            const std::int64_t borderCount = std::int64_t(g.xborder) * rowsInBox;
            const double borderFactor = 1.0 / double(borderCount);
            for (unsigned c = 0; c < channels; ++c)
                dst[x * channels + c] = narrow(acc[x * channels + c], borderCount, borderFactor);
            ++x;
        }
        // Rounding the shrink factor up can leave target columns without source pixels; they
        // become zero bytes. 10 columns into 6 use boxes of 2, which fill 5.
        if (x < dstWidth)
            std::memset(static_cast<void*>(dst + x * channels), 0, std::size_t(dstWidth - x) * channels * sizeof(T));
    }

    static void run(ImageBuffer& dst, const ImageBuffer& src, const BoxGeometry& g, unsigned threads)
    {
        const int dstWidth = dst.width();
        const int coveredRows = g.fullSize.y() + (g.yborder > 0 ? 1 : 0);
        forEachRowBand(dst.height(), threads, [&](int begin, int end) {
            // One allocation per band, cleared for each row; sharing it between bands would mix
            // their sums.
            std::vector<Sum> acc(std::size_t(dstWidth) * channels);
            for (int r = begin; r < end; ++r) {
                auto* out = reinterpret_cast<T*>(dst.getScanline(r).data());
                if (r >= coveredRows) {
                    std::memset(static_cast<void*>(out), 0, std::size_t(dstWidth) * channels * sizeof(T));
                    continue;
                }
                const bool border = r == g.fullSize.y();
                const int first = border ? src.height() - g.yborder : r * g.shrink.y();
                const int rows = border ? g.yborder : g.shrink.y();
                std::fill(acc.begin(), acc.end(), Sum(0));
                for (int i = 0; i < rows; ++i)
                    accumulate(acc.data(), reinterpret_cast<const T*>(src.getScanline(first + i).data()), g, src.width());
                writeRow(out, acc.data(), g, rows, dstWidth);
            }
        });
    }
};

template <class T, unsigned channels>
struct BoxScaleOperation {
    static void run(ImageBuffer& dst, const ImageBuffer& src, const BoxGeometry& g, unsigned threads)
    {
        if constexpr (std::is_same_v<T, float> || std::is_same_v<T, float16>) {
            BoxScaleKernel<T, channels, double>::run(dst, src, g, threads);
        } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>) {
            // A complete box of largest values bounds the sums, as partial boxes hold fewer
            // pixels. For 16-bit components 256 x 256 pixels give 4294901760, which fits 32 bits;
            // 257 x 256 pixels do not.
            const std::uint64_t largestSum = std::uint64_t(g.shrink.x()) * std::uint64_t(g.shrink.y()) * T(~T(0));
            if (largestSum <= std::numeric_limits<std::uint32_t>::max())
                BoxScaleKernel<T, channels, std::uint32_t>::run(dst, src, g, threads);
            else
                BoxScaleKernel<T, channels, std::int64_t>::run(dst, src, g, threads);
        } else {
            BoxScaleKernel<T, channels, std::int64_t>::run(dst, src, g, threads);
        }
    }
};

} // namespace

void boxScale(CountedRef<ImageBuffer> dst, CountedRef<const ImageBuffer> src, unsigned threads)
{
    QUILLO_ASSERT(dst && src, "Box scaling without an image.");
    // Checked before the geometry, which divides by the target size and then by the shrink factor;
    // an empty source would make that factor 0.
    if (src->width() <= 0 || src->height() <= 0 || dst->width() <= 0 || dst->height() <= 0)
        throw std::invalid_argument("Cannot box-scale an image without pixels.");
    QUILLO_ASSERT(dst->pixelFormat() == src->pixelFormat(), "Box scaling between different pixel formats.");
    BoxGeometry g;
    // Rounded up so that the boxes do not outnumber the target pixels: 10 into 4 gives (10 + 4 -
    // 1) / 4 = 3, thus 3 complete boxes and a border of 1.
    g.shrink = (src->size() + dst->size() - Vector2i::one) / dst->size();
    g.fullSize = src->size() / g.shrink;
    g.xborder = src->width() % g.shrink.x();
    g.yborder = src->height() % g.shrink.y();
    performForStaticPixelformat<BoxScaleOperation>(src->pixelFormat(), *dst, *src, g, threads);
}

} // namespace quillo
