#pragma once
// Everything known about the content of media files without opening them
// again: metadata records (RAM map and metadata store), thumbnails at 256
// and 1024 pixels (thumbnail stores), and decoded images in a RAM cache
// that several image caches may share. Files are addressed by cache id.
// All operations run in tasks on the event-loop thread; images are decoded
// by load workers on threads of the cache's own pool.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "cache/imagecache/LoadRequestQueue.h"
#include "cache/imagecache/RamImageCache.h"
#include "cache/store/MetadataStore.h"
#include "cache/store/ThumbnailStore.h"
#include "core/runtime/TaskCondition.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

class WorkerPool;

struct ImageData {
    Image2D image; // empty when no image could be made
    Metadata meta;
};

class ImageCache {
public:
    using URLGetter = std::function<URLNode()>;
    using Less = std::function<bool(const ULID&, const ULID&)>;
    // (component 0..5: metadata rows, metadata texts, 256 rows, 256 data,
    // 1024 rows, 1024 data; done, total) -> false stops.
    using Progress = std::function<bool(std::uint32_t, std::uint64_t, std::uint64_t)>;

    // A disk-backed cache in the folder (RAM-only when it cannot be opened,
    // or for an empty path). A null RAM cache makes a new one; 0 load
    // workers means one per hardware thread.
    ImageCache(const std::filesystem::path& folder, std::shared_ptr<RamImageCache> ram = {}, unsigned workers = 0);
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    bool isInRAMOnlyMode() const;
    void shutdown();
    // Puts the stores' changes on the disk now instead of at their delayed flush.
    void flush();

    // Metadata.
    Metadata getMetadata(const ULID& id) const;
    Metadata loadMetadata(const ULID& id, const URLGetter& url);
    bool hasMetadata(const ULID& id) const;
    void setMetadata(const ULID& id, const Metadata& metadata, const ExtendedMetadataFields& fields);
    // Reads the record from the file (one open, each byte read once). A file
    // that changes while it is read gets an inaccessible record without size
    // or time, which callers comparing times and the next load read again.
    Metadata reloadMetadata(const ULID& id, URLNode url, ExtendedMetadataFields* fields = nullptr);
    // The record, read again from the file when the file no longer has the
    // size and modification time the record was read at (a record stored
    // before a crash may be of earlier content). A record is compared with
    // its file once while this cache lives, one read here counting as
    // compared; a record of a failed read, or of a file not there, is
    // returned as it is.
    // A null URL compares nothing.
    Metadata loadCurrentMetadata(const ULID& id, const URLGetter& url);
    void preloadMetadata();
    std::vector<ULID> getAllIDs() const;
    ExtendedMetadataFields loadExtendedMetadata(const ULID& id, const URLGetter& url);

    // Extended fields one at a time.
    using FieldKind = ExtendedMetadataField::Kind;
    using FieldChange = std::function<void(ExtendedMetadataField&)>;
    // What a field load gives when nothing is known: kind isoRating holding NaN.
    static ExtendedMetadataField unknownExtendedField();
    // The stored field, else the file's (read again when a stored text is
    // not valid UTF-8); unknownExtendedField() for a null URL.
    ExtendedMetadataField loadExtendedMetadata(const ULID& id, const URLGetter& url, FieldKind kind);
    // The plain value of field K; NaN for floats and zero or empty values
    // otherwise when nothing is known.
    template <FieldKind K>
    ExtendedMetadataField::Type<K> loadExtendedMetadata(const ULID& id, const URLGetter& url);
    // Changes one stored field in place, with no task switch while the
    // callback runs. False, without calling it, when the id has no stored
    // row or the cache has no metadata store.
    bool updateExtendedMetadata(const ULID& id, FieldKind kind, const FieldChange& change);

    // Images and thumbnails. Sizes above 8192 pixels a side, and RAW files
    // at their full size while developFullResRaw is set, give tiled images
    // whose tiles are decoded from the file on demand. A picture without a
    // usable record gets it from the same read as its pixels; nothing is
    // kept of a file that changes while it is read.
    ImageData load(const ULID& id, URLNode url, Vector2i size);
    // A change drops the images at full resolution made under the other setting.
    void developFullResRaw(bool value);
    bool developFullResRaw() const { return m_developFullResRaw; }
    bool isMissingThumbnail(const ULID& id, int index) const;
    std::string loadRawThumbnailData(const ULID& id, int index);
    // A blob from a peer: refused when too large or of an unknown format.
    void setRawThumbnailData(const ULID& id, int index, const std::string& blob);

