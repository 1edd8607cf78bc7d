#pragma once
// A tiled image whose tiles come from an image file on demand. The size is
// learnt by a metadata-only load when the source is made. An image whose
// decoded pixels fit the decode budget is decoded once and its tiles are
// cut from that decode (held until every tile has been cut once); a larger
// one is loaded one crop per tile. A tile that cannot be loaded is opaque
// magenta.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/image/Image2D.h"
#include "base/image/ImageSource2D.h"
#include "base/metadata/MetadataField.h"
#include "base/storage/VirtualPath.h"
#include "base/url/URL.h"
#include "core/runtime/TaskMutex.h"
#include "imageio/ImageIOTypes.h"

namespace quillo {

class IOImageSource2D final : public ImageSource2D {
public:
    // Called with a loader, calls it once with the file's path.
    using PathLoader = std::function<void(const VirtualPath&)>;
    using PathCallback = std::function<void(const PathLoader&)>;

    static constexpr Vector2i defaultTileSize{4096, 4096};
    static constexpr std::uint64_t defaultDecodeBudget = std::uint64_t(512) << 20;

    // Keeps the image size the adapters report (TIFF tags 256 and 257, as
    // SHORT or LONG) and nothing else.
    struct MetadataHandler {
        Vector2i size;
        bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian);
    };

    // imageSize (0, 0) probes the file; throws "Zero sized image: " + path
    // when the probe finds no image.
    IOImageSource2D(PathCallback pathCallback, Vector2i imageSize, ImageLoadSettings loadSettings,
                    Vector2i tileSize = defaultTileSize, std::uint64_t decodeBudget = defaultDecodeBudget);

    CountedRef<ImageTile> computeTile(Vector2i tileIndex, std::span<const CountedRef<ImageTile>> inputs) override;
    // For tiles computed from now on.
    void nearestMagnification(bool value) { m_nearestMagnification = value; }

    Vector2i fullImageSize() const { return m_fullImageSize; }
    // Decodes run so far (whole-image and per-tile loads).
    int decodeCount() const { return m_decodeCount; }

private:
    struct Probe {
        Vector2i layoutSize;
        Vector2i fullSize;
    };
    IOImageSource2D(PathCallback pathCallback, Probe probe, ImageLoadSettings loadSettings, Vector2i tileSize,
                    std::uint64_t decodeBudget);
    static Probe probe(const PathCallback& pathCallback, Vector2i imageSize, const ImageLoadSettings& settings);

    ImageLoadResult load(const ImageLoadSettings& settings);
    CountedRef<ImageTile> tileFromWholeDecode(Vector2i tileIndex, const Recti& clipped);
    CountedRef<ImageTile> finishTile(const ImageLoadResult& result, const Recti& clipped) const;
    CountedRef<ImageTile> failedTile(Vector2i tileIndex) const;

    PathCallback m_pathCallback;
    ImageLoadSettings m_loadSettings;
    Vector2i m_fullImageSize;
    bool m_nearestMagnification = false;
    bool m_decodeWhole;
    int m_decodeCount = 0;

    TaskMutex m_wholeMutex;
    ImageLoadResult m_whole;
    std::vector<bool> m_tilesCut;
    std::size_t m_tilesLeft = 0;
};

// An image over the whole source of the file, its size always probed.
Image2D createIOImage2D(const URL& url, const ImageLoadSettings& loadSettings,
                        Vector2i tileSize = IOImageSource2D::defaultTileSize);
Image2D createIOImage2D(const VirtualPath& path, const ImageLoadSettings& loadSettings,
                        Vector2i tileSize = IOImageSource2D::defaultTileSize);

} // namespace quillo
