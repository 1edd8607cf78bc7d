/*
 * computeTile answers a tile request by cutting from one shared decode or by loading just the
 * tile's rectangle; m_decodeWhole, fixed at construction, picks the path. Both decode through
 * load(), which turns failures into a result without an image, and shape the tile in finishTile(),
 * whose null answer is replaced by failedTile(). Tile rectangles are in layout coordinates, crops
 * for the loader in those of the full image. Once the source is built, the shared decode and its
 * tile counts change under m_wholeMutex.
 */
#include "imageio/tiled/IOImageSource2D.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "base/image/BufferImageStorage.h"
#include "base/metadata/FieldDecoding.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "imageio/ImageLoader.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.imaging.ioimage2d");

// The result must fit an int: a LONG above 2147483647 is held at that value, where a plain cast
// would turn it negative.
int decodeSizeField(std::span<const std::uint8_t> bytes, Endian endian)
{
    // TIFF allows SHORT as well as LONG for the image size tags.
    if (bytes.size() == 2)
        return detail::readNumber<std::uint16_t>(bytes.data(), endian);
    return static_cast<int>(std::min<std::uint32_t>(decodeField<metadata_fields::imageWidth>(bytes, endian),
                                                    0x7FFFFFFF));
}

// Bytes per pixel the colour format delivers at most.
std::uint64_t deliveredPixelBytes(ColorFormat format) { return format == ColorFormat::sRGB ? 16 : 8; }

CountedRef<const ImageBuffer> bufferOf(const CountedRef<ImageTile>& tile)
{
    CountedRef<const ImageBuffer> buffer;
    if (auto storage = tile->getStorage<BufferImageStorage2D>(false))
        storage->readBuffer([&](const CountedRef<const ImageBuffer>& b) { buffer = b; });
    return buffer;
}

} // namespace

bool IOImageSource2D::MetadataHandler::set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
{
    if (field == metadata_fields::imageWidth)
        size.x() = decodeSizeField(bytes, endian);
    else if (field == metadata_fields::imageLength)
        size.y() = decodeSizeField(bytes, endian);
    return true;
}

IOImageSource2D::IOImageSource2D(PathCallback pathCallback, Vector2i imageSize, ImageLoadSettings loadSettings,
                                 Vector2i tileSize, std::uint64_t decodeBudget)
    : IOImageSource2D(pathCallback, probe(pathCallback, imageSize, loadSettings), std::move(loadSettings), tileSize,
                      decodeBudget)
{
}

IOImageSource2D::IOImageSource2D(PathCallback pathCallback, Probe probe, ImageLoadSettings loadSettings,
                                 Vector2i tileSize, std::uint64_t decodeBudget)
    : ImageSource2D(TileLayout(Vector2i(0, 0), tileSize, probe.layoutSize)),
      m_pathCallback(std::move(pathCallback)),
      m_loadSettings(std::move(loadSettings)),
      m_fullImageSize(probe.fullSize)
{
    // Counted in 64 bits, as a large image overflows 32. With the default budget of 536870912
    // bytes, 8000 x 6000 pixels take 768000000 at 16 bytes each and are loaded by crops, but
    // 384000000 at 8 bytes and are decoded whole.
    const std::uint64_t bytes = std::uint64_t(probe.layoutSize.x()) * std::uint64_t(probe.layoutSize.y())
                                * deliveredPixelBytes(m_loadSettings.colorFormat);
    m_decodeWhole = bytes <= decodeBudget;
    const Vector2i count = tileLayout().tileCount();
    m_tilesLeft = std::size_t(count.x()) * std::size_t(count.y());
    m_tilesCut.assign(m_tilesLeft, false);
}

// A given size with both sides above 0 is used for layout and full image alike, without opening
// the file. Otherwise a load with no representation asked for fetches the size; nothing here
// catches what it throws, so construction can fail with it.
IOImageSource2D::Probe IOImageSource2D::probe(const PathCallback& pathCallback, Vector2i imageSize,
                                              const ImageLoadSettings& settings)
{
    if (imageSize.x() > 0 && imageSize.y() > 0)
        return {imageSize, imageSize};
    ImageLoadSettings probeSettings = settings;
    probeSettings.minRepresentation = ImageRepresentation::none;
    probeSettings.maxRepresentation = ImageRepresentation::none;
    probeSettings.cropRect = Recti{};
    MetadataHandler handler;
    VirtualPath path;
    ImageLoadResult result;
    pathCallback([&](const VirtualPath& p) {
        path = p;
        result = loadImage(p, handler, probeSettings);
    });
    if (result.uncroppedSize.x() < 1 || result.uncroppedSize.y() < 1)
        throw std::runtime_error("Zero sized image: " + path.toString());
    Vector2i full = handler.size;
    // Without size fields from the adapter, the probe's size stands for it.
    for (int axis = 0; axis < 2; ++axis)
        if (full[axis] < 1)
            full[axis] = result.uncroppedSize[axis];
    return {result.uncroppedSize, full};
}

// The inner catch ends a decode failure before it passes through the path callback, which leaves
// the outer one failures of the callback itself. Either way the result is empty, and callers test
// its image. Failed attempts count as decodes too.
ImageLoadResult IOImageSource2D::load(const ImageLoadSettings& settings)
{
    ++m_decodeCount;
    ImageLoadResult result;
    try {
        m_pathCallback([&](const VirtualPath& path) {
            try {
                result = WorkerPool::shared().run([&] { return loadImage(path, NullMetadataHandler::inst, settings); });
            } catch (const std::exception& e) {
                logger.failure(LogLevel::diagnostic, "Failed to load image tile", e);
                result = {};
            }
        });
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to get path for loading image tile", e);
        result = {};
    }
    return result;
}

