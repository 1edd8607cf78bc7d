#pragma once
// Image shaders run on the processor: every pixel of a target tile is the
// result of a kernel that reads input tiles through samplers. A shader is a
// description struct, described with BOOST_DESCRIBE_STRUCT, whose fields are
// its attributes (image inputs and plain values), and a CPU view of it with
// one field of the same name per attribute, in the same order: a sampler per
// image input, a copy per value. The description also names the kernel:
//
//     struct MyShaderDesc {
//         ImageShaderInput2D input0;
//         float gain;
//         struct CPU { ImageShaderCPUSampler<2> input0; float gain; };
//         static RGBColor kernel(Vector2i pos, const CPU& a);
//         // or, the same pixels a row at a time (taken when present):
//         static void kernelRow(Vector2i pos, const CPU& a, std::span<RGBColor> out);
//     };
//
// A run takes every input's buffer storage first (the storage manager may
// convert one), then the target's, then holds the target for writing and the
// inputs for reading, in field order, while the rows are computed.
#include <cstddef>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "base/image/ImageTile.h"
#include "base/image/RowBands.h"
#include "base/math/Rect.h"

namespace quillo {

struct ImageShaderInput2D {
    CountedRef<ImageTile> image;
    Vector2i offset = Vector2i::zero;
};

struct ImageShaderInput3D {
    CountedRef<ImageTile3D> image;
    Vector3i offset = Vector3i::zero;
};

template <std::size_t N>
struct ImageShaderCPUSampler {
    CountedRef<const typename ImageStorageBuffer<N>::type> m_buffer;
};

// The pixel at the coordinate clamped to the buffer.
RGBColor sampleNearest(const ImageShaderCPUSampler<2>& sampler, Vector2i coord);
// Trilinear read in texture space (texel i's centre at (i + 0.5) / size),
// texels clamped to the edges, interpolated along x, then y, then z.
RGBColor sampleLinear(const ImageShaderCPUSampler<3>& sampler, Vector3f coord);

inline constexpr const char* imageShaderFallbackMessage = "Image shaders not initialized. Falling back to CPU";

namespace detail {

void logImageShaderFallback();
[[noreturn]] void throwNoShaderBuffer();

template <class T>
struct ShaderInputDimension : std::integral_constant<std::size_t, 0> {};
template <>
struct ShaderInputDimension<ImageShaderInput2D> : std::integral_constant<std::size_t, 2> {};
template <>
struct ShaderInputDimension<ImageShaderInput3D> : std::integral_constant<std::size_t, 3> {};

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public>;

// The buffer storage of every image input, taken before any storage lock.
template <class Desc>
auto resolveShaderInputs(const Desc& attributes)
{
    using Fields = Members<Desc>;
    std::vector<CountedRef<const BaseImageStorage>> storages;
    boost::mp11::mp_for_each<Fields>([&](auto field) {
        using Field = std::remove_cvref_t<decltype(attributes.*field.pointer)>;
        constexpr std::size_t n = ShaderInputDimension<Field>::value;
        if constexpr (n != 0) {
            const auto& tile = (attributes.*field.pointer).image;
            CountedRef<const BaseImageStorage> storage;
            if (tile)
                storage = getStorage<BufferImageStorage<n>>(*tile, true);
            if (!storage)
                throwNoShaderBuffer();
            storages.push_back(std::move(storage));
        }
    });
    return storages;
}

// Holds the input at field I (and, nested, the ones after it) for reading
// and calls "run" with the CPU attributes filled.
template <std::size_t I, class Desc, class Run>
void lockShaderInputs(const Desc& attributes, typename Desc::CPU& cpu,
    const std::vector<CountedRef<const BaseImageStorage>>& storages, std::size_t nextStorage, const Run& run)
{
    using Fields = Members<Desc>;
    using CPUFields = Members<typename Desc::CPU>;
    if constexpr (I == boost::mp11::mp_size<Fields>::value) {
        run(cpu);
    } else {
        constexpr auto field = boost::mp11::mp_at_c<Fields, I>();
        constexpr auto cpuField = boost::mp11::mp_at_c<CPUFields, I>();
        using Field = std::remove_cvref_t<decltype(attributes.*field.pointer)>;
        constexpr std::size_t n = ShaderInputDimension<Field>::value;
        if constexpr (n != 0) {
            const auto& storage = static_cast<const BufferImageStorage<n>&>(*storages[nextStorage]);
            auto& sampler = cpu.*cpuField.pointer;
            storage.readBuffer([&](const CountedRef<const typename ImageStorageBuffer<n>::type>& buffer) {
                sampler.m_buffer = buffer;
                try {
                    lockShaderInputs<I + 1>(attributes, cpu, storages, nextStorage + 1, run);
                } catch (...) {
                    sampler.m_buffer.reset();
                    throw;
                }
                sampler.m_buffer.reset();
            });
        } else {
            cpu.*cpuField.pointer = attributes.*field.pointer;
            lockShaderInputs<I + 1>(attributes, cpu, storages, nextStorage, run);
        }
    }
}

} // namespace detail

template <class Desc>
class ImageShaderInstance {
public:
    using CPU = typename Desc::CPU;
    static_assert(
        boost::mp11::mp_size<detail::Members<Desc>>::value == boost::mp11::mp_size<detail::Members<CPU>>::value,
        "a shader's CPU view has one field per attribute");