    // Copies what the other cache holds of otherId: its record (stored here
    // with its extended fields when these are known), its RAM images and
    // its stored thumbnails.
    void copyFrom(const ULID& newId, ImageCache& other, const ULID& otherId);
    void drop(const ULID& id);
    void dropThumbnails(const ULID& id);
    // Drops every id of the metadata store (the RAM map without one) and of
    // the thumbnail stores that the predicate accepts.
    void dropByPred(const std::function<bool(const ULID&)>& predicate);

    double computeFragmentationScore(const Less& less);
    bool defragment(const Less& less, const Progress& progress = {});

    const std::shared_ptr<RamImageCache>& ramCache() const { return m_ram; }
    ThumbnailStore* thumbnailStore(int index) { return m_thumbnailStores[index].get(); }
    MetadataStore* metadataStore() { return m_metadataStore.get(); }
    std::size_t pendingLoads() { return m_loadRequests ? m_loadRequests->contextCount() : 0; }

    // Decodes per file served by the workers (for tests and figures).
    std::uint64_t fileDecodes() const { return m_fileDecodes; }

private:
    // The record in RAM, else in the store (then kept in RAM); empty when neither has it.
    Metadata knownMetadata(const ULID& id);
    void putRecord(const ULID& id, const Metadata& metadata);
    void putFields(const ULID& id, const Metadata& metadata, const ExtendedMetadataFields& fields);
    const ExtendedMetadataFields* ramExtendedFields(const ULID& id) const;
    // Marks the id as being loaded by this task (after waiting for another
    // task's load of it to end) until the mark is destroyed.
    class LoadingMark {
    public:
        LoadingMark(ImageCache& cache, const ULID& id);
        ~LoadingMark();
        LoadingMark(const LoadingMark&) = delete;
        LoadingMark& operator=(const LoadingMark&) = delete;

    private:
        ImageCache& m_cache;
        ULID m_id;
    };
    ImageData loadTiled(const ULID& id, const URLNode& url, Vector2i size, const Metadata& meta);
    bool requestLoad(const ULID& id, URLNode url, Vector2i size, const Metadata& meta, bool readRecord);
    void work(const ImageLoadRequest& request, ImageLoadResponse& response);

    std::filesystem::path m_baseDirectory;
    std::unique_ptr<MetadataStore> m_metadataStore;
    std::array<std::unique_ptr<ThumbnailStore>, 2> m_thumbnailStores;
    std::unordered_map<ULID, Metadata> m_metadataCache; // by value, one per id
    // Without a metadata store: the extended fields last read or received.
    std::unordered_map<ULID, ExtendedMetadataFields> m_ramExtendedFields;
    std::shared_ptr<RamImageCache> m_ram;
    // The ids whose record was read or compared with its file while this cache lives.
    std::unordered_set<ULID> m_compared;
    std::unordered_set<ULID> m_loading;
    std::mutex m_loadingMutex;
    TaskCondition m_loadingChanged;
    std::unique_ptr<LoadRequestQueue> m_loadRequests;
    std::unique_ptr<WorkerPool> m_workers;
    bool m_preloaded = false;
    bool m_developFullResRaw = false;
    std::atomic<std::uint64_t> m_fileDecodes{0};
};

template <ExtendedMetadataField::Kind K>
ExtendedMetadataField::Type<K> ImageCache::loadExtendedMetadata(const ULID& id, const URLGetter& url)
{
    using T = ExtendedMetadataField::Type<K>;
    ExtendedMetadataField field = loadExtendedMetadata(id, url, K);
    if (field.kind() != K) {
        if constexpr (std::is_floating_point_v<T>)
            return std::numeric_limits<T>::quiet_NaN();
        else
            return T{};
    }
    return std::get<static_cast<std::size_t>(K)>(std::move(field.value));
}

} // namespace quillo