CountedRef<ImageTile> IOImageSource2D::computeTile(Vector2i tileIndex, std::span<const CountedRef<ImageTile>>)
{
    const Vector2i count = tileLayout().tileCount();
    QUILLO_ASSERT(tileIndex.x() >= 0 && tileIndex.y() >= 0 && tileIndex.x() < count.x() && tileIndex.y() < count.y(),
                  "IOImageSource2D: tile index outside the layout");
    const Recti rect = tileLayout().getTileRect(tileIndex);
    // A tile at the right or bottom edge may reach past the image, so just the part inside is
    // asked for.
    const Recti clipped{max_v(rect.mins, Vector2i(0, 0)), min_v(rect.maxs, size())};

    if (m_decodeWhole)
        if (CountedRef<ImageTile> tile = tileFromWholeDecode(tileIndex, clipped))
            return tile;

    ImageLoadSettings settings = m_loadSettings;
    // Multiplies in 64 bits before dividing. With a layout 2000 wide over a full width of 6000,
    // 500 becomes 1500. The layout size maps exactly to the full size, and neighbouring tiles
    // share their rounded edge, so no gap opens between crops.
    const auto toFull = [&](int v, int axis) {
        return static_cast<int>(std::int64_t(v) * m_fullImageSize[axis] / size()[axis]);
    };
    settings.cropRect = Recti{Vector2i(toFull(clipped.mins.x(), 0), toFull(clipped.mins.y(), 1)),
                              Vector2i(toFull(clipped.maxs.x(), 0), toFull(clipped.maxs.y(), 1))};
    const ImageLoadResult result = load(settings);
    if (CountedRef<ImageTile> tile = finishTile(result, clipped))
        return tile;
    return failedTile(tileIndex);
}

CountedRef<ImageTile> IOImageSource2D::tileFromWholeDecode(Vector2i tileIndex, const Recti& clipped)
{
    // Held during the decode too, so that tiles requested together wait for one decode instead of
    // each starting their own.
    std::lock_guard lock(m_wholeMutex);
    if (!m_whole.image) {
        ImageLoadSettings settings = m_loadSettings;
        settings.cropRect = Recti{};
        m_whole = load(settings);
        // A failed decode is not kept and its tile not counted, so the next request tries again.
        if (!m_whole.image)
            return failedTile(tileIndex);
    }
    CountedRef<ImageTile> tile = finishTile(m_whole, clipped);
    const std::size_t index = std::size_t(tileIndex.y()) * tileLayout().tileCount().x() + tileIndex.x();
    // The flag counts a tile once; a repeated request must not bring m_tilesLeft to 0 while others
    // are still uncut.
    if (!m_tilesCut[index]) {
        m_tilesCut[index] = true;
        // Once every tile was cut, later requests (after the tile cache
        // dropped some) decode again instead of holding the whole image.
        if (--m_tilesLeft == 0)
            m_whole = {};
    }
    return tile ? tile : failedTile(tileIndex);
}

CountedRef<ImageTile> IOImageSource2D::finishTile(const ImageLoadResult& result, const Recti& clipped) const
{
    if (!result.image)
        return {};
    ImageRenderFlags flags = result.image->getAnyStorageTarget()->renderFlags();
    if (m_nearestMagnification)
        flags.insert(ImageRenderFlag::nearest);
    else
        flags.remove(ImageRenderFlag::nearest);
    // An image that covers just the wanted rectangle is handed on without a copy, its flags set in
    // place.
    if (result.cropRect == clipped) {
        result.image->getAnyStorageTarget()->renderFlags(flags);
        return result.image;
    }
    // The rectangle relative to the decoded pixels: a crop that starts at (4000, 0) and a tile at
    // (4096, 0) give (96, 0). A result that does not cover the tile fails the check below, before
    // copySubImage could be asked for pixels outside the buffer.
    const Recti inside{clipped.mins - result.cropRect.mins, clipped.maxs - result.cropRect.mins};
    const CountedRef<const ImageBuffer> buffer = bufferOf(result.image);
    if (!buffer || inside.mins.x() < 0 || inside.mins.y() < 0 || inside.maxs.x() > buffer->width()
        || inside.maxs.y() > buffer->height() || inside.isEmpty())
        return {};
    return CountedRef<ImageTile>::create(buffer->copySubImage(inside), flags);
}

// The path is fetched for the log alone, so a failure to get it is ignored and leaves it empty.
// The tile has the full tile size even at the image's edges.
CountedRef<ImageTile> IOImageSource2D::failedTile(Vector2i tileIndex) const
{
    std::string path;
    try {
        m_pathCallback([&](const VirtualPath& p) { path = p.toString(); });
    } catch (...) {
    }
    logger.diagnostic("Failed to load image tile {} from {}", tileIndex, path);
    auto buffer =
        CountedRef<ImageBuffer>::create(tileLayout().tileSize().x(), tileLayout().tileSize().y(), PixelFormat::bgra32u,
                                        RGBColor(1.0f, 0.0f, 1.0f, 1.0f));
    return CountedRef<ImageTile>::create(buffer, ImageRenderFlags{});
}

Image2D createIOImage2D(const VirtualPath& path, const ImageLoadSettings& loadSettings, Vector2i tileSize)
{
    // The lambda owns a copy of the path, since tiles are loaded after this call has returned.
    auto source = CountedRef<IOImageSource2D>::create([path](const IOImageSource2D::PathLoader& loader) { loader(path); },
                                                      Vector2i(0, 0), loadSettings, tileSize);
    return createImage(CountedRef<ImageSource2D>(source));
}

Image2D createIOImage2D(const URL& url, const ImageLoadSettings& loadSettings, Vector2i tileSize)
{
    return createIOImage2D(VirtualPath(url.toString()), loadSettings, tileSize);
}

} // namespace quillo