    // A new tile of the size and format, filled by the shader.
    static CountedRef<ImageTile> process(
        Vector2i targetSize, PixelFormat targetFormat, const Desc& attributes, unsigned threads = 1)
    {
        auto tile = CountedRef<ImageTile>::create(
            CountedRef<ImageBuffer>::create(targetSize, targetFormat), ImageRenderFlags());
        process(tile, attributes, threads);
        return tile;
    }

    static void process(const CountedRef<ImageTile>& target, const Desc& attributes, unsigned threads = 1)
    {
        process(target, Recti{Vector2i::zero, target->size()}, attributes, Vector2i::zero, threads);
    }

    // Fills targetRect of the target; the kernel sees posOffset + (x, y).
    static void process(const CountedRef<ImageTile>& target, const Recti& targetRect, const Desc& attributes,
        Vector2i posOffset, unsigned threads = 1)
    {
        detail::logImageShaderFallback();
        const auto inputs = detail::resolveShaderInputs(attributes);
        const CountedRef<BufferImageStorage2D> storage = target->getStorageTarget<BufferImageStorage2D>();
        if (!storage)
            detail::throwNoShaderBuffer();
        storage->modifyBuffer([&](const CountedRef<ImageBuffer>& buffer) {
            CPU cpu{};
            detail::lockShaderInputs<0>(attributes, cpu, inputs, 0,
                [&](const CPU& filled) { processOnCPU(*buffer, targetRect, posOffset, filled, threads); });
        });
    }

    // The row loop over a writable buffer, rows split over "threads".
    static void processOnCPU(
        ImageBuffer& target, const Recti& rect, Vector2i posOffset, const CPU& attributes, unsigned threads = 1)
    {
        const int width = rect.maxs.x() - rect.mins.x();
        const int height = rect.maxs.y() - rect.mins.y();
        if (width <= 0 || height <= 0)
            return;
        forEachRowBand(height, threads, [&](int begin, int end) {
            std::vector<RGBColor> row(static_cast<std::size_t>(width));
            for (int i = begin; i < end; ++i) {
                const int y = rect.mins.y() + i;
                const Vector2i start = posOffset + Vector2i(rect.mins.x(), y);
                if constexpr (requires { Desc::kernelRow(start, attributes, std::span<RGBColor>(row)); }) {
                    Desc::kernelRow(start, attributes, std::span<RGBColor>(row));
                } else {
                    for (int x = 0; x < width; ++x)
                        row[std::size_t(x)] = Desc::kernel(start + Vector2i(x, 0), attributes);
                }
                target.encodeScanline(y, rect.mins.x(), rect.maxs.x(), row);
            }
        });
    }
};

} // namespace quillo
