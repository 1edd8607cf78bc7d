#pragma once
// A tiled image source: delivers its image as a grid of tiles, each ready from
// the start, found in the tile cache, or computed on demand by the tile
// scheduler, possibly from tiles of other sources. Sources belong to the
// thread that made them (plain counts); their tiles may cross threads.
#include <cstdint>
#include <functional>
#include <span>
#include <variant>

#include "base/handles/CountedRef.h"
#include "base/image/ImageTile.h"
#include "base/image/TileLayout.h"
#include "base/math/Rect.h"
#include "core/signal/Signal.h"

namespace quillo {

class ImageSource2D;

// What getTile returns when no tile is ready and none of the current revision
// is cached.
enum class GetTileMode : std::int32_t {
    any = 0,     // a cached tile of an older revision, else nothing
    current = 1, // nothing
    force = 2,   // the computed tile, waiting for its computation
};

// The handle of a pending computation.
struct ScheduledTile {
    std::uint64_t id = 0;
    CountedRef<ImageSource2D> image;
    std::uint64_t revision = 0;
    Vector2i tileIndex{-1, -1}; // (-1, -1) for a rectangle request
    Recti subRect = Recti::none; // none for a tile request

    friend bool operator==(const ScheduledTile&, const ScheduledTile&) = default;
};

struct TileRequestResult {
    CountedRef<ImageTile> tile; // empty when the request was skipped
    Vector2i tileIndex;
    std::uint64_t revision = 0;
};

// One input of a tile computation, or the answer of requestTile: a ready tile
// or the handle of its pending computation.
using ComputeTileInput = std::variant<CountedRef<ImageTile>, ScheduledTile>;

class ImageSource2D : public SelfRefObject {
public:
    explicit ImageSource2D(const TileLayout& layout);
    virtual ~ImageSource2D();
    ImageSource2D(const ImageSource2D&) = delete;
    ImageSource2D& operator=(const ImageSource2D&) = delete;

    int width() const { return m_layout.imageSize().x(); }
    int height() const { return m_layout.imageSize().y(); }
    Vector2i size() const { return m_layout.imageSize(); }
    const TileLayout& tileLayout() const { return m_layout; }
    std::uint64_t revision() const { return m_revision; }

    // A ready, cached or computed tile by mode; empty when none is given.
    // Throws the failure of a computation it waited for.
    CountedRef<ImageTile> getTile(Vector2i tileIndex, GetTileMode mode);
    // The ready tile, or the handle of its now pending computation.
    ComputeTileInput requestTile(Vector2i tileIndex);

    Signal<std::uint64_t>& revisionChangeSignal() { return m_revisionChangeSignal; }
    Signal<TileRequestResult>& tileComputedSignal() { return m_tileComputedSignal; }
    Signal<>& changeSignal() { return m_changeSignal; }

    // A tile ready without computation, never cached; none by default.
    virtual CountedRef<ImageTile> getStaticTile(Vector2i tileIndex);
    // Reports the inputs of the tile's computation in the order computeTile
    // takes them; none by default.
    virtual void determineTileInputs(Vector2i tileIndex, const std::function<void(ComputeTileInput)>& report);
    // A non-empty tile whose pixel (0, 0) is the top-left corner of the
    // tile's rectangle. Runs in the scheduler's task; may throw.
    virtual CountedRef<ImageTile> computeTile(Vector2i tileIndex, std::span<const CountedRef<ImageTile>> inputs) = 0;

protected:
    // Tiles of older revisions are no longer current; emits the revision signal.
    void setRevision(std::uint64_t revision);

private:
    std::uint64_t m_revision = 0;
    TileLayout m_layout;
    Signal<std::uint64_t> m_revisionChangeSignal;
    Signal<TileRequestResult> m_tileComputedSignal;
    Signal<> m_changeSignal;
};

} // namespace quillo
