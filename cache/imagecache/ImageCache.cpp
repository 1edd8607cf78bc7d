/*
 * Answers requests for a file's record, extended fields and picture by id, trying RAM first, then
 * the on-disk stores, then the file. A picture request passes from load() through requestLoad()
 * into the queue, is decoded and scaled in work() on a worker, and returns through
 * consumeResponse(), whose callback writes the record and thumbnails to the stores. work() itself
 * touches neither the stores nor the record maps: it sees the request, its response, the queue and
 * a decode counter. The stores may be absent, so each use tests its own pointer. shutdown() has to
 * close the queue before it joins the workers.
 */
#include "cache/imagecache/ImageCache.h"

#include <algorithm>
#include <optional>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "base/image/TileScaling.h"
#include "base/image/colour/ColorProfile.h"
#include "base/storage/Storage.h"
#include "cache/imagecache/BlockList.h"
#include "cache/imagecache/FileContent.h"
#include "cache/imagecache/FileMetadataReader.h"
#include "cache/imagecache/ImageCacheLog.h"
#include "cache/imagecache/ThumbnailCodec.h"
#include "cache/imagecache/VideoFileReader.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "core/text/PathText.h"
#include "core/text/Utf8.h"
#include "filesystem/FileType.h"
#include "filesystem/metadata/MetadataTime.h"
#include "imageio/ColorFormatConversion.h"
#include "imageio/ImageLoader.h"
#include "imageio/tiled/IOImageSource2D.h"

