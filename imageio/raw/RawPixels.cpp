/*
 * Builds image tiles from LibRaw's output along two paths that share one format check and one
 * sample table. One copies a finished memory image row by row. The other waits for its memory
 * estimate to be granted, then unpacks, processes and has LibRaw write straight into the new
 * tile's buffer. That order matters, because each LibRaw step works on what the one before left in
 * the data. Failures leave as exceptions, so no partly filled tile is returned.
 */
#include "imageio/raw/RawPixels.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <libraw/libraw.h>

#include "base/math/Float16.h"
#include "imageio/raw/RawMemoryBudget.h"

namespace quillo {
namespace {

// Every 16-bit sample as the half float of sample / 65535.
const std::uint16_t* halfOfSample()
{
    // Built once on the first call, even when several threads arrive together, and kept until the
    // process ends, so the returned pointer stays valid. Sample 0 gives 0.0 and 65535 gives 1.0.
    static const auto table = [] {
        auto values = std::make_unique<std::uint16_t[]>(65536);
        for (std::uint32_t i = 0; i < 65536; ++i)
            values[i] = float16::fromFloat(float(i) / 65535.0f);
        return values;
    }();
    return table.get();
}

// Runs before a buffer is sized: with 3 colours and 8 or 16 bits, a pixel is exactly 3 or 6 bytes.
void checkRawImage(int width, int height, int colors, int bits)
{
    if (width > maxRawImageSide || height > maxRawImageSide)
        throw std::runtime_error(fmt::format("LibRaw: Source image is too big to be loaded: {}x{}", width, height));
    if (colors != 3)
        throw std::runtime_error("LibRaw: only 3-color images supported");
    if (bits != 8 && bits != 16)
        throw std::runtime_error(fmt::format("LibRaw: unsupported sample depth: {}", bits));
}

PixelFormat outputFormat(int bits, bool toHalf)
{
    return bits == 8 ? PixelFormat::rgb24u : (toHalf ? PixelFormat::rgb48f : PixelFormat::rgb48u);
}

void (*developmentGate)(std::uint64_t) = nullptr;

} // namespace

void setRawDevelopmentGate(void (*gate)(std::uint64_t bytes)) { developmentGate = gate; }

CountedRef<ImageTile> extractRawImage(const libraw_processed_image_t& image, RawSampleForm form)
{
    const int width = image.width;
    const int height = image.height;
    checkRawImage(width, height, image.colors, image.bits);
    // Source rows are packed without padding: 6000 pixels at 16 bits take 6000 * 3 * 2 = 36000
    // bytes.
    const std::size_t rowBytes = std::size_t(width) * 3 * (image.bits / 8);
    // Checked before the first row is read, so that the loop below stays within the data.
    if (std::uint64_t(image.data_size) < std::uint64_t(rowBytes) * std::uint64_t(height))
        throw std::runtime_error("LibRaw: developed image is shorter than its size");

    // 8-bit images stay rgb24u even when half floats are asked for.
    const bool toHalf = image.bits == 16 && form == RawSampleForm::halfFloat;
    auto buffer = CountedRef<ImageBuffer>::create(width, height, outputFormat(image.bits, toHalf));
    const std::uint16_t* half = toHalf ? halfOfSample() : nullptr;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = image.data + std::size_t(y) * rowBytes;
        const auto row = buffer->getScanline(y);
        QUILLO_ASSERT(row.size() == rowBytes, "extractRawImage: row lengths differ");
        if (!half) {
            std::memcpy(row.data(), source, rowBytes);
            continue;
        }
        const auto* samples = reinterpret_cast<const std::uint16_t*>(source);
        auto* out = reinterpret_cast<std::uint16_t*>(row.data());
        for (std::size_t i = 0, n = std::size_t(width) * 3; i < n; ++i)
            out[i] = half[samples[i]];
    }
    return CountedRef<ImageTile>::create(std::move(buffer), ImageRenderFlags{});
}

// With raw and output both 6000x4000 this is 48 MB + 24 M pixels * 20 bytes = 528 MB; half_size
// quarters the pixel part, giving 168 MB.
std::uint64_t estimateRawDevelopmentBytes(const libraw_data_t& data)
{
    const std::uint64_t raw = std::uint64_t(data.sizes.raw_width) * data.sizes.raw_height * 2;
    std::uint64_t pixels = std::uint64_t(data.sizes.width) * data.sizes.height;
    if (data.params.half_size)
        pixels /= 4;
    // Four 16-bit channels while developing, then the output and our copy.
    return raw + pixels * 8 + pixels * 6 * 2;
}

CountedRef<ImageTile> developRawImage(libraw_data_t& data, RawSampleForm form)
{
    // Declared at function level so that it spans unpacking, processing and the copy; with a gate
    // set it stays empty.
    RawMemoryBudget::Reservation reservation;
    if (developmentGate)
        developmentGate(estimateRawDevelopmentBytes(data));
    else
        reservation = RawMemoryBudget::shared().reserve(estimateRawDevelopmentBytes(data));
    if (const int error = libraw_unpack(&data))
        throw std::runtime_error(fmt::format("LibRaw: failed to unpack data: {}", libraw_strerror(error)));
    // Keep the black level found while unpacking.
    if (data.color.black != 0) {
        // Processing uses these user values in place of its own, so they are set after unpacking
        // has filled the colour data and before processing starts.
        data.params.user_black = static_cast<int>(data.color.black);
        for (int i = 0; i < 4; ++i)
            data.params.user_cblack[i] = static_cast<int>(data.color.cblack[i]);
    }
    if (const int error = libraw_dcraw_process(&data))
        throw std::runtime_error(fmt::format("LibRaw: failed to process data: {}", libraw_strerror(error)));
    // The developed rows go straight into our buffer, without LibRaw's own
    // memory image and a second copy.
    auto& raw = *static_cast<LibRaw*>(data.parent_class);
    int width = 0;
    int height = 0;
    int colors = 0;
    int bits = 0;
    // Asked for only after processing, since rotation or half size can make the result differ from
    // data.sizes.
    raw.get_mem_image_format(&width, &height, &colors, &bits);
    checkRawImage(width, height, colors, bits);
    const bool toHalf = bits == 16 && form == RawSampleForm::halfFloat;
    auto buffer = CountedRef<ImageBuffer>::create(width, height, outputFormat(bits, toHalf));
    if (width > 0 && height > 0) {
        // The last argument, 0, asks for RGB order instead of BGR.
        if (const int error = raw.copy_mem_image(buffer->data().data(), static_cast<int>(buffer->stride().x()), 0))
            throw std::runtime_error(fmt::format("LibRaw: failed to copy the developed image: {}", libraw_strerror(error)));
        // The buffer is already typed rgb48f but holds integers until this loop; both are 16 bits
        // wide, so each sample is replaced in place.
        if (toHalf) {
            const std::uint16_t* half = halfOfSample();
            for (int y = 0; y < height; ++y) {
                auto* samples = reinterpret_cast<std::uint16_t*>(buffer->getScanline(y).data());
                for (std::size_t i = 0, n = std::size_t(width) * 3; i < n; ++i)
                    samples[i] = half[samples[i]];
            }
        }
    }
    return CountedRef<ImageTile>::create(std::move(buffer), ImageRenderFlags{});
}
} // namespace quillo