namespace quillo {
namespace {

// The number of alternatives in the variant, used as the exclusive upper bound for a field kind.
constexpr std::size_t extendedFieldCount = std::variant_size_v<ExtendedMetadataField::Value>;

// Field kind of the record as a single-field value.
ExtendedMetadataField extendedFieldOf(const ExtendedMetadataFields& fields, ExtendedMetadataField::Kind kind)
{
    using Members = boost::describe::describe_members<ExtendedMetadataFields, boost::describe::mod_public>;
    // Turns the run-time kind into a compile-time index, which picks both the variant alternative
    // and the public member at that position. The members must therefore stand in the same order
    // as the alternatives: a field added to one list alone would shift those after it. The kind
    // has to be below the count, which the public methods assert before they come here.
    return boost::mp11::mp_with_index<extendedFieldCount>(static_cast<std::size_t>(kind), [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        return ExtendedMetadataField{
            ExtendedMetadataField::Value(std::in_place_index<I>, fields.*boost::mp11::mp_at_c<Members, I>::pointer)};
    });
}

// Which stored thumbnail can serve a size is decided by this side: 1500 x 1000 counts as 1000.
int shorterSide(Vector2i size) { return std::min(size.x(), size.y()); }
bool hasArea(Vector2i size) { return size.x() > 0 && size.y() > 0; }

// Larger requests bypass the load workers.
constexpr int maxQueuedImageSide = 8192;

// The text after the last slash of the URL; empty for a URL without path.
std::string fileSegment(const URL& url)
{
    return url.path().empty() ? std::string() : std::string(lastSegment(url.toString()));
}

// A file's record, read in one trip.
struct RecordRead {
    // Starts empty, so that readRecord() can tell at its end that nothing was filled in.
    Metadata record = Metadata::createEmpty();
    ExtendedMetadataFields fields;
    bool changed = false; // the file changed while it was read: nothing of it is kept
};

// What is kept of a file that changed while it was read: an inaccessible
// record with no size or time, which every reader of the record (and the
// next load) takes for one to read again.
RecordRead refusedRead()
{
    RecordRead read;
    read.record.flags |= MetadataFlags::inaccessible;
    read.changed = true;
    return read;
}

// With `keep`, the opened file (when it could be read) is handed over for
// the decoder, which then checks it for a change; otherwise it is checked here.
RecordRead readRecord(const URL& url, CountedRef<ImageTile>* preview, std::unique_ptr<FileContent>* keep)
{
    // Failures derived from std::exception end up as a record marked inaccessible, so callers have
    // something to store in each case. `keep` is filled only after the metadata was read without
    // an exception; work() takes a null there as nothing to decode.
    RecordRead read;
    try {
        std::unique_ptr<FileContent> content = FileContent::open(url);
        if (!content) {
            imageCacheLog.diagnostic("File '{}' does not exist, cannot cache metadata", url.toString());
            read.record.flags |= MetadataFlags::inaccessible;
            return read;
        }
        const FileVersion& version = content->version();
        if (BlockList::contains(url.name(), version.size, version.modified)) {
            imageCacheLog.info("Skipping load of file {} because it is on the block list", url.toString());
            // Filled in before the throw, so the record of a blocked file still tells which size
            // and time were refused. The general handler below then adds the inaccessible mark.
            read.record.fileSize = version.size;
            read.record.modifiedStdTime = stdTimeOf(version.modified);
            throw std::runtime_error("Image is on the block list");
        }
        loadMetadataFromContent(*content, read.record, read.fields, preview);
        if (keep) {
            *keep = std::move(content);
        } else {
            // The check follows the last read, so it covers the record, the fields and the preview
            // together.
            content->close();
            content->checkUnchanged();
        }
    } catch (const FileChangedError& error) {
        // This handler has to stand before the general one: that one returns whatever was read so
        // far, while this one discards it all, the preview included.
        imageCacheLog.info("{}; it is read again on a later load", error.what());
        if (preview)
            *preview = {};
        return refusedRead();
    } catch (const std::exception& error) {
        imageCacheLog.error("Failed to load metadata for '{}': {}", url.toDisplayString(), error.what());
        read.record.flags |= MetadataFlags::inaccessible;
    }
    // A read that threw nothing but filled nothing is marked as well, since an empty record means
    // "not known yet" to the rest of the cache.
    if (read.record.empty())
        read.record.flags |= MetadataFlags::inaccessible;
    return read;
}

// RAW files and clips are read by their own readers: only their version
// is compared before and after.
CountedRef<ImageTile> loadByOwnReader(const URL& url, Vector2i size, FileType type)
{
    // A missing or blocked file gives an empty tile, not an exception.
    const std::optional<FileVersion> before = readFileVersion(url);
    if (!before || BlockList::contains(url.name(), before->size, before->modified))
        return {};
    CountedRef<ImageTile> tile;
    if (type == FileType::movie) {
        // The requested size plays no part for a clip; work() scales the frame it gets to the
        // sizes wanted.
        tile = loadVideoKeyFrame(url, {});
    } else {
        ImageLoadSettings settings;
        settings.sizeTarget = size;
        settings.colorFormat = ColorFormat::sRGB;
        // A preview is good enough for a RAW file on this path. Requests at the full recorded size
        // go through loadTiled() instead while m_developFullResRaw is set.
        settings.minRepresentation = ImageRepresentation::preview;
        NullMetadataHandler none;
        tile = loadImage(url, none, settings).image;
    }
    // A file that vanished meanwhile has no version, which also differs from `before` and so
    // counts as a change.
    if (readFileVersion(url) != before)
        throw FileChangedError(url);
    return tile;
}

// Decoded in sRGB at the pixel format of the file: scaling 8-bit pixels is
// far cheaper than the working space, and only the small results are
// converted afterwards. Other pictures are decoded from the bytes of the
// one opened file (the caller's, when it read the record from it). Throws
// FileChangedError when the file changed while it was read.
CountedRef<ImageTile> loadImageFromDisk(const URL& url, Vector2i size, std::unique_ptr<FileContent> content)
{
    const std::string segment = fileSegment(url);
    // The kind is judged by the name alone; other kinds give an empty tile without the file being
    // opened.
    const FileType type = getFileType(segment);
    if (type != FileType::movie && type != FileType::image)
        return {};
    try {
        if (type == FileType::movie || getImageFileClass(segment) == ImageFileClass::raw)
            return loadByOwnReader(url, size, type);
        // A file handed over by work() was already checked against the block list by readRecord(),
        // so the check is made just for one opened here.
        if (!content) {
            content = FileContent::open(url);
            if (!content)
                return {};
            const FileVersion& version = content->version();
            if (BlockList::contains(url.name(), version.size, version.modified))
                return {};
        }
        if (content->size() <= FileContent::maxWholeSize)
            content->readAll();
        // Reading the record or the whole file may have left the position elsewhere; the decoder
        // has to begin at the first byte.
        content->seek(0);
        ImageLoadSettings settings;
        settings.sizeTarget = size;
        settings.colorFormat = ColorFormat::sRGB;
        NullMetadataHandler none;
        CountedRef<ImageTile> tile = loadImage(*content, fileNameExtension(url.name()), none, settings).image;
        content->close();
        content->checkUnchanged();
        return tile;
    } catch (const FileChangedError&) {
        // Passed on so that work() can discard its response. Swallowed into an empty tile, the
        // change would look like a failed decode, and work() would mark the thumbnails of an
        // existing file as unavailable.
        throw;
    } catch (const std::exception& error) {
        imageCacheLog.error("Failed to load image from disk: {}", error.what());
        return {};
    }
}

} // namespace

// A RAM cache given by the caller is shared with its other holders; without one the cache makes
// its own. An empty folder means no stores at all.
ImageCache::ImageCache(const std::filesystem::path& folder, std::shared_ptr<RamImageCache> ram, unsigned workers)
    : m_baseDirectory(folder), m_ram(ram ? std::move(ram) : std::make_shared<RamImageCache>())
{
    if (!folder.empty()) {
        try {
            // Opening reads every row id of a large cache: on a worker, so the
            // loop keeps serving meanwhile.
            WorkerPool::shared().run([&] {
                std::filesystem::create_directories(folder);
                m_metadataStore = std::make_unique<MetadataStore>(folder / "metadata");
                for (int i = 0; i < 2; ++i)
                    m_thumbnailStores[i] = std::make_unique<ThumbnailStore>(
                        folder / ("thumbnails_" + std::to_string(storedThumbnailSizes[i])), storedThumbnailFragmentSizes[i]);
            });
        } catch (const std::exception& error) {
            imageCacheLog.error("Failed to initialize disk image cache, running in RAM-only mode: {}", error.what());
        }
    }
    // Made before the workers start, because each worker loop holds a plain pointer to the queue.
    m_loadRequests = std::make_unique<LoadRequestQueue>();
    // hardware_concurrency() may return 0 when the number is unknown, so at least two workers are
    // used: 0 or 1 gives 2, and 8 gives 8.
    if (workers == 0)
        workers = std::max(2u, std::thread::hardware_concurrency());
    m_workers = std::make_unique<WorkerPool>(workers);
    for (unsigned i = 0; i < workers; ++i) {
        // One endless loop is posted per worker and occupies it until consumeRequest() returns
        // false. These workers are therefore not available for other tasks.
        m_workers->post([this, queue = m_loadRequests.get()] {
            while (queue->consumeRequest(
                [this](const ImageLoadRequest& request, ImageLoadResponse& response) { work(request, response); })) {
            }
        });
    }
}

ImageCache::~ImageCache()
{
    // A null queue is the sign that shutdown() has already run; calling it twice would trip its
    // assertion.
    if (m_loadRequests)
        shutdown();
}

bool ImageCache::isInRAMOnlyMode() const
{
    // One missing store is enough for true. Stores that did open before a failure stay in use all
    // the same, so this answer doesn't replace the pointer tests elsewhere.
    return !m_metadataStore || !m_thumbnailStores[0] || !m_thumbnailStores[1];
}

void ImageCache::flush()
{
    if (m_metadataStore)
        m_metadataStore->flush();
    for (auto& store : m_thumbnailStores)
        if (store)
            store->flush();
}

void ImageCache::shutdown()
{
    QUILLO_ASSERT(m_loadRequests, "Shutting down ImageCache that has already been shut down.");
    imageCacheLog.info("closing request queue...");
    // The order matters: closing the queue lets the worker loops end, resetting the pool waits for
    // them, and only then may the queue they point to be destroyed.
    m_loadRequests->close();
    imageCacheLog.info("joining load workers...");
    m_workers.reset();
    imageCacheLog.info("load workers done");
    m_loadRequests.reset();
    imageCacheLog.info("destroying metadata cache...");
    m_metadataCache = {};
    m_ramExtendedFields = {};
    if (m_metadataStore)
        m_metadataStore->shutdown();
    imageCacheLog.info("destroying thumbnail cache...");
    // Gives up this cache's share; a RAM cache that others hold as well lives on.
    m_ram.reset();
    for (auto& store : m_thumbnailStores)
        if (store)
            store->shutdown();
    imageCacheLog.info("image cache shut down.");
}

void ImageCache::putRecord(const ULID& id, const Metadata& metadata)
{
    m_metadataCache.insert_or_assign(id, metadata);
    imageCacheLog.verboseDebug("MetadataCacheRam costs: {}", m_metadataCache.size());
}

void ImageCache::putFields(const ULID& id, const Metadata& metadata, const ExtendedMetadataFields& fields)
{
    // With a store, the record is written to disk here together with its fields; putRecord() alone
    // changes just the RAM copy. Without a store the fields are kept in the RAM map, which
    // otherwise stays empty.
    if (m_metadataStore)
        m_metadataStore->set(id, metadata, fields);
    else
        m_ramExtendedFields.insert_or_assign(id, fields);
}

const ExtendedMetadataFields* ImageCache::ramExtendedFields(const ULID& id) const
{
    // The pointer leads into the map and is good only until the entry is replaced or erased, so
    // the callers copy from it at once.
    auto found = m_ramExtendedFields.find(id);
    return found == m_ramExtendedFields.end() ? nullptr : &found->second;
}

Metadata ImageCache::getMetadata(const ULID& id) const
{
    // Looks in RAM alone. An empty record means that none is held there, not that the file has
    // none; knownMetadata() also asks the store.
    auto found = m_metadataCache.find(id);
    return found == m_metadataCache.end() ? Metadata::createEmpty() : found->second;
}

ImageCache::LoadingMark::LoadingMark(ImageCache& cache, const ULID& id) : m_cache(cache), m_id(id)
{
    // Lets one holder at a time work on an id, while other ids go on unhindered. The mark doesn't
    // nest: taking it again for the same id while holding it would wait forever, so
    // knownMetadata() and reloadMetadata(), which run under it, take none.
    std::unique_lock lock(m_cache.m_loadingMutex);
    // The condition is tested again after each wake-up, because the notification goes to the
    // waiters of all ids and another waiter may have taken this id first.
    while (m_cache.m_loading.contains(id))
        m_cache.m_loadingChanged.waitUninterruptible(lock);
    m_cache.m_loading.insert(id);
}

ImageCache::LoadingMark::~LoadingMark()
{
    {
        std::lock_guard lock(m_cache.m_loadingMutex);
        m_cache.m_loading.erase(m_id);
    }
    m_cache.m_loadingChanged.notifyAll();
}

Metadata ImageCache::knownMetadata(const ULID& id)
{
    // Goes from RAM to the store and copies a stored record into RAM, but doesn't read the file.
    // Empty when neither knows the id.
    Metadata known = getMetadata(id);
    if (!known.empty() || !m_metadataStore)
        return known;
    known = m_metadataStore->get(id);
    if (!known.empty())
        putRecord(id, known);
    return known;
}

Metadata ImageCache::loadMetadata(const ULID& id, const URLGetter& url)
{
    // A first look without the mark keeps the common case cheap. After waiting for the mark, the
    // lookup is repeated, since the previous holder may just have read the same file.
    auto ram = getMetadata(id);
    if (!ram.empty())
        return ram;
    LoadingMark loading(*this, id);
    Metadata known = knownMetadata(id);
    return known.empty() ? reloadMetadata(id, url()) : known;
}

bool ImageCache::hasMetadata(const ULID& id) const
{
    // After preloadMetadata() RAM holds the stored records too, so it can answer alone. Before
    // that, a record may exist in the store without being in RAM.
    if (m_preloaded || !m_metadataStore)
        return !getMetadata(id).empty();
    return m_metadataStore->contains(id);
}

void ImageCache::setMetadata(const ULID& id, const Metadata& metadata, const ExtendedMetadataFields& fields)
{
    // Not read here: compared with the file at its next current load.
    m_compared.erase(id);
    putRecord(id, metadata);
    putFields(id, metadata, fields);
}

Metadata ImageCache::reloadMetadata(const ULID& id, URLNode url, ExtendedMetadataFields* output)
{
    if (!url)
        return Metadata::createEmpty();
    // The embedded preview is worth extracting only when neither RAM nor the smaller thumbnail
    // store has a picture for this id.
    bool wantPreview = m_ram && !m_ram->contains(id) &&
                       !(m_thumbnailStores[0] && m_thumbnailStores[0]->hasThumbnailData(id));
    CountedRef<ImageTile> preview;
    RecordRead read = readRecord(url.url(), wantPreview ? &preview : nullptr, nullptr);
    if (output)
        *output = read.fields;
    // The last argument is true for this embedded preview and false for the pictures that load()
    // and loadTiled() insert. After a change of the file the preview is empty and nothing is
    // inserted.
    if (preview && m_ram)
        m_ram->insert(id, read.record.imageSize, preview, true);
    // The result of a failed read is stored too and replaces the earlier record and fields.
    putRecord(id, read.record);
    putFields(id, read.record, read.fields);
    // From here on loadCurrentMetadata() takes the record as matching the file, until
    // setMetadata(), copyFrom() or drop() removes the id from the set.
    m_compared.insert(id);
    return read.record;
}

Metadata ImageCache::loadCurrentMetadata(const ULID& id, const URLGetter& getURL)
{
    const Metadata record = loadMetadata(id, getURL);
    // A record that loadMetadata() has just read from the file is already in m_compared, so the
    // file isn't looked up a second time.
    if (hasFlag(record.flags, MetadataFlags::inaccessible) || m_compared.contains(id))
        return record;
    const URLNode url = getURL();
    if (!url)
        return record;
    // Size and time must both agree: a file of 5000 bytes replaced by another of 5000 bytes is
    // still noticed by its time.
    const std::optional<FileVersion> version = readFileVersion(url.url());
    // A file that is not there now is read when it comes back, by the change that brings it.
    if (!version || (record.fileSize == version->size && record.modifiedStdTime == stdTimeOf(version->modified))) {
        m_compared.insert(id);
        return record;
    }
    imageCacheLog.info("The cached record of {} is of other content than the file's; it is read again",
                       url.url().toDisplayString());
    return reloadMetadata(id, url);
}

void ImageCache::preloadMetadata()
{
    if (!m_metadataStore)
        return;
    m_metadataCache.reserve(m_metadataStore->itemCount());
    // A record put while the store was read is newer than the stored one.
    m_metadataStore->preload([&](const ULID& id, const Metadata& metadata) { m_metadataCache.try_emplace(id, metadata); });
    // Set only after the store has been read through, because hasMetadata() then stops asking the
    // store.
    m_preloaded = true;
}

std::vector<ULID> ImageCache::getAllIDs() const
{
    return m_metadataStore ? m_metadataStore->getAllIDs() : std::vector<ULID>{};
}

ExtendedMetadataFields ImageCache::loadExtendedMetadata(const ULID& id, const URLGetter& url)
{
    if (m_metadataStore && m_metadataStore->contains(id)) {
        auto fields = m_metadataStore->getExtendedFields(id);
        // toValidUtf8() returns valid text unchanged, so any difference shows damage. A text field
        // that isn't in this list is not tested.
        bool valid = true;
        for (const std::string* text : {&fields.keywords, &fields.label, &fields.make, &fields.model, &fields.lensModel,
                                        &fields.renditionClass, &fields.userFields})
            valid = valid && toValidUtf8(*text) == *text;
        if (valid)
            return fields;
        // Falls through to the file. While there is a metadata store the RAM map has no entry, so
        // the lookup below doesn't return the damaged text.
        imageCacheLog.warn("Metadata string has invalid UTF-8 for {}, reloading!", id);
    }
    if (const auto* known = ramExtendedFields(id))
        return *known;
    ExtendedMetadataFields fields;
    URLNode node = url();
    if (node)
        reloadMetadata(id, node, &fields);
    return fields;
}

ExtendedMetadataField ImageCache::unknownExtendedField()
{
    // The answer is of kind isoRating whatever kind was asked for, so a caller has to look at
    // kind() before using the value.
    return toExtendedMetadataField<FieldKind::isoRating>(std::numeric_limits<float>::quiet_NaN());
}

ExtendedMetadataField ImageCache::loadExtendedMetadata(const ULID& id, const URLGetter& url, FieldKind kind)
{
    QUILLO_ASSERT(static_cast<std::size_t>(kind) < extendedFieldCount, "Extended metadata field kind out of range");
    if (m_metadataStore) {
        std::optional<ExtendedMetadataField> stored;
        {
            // Waits for a loadMetadata() of the same id that is under way, so that the field it is
            // about to store is found here and the file need not be read again.
            LoadingMark loading(*this, id);
            stored = m_metadataStore->getExtendedField(id, kind);
        }
        if (stored) {
            // Yields a pointer for a text value and null for other types, which then skip the
            // UTF-8 test.
            const std::string* text = std::visit(
                [](const auto& value) -> const std::string* {
                    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
                        return &value;
                    else
                        return nullptr;
                },
                stored->value);
            if (!text || toValidUtf8(*text) == *text)
                return *stored;
            imageCacheLog.warn("Metadata string {} has invalid UTF-8 for {}, reloading!",
                               static_cast<int>(kind), id);
        }
    }
    if (const auto* known = ramExtendedFields(id))
        return extendedFieldOf(*known, kind);
    URLNode node = url();
    if (!node)
        return unknownExtendedField();
    ExtendedMetadataFields fields;
    // The answer is taken from the fields just read, not from the store, so it doesn't depend on
    // how they were stored.
    reloadMetadata(id, node, &fields);
    return extendedFieldOf(fields, kind);
}

bool ImageCache::updateExtendedMetadata(const ULID& id, FieldKind kind, const FieldChange& change)
{
    QUILLO_ASSERT(static_cast<std::size_t>(kind) < extendedFieldCount, "Extended metadata field kind out of range");
    if (!m_metadataStore)
        return false;
    // Changes a field that is already stored; without a store or a stored field it returns false
    // and the file isn't read.
    std::optional<ExtendedMetadataField> field = m_metadataStore->getExtendedField(id, kind);
    if (!field)
        return false;
    {
        // `change` works on a copy. Were another task to update the same field meanwhile, its
        // value would be overwritten by the write below.
        YieldLock noTaskSwitch;
        change(*field);
    }
    // The kind of the value decides which field is written, so `change` may alter the value but
    // not switch the alternative.
    QUILLO_ASSERT(field->kind() == kind, "Extended metadata update changed the field's kind");
    return m_metadataStore->update(id, *field);
}

bool ImageCache::isMissingThumbnail(const ULID& id, int index) const
{
    QUILLO_ASSERT(index == 0 || index == 1, "Thumbnail index out of range");
    if (m_thumbnailStores[index] && m_thumbnailStores[index]->hasThumbnailData(id))
        return false;
    // Without a record the picture's size is unknown, so the thumbnail counts as missing. The
    // smaller one (index 0) is expected for pictures of any size.
    Metadata record = getMetadata(id);
    if (record.empty() || index == 0)
        return true;
    // The larger thumbnail is missing only if the picture is big enough for it: 3000 x 2000 should
    // have one, while 1500 x 1000 stays below 1024 and needs none.
    return shorterSide(record.imageSize) >= storedThumbnailSizes[1];
}

std::string ImageCache::loadRawThumbnailData(const ULID& id, int index)
{
    QUILLO_ASSERT(index == 0 || index == 1, "Thumbnail index out of range");
    return m_thumbnailStores[index] ? m_thumbnailStores[index]->getRawThumbnailData(id) : std::string();
}

void ImageCache::setRawThumbnailData(const ULID& id, int index, const std::string& blob)
{
    QUILLO_ASSERT(index == 0 || index == 1, "Thumbnail index out of range");
    if (!m_thumbnailStores[index])
        return;
    // Checked before anything is written, so a blob that is refused with an exception leaves the
    // store and the RAM entry as they were.
    validatePeerThumbnailBlob(blob);
    m_thumbnailStores[index]->setRawThumbnailData(id, blob);
    // Pictures in RAM may come from the thumbnail just replaced; dropping them makes the next load
    // use the new one.
    if (m_ram)
        m_ram->drop(id);
}

// Queues or joins the file's load with the stores' current answers; false
// when an earlier load of the file ended while waiting to join it.
bool ImageCache::requestLoad(const ULID& id, URLNode url, Vector2i size, const Metadata& meta, bool readRecord)
{
    // Store lookups happen here, on the loop thread, outside the queue's lock.
    std::array<bool, 2> needs{};
    std::array<ThumbnailData, 2> stored;
    for (int i = 0; i < 2; ++i)
        needs[i] = m_thumbnailStores[i] && !m_thumbnailStores[i]->hasThumbnailData(id);
    try {
        // At most one blob is fetched, the smaller where it covers the size. When the smaller is
        // missing, the larger is tried for the same request; 1500 x 1000 is within reach of the
        // larger, as 1000 is not above 1024.
        if (shorterSide(size) <= storedThumbnailSizes[0] && m_thumbnailStores[0] && !needs[0])
            stored[0] = m_thumbnailStores[0]->getThumbnailData(id);
        else if (shorterSide(size) <= storedThumbnailSizes[1] && m_thumbnailStores[1] && !needs[1])
            stored[1] = m_thumbnailStores[1]->getThumbnailData(id);
    } catch (const std::exception& error) {
        // Not fatal: the request goes out without a stored thumbnail, and the worker decodes the
        // file.
        imageCacheLog.warn("Failed to get thumbnail data from store: {}", error.what());
    }
    // The request may already hold the wishes of other callers, so this merges and doesn't
    // overwrite: flags only turn on, a size is added once, and a thumbnail or record already there
    // stays.
    return m_loadRequests->addRequest(id, url.url(), size, [&](ImageLoadRequest& request) {
        for (int i = 0; i < 2; ++i) {
            request.needsThumbnail[i] = request.needsThumbnail[i] || needs[i];
            if (request.thumbnailData[i].format == ThumbnailFormat::none && stored[i].format != ThumbnailFormat::none)
                request.thumbnailData[i] = stored[i];
        }
        auto& sizes = request.requestedResolutions;
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
            sizes.push_back(size);
        if (request.metadata.empty() && !meta.empty())
            request.metadata = meta;
        request.readRecord = request.readRecord || readRecord;
    });
}

void ImageCache::developFullResRaw(bool value)
{
    if (value == m_developFullResRaw)
        return;
    // The setting affects pictures at their original size, so smaller ones may stay in RAM. An
    // unchanged value returns above and keeps them all.
    m_developFullResRaw = value;
    if (m_ram)
        m_ram->clearOriginalResolutionEntries();
}

ImageData ImageCache::loadTiled(const ULID& id, const URLNode& url, Vector2i size, const Metadata& meta)
{
    Image2D image;
    try {
        ImageLoadSettings settings = ImageLoadSettings::defaults();
        settings.sizeTarget = size;
        // Making the source reads the file's header (for RAW files through
        // the RAW worker): off the loop thread. The source is handed over whole.
        image = runInWorker([&] { return createIOImage2D(url.url(), settings, IOImageSource2D::defaultTileSize); });
    } catch (const std::exception& error) {
        imageCacheLog.error("Failed to open IO image source for {}: {}", url.toString(), error.what());
        return {{}, Metadata::createEmpty()};
    }
    if (m_ram)
        m_ram->insert(id, meta.imageSize, image, false);
    return {image, meta};
}

ImageData ImageCache::load(const ULID& id, URLNode url, Vector2i size)
{
    QUILLO_ASSERT(!id.isEmpty(), "Attempt to load image with no ID");
    QUILLO_ASSERT(url, "Attempt to load image with no URL");
    QUILLO_ASSERT(size.x() >= 1 && size.y() >= 1, "Requesting zero area image");
    // A hit in RAM doesn't end the call yet, because the answer also carries the record, which may
    // still have to be found.
    Image2D image = m_ram ? m_ram->get(id, size, true) : Image2D{};
    Metadata meta = knownMetadata(id);
    // Without a record (or with the record of a file that could not be
    // read), a picture that the workers decode gives it too, from the one
    // read of the file.
    const std::string segment = fileSegment(url.url());
    // Requests that loadTiled() serves for their size are left out, since it gives no record: for
    // 9000 x 6000 the record is read first by loadMetadata(). RAW files and clips go the same way,
    // as their readers here give no record either.
    const bool readRecord = (meta.empty() || hasFlag(meta.flags, MetadataFlags::inaccessible)) && !image &&
                            std::max(size.x(), size.y()) <= maxQueuedImageSide &&
                            getFileType(segment) == FileType::image &&
                            getImageFileClass(segment) != ImageFileClass::raw;
    if (meta.empty() && !readRecord)
        meta = loadMetadata(id, [url] { return url; });
    // When the worker reads the record, it makes the block-list check itself, on the version of
    // the file it opened.
    if (image || (!readRecord && BlockList::contains(url.url())))
        return {image, meta};
    const bool fullResRaw = m_developFullResRaw && size == meta.imageSize
                            && getImageFileClass(fileSegment(url.url())) == ImageFileClass::raw;
    if (std::max(size.x(), size.y()) > maxQueuedImageSide || fullResRaw)
        return loadTiled(id, url, size, meta);
    // Each turn asks the stores again, because the load that just ended may have written the
    // thumbnails this request needs.
    while (!requestLoad(id, url, size, meta, readRecord)) {
        // An earlier load of the file ended meanwhile: it may serve this size.
        if (m_ram && (image = m_ram->get(id, size, true)))
            return {image, meta};
    }
    CountedRef<ImageTile> tile = m_loadRequests->consumeResponse(id, size, [&](ImageLoadResponse& response) {
        if (response.record) {
            // Put in RAM outside the try block, so the record is usable in this run even if
            // writing it to the store fails.
            putRecord(id, response.record->record);
            try {
                putFields(id, response.record->record, response.record->fields);
            } catch (const std::exception& error) {
                imageCacheLog.error("Failed to store metadata: {}", error.what());
            }
        }
        for (int i = 0; i < 2; ++i) {
            auto& thumbnail = response.resultThumbnails[i];
            // Empty data alone isn't skipped: a thumbnail of format unavailable has no data, yet
            // it is stored, so that the failed decode is remembered.
            if (thumbnail.data.empty() && thumbnail.format == ThumbnailFormat::none)
                continue;
            if (m_thumbnailStores[i]) {
                try {
                    m_thumbnailStores[i]->setThumbnailData(id, thumbnail);
                } catch (const std::exception& error) {
                    imageCacheLog.error("Failed to set thumbnail: {}", error.what());
                }
            }
            // Emptied after use, so that another pass over the same response finds nothing to
            // store a second time.
            thumbnail = {};
        }
    });
    // The callback above has put the worker's record into RAM; for a file that couldn't be read it
    // is the inaccessible one.
    if (readRecord)
        meta = getMetadata(id);
    if (!tile)
        return {{}, meta};
    // Pixels at the file's own size are shown without filtering.
    if (tile->size() == meta.imageSize) {
        // Set on the tile's storage before createImage() takes the tile over.
        auto storage = tile->getAnyStorageTarget();
        ImageRenderFlags flags = storage->renderFlags();
        flags.insert(ImageRenderFlag::nearest);
        storage->renderFlags(flags);
    }
    image = createImage(std::move(tile));
    if (m_ram)
        m_ram->insert(id, meta.imageSize, image, false);
    return {image, meta};
}

void ImageCache::work(const ImageLoadRequest& q, ImageLoadResponse& s)
{
    // Nothing is kept from a file that changed while it was read but the
    // record that has it read again.
    auto refuse = [&](const FileChangedError& error) {
        // Joining is closed first, then the whole response is cleared, including thumbnails
        // already made. The inaccessible record is sent only if this load was to read the record;
        // otherwise the one already cached is left alone. Each way out of work() closes joining in
        // the same manner.
        imageCacheLog.info("{}; it is read again on a later load", error.what());
        m_loadRequests->closeJoining(q.id);
        s = {};
        s.fileChanged = true;
        if (q.readRecord)
            s.record = FileRecord{refusedRead().record, {}};
    };
    std::unique_ptr<FileContent> content;
    Vector2i imageSize = q.metadata.imageSize;
    if (q.readRecord) {
        // The opened file comes back in `content`, so the record and the pixels are taken from the
        // same bytes.
        RecordRead read = readRecord(q.url, nullptr, &content);
        s.fileChanged = read.changed;
        // An inaccessible record has no size to rely on, so the size sent with the request stays
        // in use; that may be 0 x 0.
        if (!hasFlag(read.record.flags, MetadataFlags::inaccessible))
            imageSize = read.record.imageSize;
        s.record = FileRecord{std::move(read.record), std::move(read.fields)};
        if (!content) {
            // Missing, blocked, unreadable or changed: nothing to decode.
            m_loadRequests->closeJoining(q.id);
            return;
        }
    }
    // One decode has to serve all the sizes asked for so far: 400 x 300 and 1200 x 900 give 1200 x
    // 900.
    Vector2i m(1, 1);
    for (auto size : q.requestedResolutions)
        m = max_v(m, size);
    const ThumbnailData* chosen = nullptr;
    if (q.thumbnailData[0].format != ThumbnailFormat::none && shorterSide(m) <= storedThumbnailSizes[0])
        chosen = &q.thumbnailData[0];
    else if (q.thumbnailData[1].format != ThumbnailFormat::none && shorterSide(m) <= storedThumbnailSizes[1])
        chosen = &q.thumbnailData[1];
    // The mark stems from an earlier decode that gave no picture, so the file isn't tried again.
    const bool unavailable = chosen && chosen->format == ThumbnailFormat::unavailable;
    CountedRef<ImageTile> base;
    bool baseInSRGB = false;
    if (chosen && !unavailable) {
        // Later callers may join up to `m`, because the thumbnail is decoded for no more than
        // that.
        m_loadRequests->allowJoining(q.id, m);
        base = decodeThumbnail(*chosen, m);
    }

    // Also reached when a stored thumbnail was chosen but its decoding gave no tile; the file then
    // takes its place.
    if (!base && !unavailable) {
        Vector2i load = m;
        if (hasArea(imageSize)) {
            if (q.needsThumbnail[0])
                load = max_v(load, getThumbnailSize(imageSize, 0));
            if (q.needsThumbnail[1])
                load = max_v(load, getThumbnailSize(imageSize, 1));
            // A picture isn't decoded beyond its own size: for 800 x 600 a request of 1200 x 900
            // loads 800 x 600.
            load = min_v(load, imageSize);
        } else if (q.needsThumbnail[1]) {
            // Size unknown: decode large enough for the 1024 thumbnail.
            load = max_v(load, Vector2i(storedThumbnailSizes[1], storedThumbnailSizes[1]));
        }
        m_loadRequests->allowJoining(q.id, load);
        try {
            base = loadImageFromDisk(q.url, load, std::move(content));
        } catch (const FileChangedError& error) {
            refuse(error);
            return;
        }
        baseInSRGB = true;
        // Counts decodes that gave no picture as well, but not those refused because the file
        // changed.
        ++m_fileDecodes;
    }
    // loadImageFromDisk() takes `content` over and checks it, so it is still here only when the
    // file wasn't decoded.
    if (content) {
        // The record's file, not decoded: checked on its own.
        content->close();
        try {
            content->checkUnchanged();
        } catch (const FileChangedError& error) {
            refuse(error);
            return;
        }
    }

    if (base) {
        // A record without a size (0 x 0) sizes the thumbnails by the picture itself.
        Vector2i sizeForThumbnails = hasArea(imageSize) ? imageSize : base->size();
        Vector2i s0 = getThumbnailSize(sizeForThumbnails, 0);
        Vector2i s1 = getThumbnailSize(sizeForThumbnails, 1);
        std::vector<Vector2i> thumbnails;
        std::vector<int> indexes;
        // A thumbnail marked unavailable is made anew once there is a picture to make it from.
        auto wanted = [&](int i) {
            return q.needsThumbnail[i] || q.thumbnailData[i].format == ThumbnailFormat::unavailable;
        };
        // The larger thumbnail isn't made by scaling up: a base of 1536 x 1024 is enough, one of
        // 1500 x 1000 is not.
        if (wanted(1) && shorterSide(base->size()) >= storedThumbnailSizes[1] && hasArea(s1)) {
            thumbnails.push_back(s1);
            indexes.push_back(1);
        }
        // Skipped when the larger thumbnail was just listed at the very same size.
        if (wanted(0) && hasArea(s0) && !(indexes.size() == 1 && s0 == s1)) {
            thumbnails.push_back(s0);
            indexes.push_back(0);
        }
        // Thumbnails and requested sizes in one scaling pass.
        std::vector<Vector2i> requested = m_loadRequests->closeJoining(q.id);
        // `requested` is the list as it stood when joining closed, so it includes callers who came
        // during the decode; q.requestedResolutions served only to choose the decode size. A size
        // equal to a thumbnail's is scaled once and serves both.
        std::vector<Vector2i> all = thumbnails;
        for (auto size : requested)
            if (std::find(all.begin(), all.end(), size) == all.end())
                all.push_back(size);
        try {
            scaleTrilinearMulti(base, all, [&](CountedRef<ImageTile> tile) {
                // Tiles are told apart by their size. The thumbnail has to be made first: below,
                // the tile's pixels may be converted and the tile is then moved into the results.
                for (std::size_t i = 0; i < thumbnails.size(); ++i) {
                    auto& target = s.resultThumbnails[indexes[i]];
                    if (tile->size() == thumbnails[i] && target.format == ThumbnailFormat::none)
                        target = createThumbnail(tile, baseInSRGB);
                }
                if (std::find(requested.begin(), requested.end(), tile->size()) != requested.end()) {
                    if (baseInSRGB) {
                        auto srgb = createSRGBProfile();
                        convertColorFormat(tile, srgb, ColorFormat::normal, srgb);
                    }
                    s.results.push_back(std::move(tile));
                }
            });
        } catch (const std::exception& error) {
            // Results and thumbnails finished before the failure stay in the response.
            imageCacheLog.error("Failed to scale thumbnails for caching: {}", error.what());
        }
        return;
    }
    m_loadRequests->closeJoining(q.id);
    if (unavailable)
        return;
    // Only a file that is there gets its thumbnails marked unavailable. For a missing one, or one
    // whose lookup fails, nothing is stored, so it is tried again when it returns.
    bool exists = false;
    try {
        exists = !q.url.path().empty() && readFileVersion(q.url).has_value();
    } catch (const std::exception& error) {
        imageCacheLog.debug("Failed to look up {}: {}", q.url.toString(), error.what());
    }
    if (exists) {
        for (int i = 0; i < 2; ++i)
            if (q.needsThumbnail[i])
                s.resultThumbnails[i] = {{}, ThumbnailFormat::unavailable};
    }
}

void ImageCache::copyFrom(const ULID& newId, ImageCache& other, const ULID& otherId)
{
    Metadata record = other.getMetadata(otherId);
    if (record.empty() && other.m_metadataStore)
        record = other.m_metadataStore->get(otherId);
    if (!record.empty()) {
        // The record came from elsewhere, so it is compared with the file at the next
        // loadCurrentMetadata().
        m_compared.erase(newId);
        putRecord(newId, record);
        // A cache without a metadata store keeps the fields it read in RAM.
        std::optional<ExtendedMetadataFields> fields;
        if (other.m_metadataStore)
            fields = other.m_metadataStore->getExtendedFields(otherId);
        else if (const auto* known = other.ramExtendedFields(otherId))
            fields = *known;
        // The record reaches this cache's store only together with fields; without them it remains
        // in RAM.
        if (fields)
            putFields(newId, record, *fields);
    }
    if (newId != otherId && other.m_ram && m_ram)
        other.m_ram->copyEntry(otherId, *m_ram, newId);
    for (int i = 0; i < 2; ++i) {
        if (!other.m_thumbnailStores[i] || !m_thumbnailStores[i])
            continue;
        ThumbnailData data = other.m_thumbnailStores[i]->getThumbnailData(otherId);
        // An unavailable mark has no data but is copied too, so the copy doesn't repeat a decode
        // that failed.
        if (!data.data.empty() || data.format != ThumbnailFormat::none)
            m_thumbnailStores[i]->setThumbnailData(newId, data);
    }
}

void ImageCache::drop(const ULID& id)
{
    m_compared.erase(id);
    m_metadataCache.erase(id);
    m_ramExtendedFields.erase(id);
    if (m_metadataStore)
        m_metadataStore->remove(id);
    dropThumbnails(id);
}

void ImageCache::dropThumbnails(const ULID& id)
{
    for (auto& store : m_thumbnailStores)
        if (store)
            store->remove(id);
    if (m_ram)
        m_ram->drop(id);
}

void ImageCache::dropByPred(const std::function<bool(const ULID&)>& predicate)
{
    // Each list is taken just before its pass: ids dropped earlier are not offered again.
    auto pass = [&](const std::vector<ULID>& ids) {
        // An id that the predicate keeps may be offered again in a later pass, once for each store
        // that holds it, so the predicate should give the same answer each time.
        for (const auto& id : ids)
            if (predicate(id))
                drop(id);
    };
    if (m_metadataStore) {
        pass(m_metadataStore->getAllIDs());
    } else {
        // The ids are copied out first, because drop() erases from the map that is being walked.
        std::vector<ULID> ids;
        for (const auto& [id, record] : m_metadataCache)
            ids.push_back(id);
        // Sorting makes the order of the predicate's calls independent of the order of the map.
        std::sort(ids.begin(), ids.end());
        pass(ids);
    }
    for (auto& store : m_thumbnailStores)
        if (store)
            pass(store->getAllIDs());
}

double ImageCache::computeFragmentationScore(const Less& less)
{
    double sum = 0;
    int count = 0;
    // The score is the mean over the stores that take part: 0.2, 0.4 and 0.6 give 0.4. A metadata
    // store without ids is left out, and with no store at all the result is 0.
    if (m_metadataStore && m_metadataStore->getAllIDs().size()) {
        sum += m_metadataStore->computeFragmentationScore(less);
        ++count;
    }
    for (auto& store : m_thumbnailStores) {
        if (store) {
            sum += store->computeFragmentationScore(less);
            ++count;
        }
    }
    return count ? sum / count : 0.0;
}

bool ImageCache::defragment(const Less& less, const Progress& progress)
{
    // Shifts each store's stage numbers so that they don't overlap: metadata starts at 0, the
    // thumbnail stores at 2 and 4. Stage 1 of the second thumbnail store is thus reported as 5.
    auto forward = [&](std::uint32_t offset) -> MetadataStore::Progress {
        // An empty callback is passed on as empty; wrapped in the lambda it would look callable
        // and throw when called.
        if (!progress)
            return {};
        return [&progress, offset](std::uint32_t stage, std::uint64_t done, std::uint64_t total) {
            return progress(stage + offset, done, total);
        };
    };
    // The first store to return false ends the run, and the stores after it are not touched.
    if (m_metadataStore && !m_metadataStore->defragment(less, forward(0)))
        return false;
    for (int i = 0; i < 2; ++i)
        if (m_thumbnailStores[i] && !m_thumbnailStores[i]->defragment(less, forward(2 + 2 * i)))
            return false;
    return true;
}

} // namespace quillo
