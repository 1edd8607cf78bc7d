/*
 * Keeps an id-to-row map in memory in front of a column store on disk. The constructor rebuilds
 * the map from the ids in the rows, and reads, writes and removals find their row through it.
 * Typed access goes through the raw blob methods, encoding or decoding on the way. After shutdown
 * the map is empty and the store pointer null, so reads return nothing, while storing a blob
 * throws.
 */
#include "cache/store/ThumbnailStore.h"

#include <algorithm>

#include "core/Assert.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel thumbnailStoreLog{"bramo.cache.thumbnailstore"};

// Logs a trace line when the scope ends, also by an exception.
class TraceExit {
public:
    explicit TraceExit(const char* message) : m_message(message) {}
    ~TraceExit() { thumbnailStoreLog.verboseDebug("{}", m_message); }

private:
    const char* m_message;
};

} // namespace

ThumbnailStore::ThumbnailStore(std::filesystem::path directory, std::uint32_t rowsPerFragment)
    : m_path(std::move(directory)), m_rowsPerFragment(rowsPerFragment),
      m_store(std::make_unique<Store>(m_path, rowsPerFragment, ULID{}, ColumnStoreMigrationMode::purge))
{
    std::vector<std::pair<ULID, std::uint64_t>> rows;
    m_store->forEachId([&](std::uint64_t row, const ULID& id) {
        // Rows with the empty id hold no thumbnail and stay out of the map.
        if (!id.isEmpty())
            rows.emplace_back(id, row);
        return 0;
    });
    m_itemMap.assign(std::move(rows));
}

ThumbnailStore::~ThumbnailStore() { shutdown(); }

void ThumbnailStore::flush()
{
    if (m_store)
        m_store->flush();
}

void ThumbnailStore::shutdown()
{
    // Cleared first so that later lookups miss. The removal branch of setRawThumbnailData relies
    // on this, as it uses m_store without testing it.
    m_itemMap = {};
    if (!m_store)
        return;
    // The destructor comes through here too, so a failing close is logged instead of thrown, and
    // the store is released either way.
    try {
        m_store->close();
    } catch (const std::exception& error) {
        thumbnailStoreLog.error("Failed to shut down thumbnail column store: {}", error.what());
    }
    m_store.reset();
}

std::vector<ULID> ThumbnailStore::getAllIDs() const { return m_itemMap.ids(); }

std::string ThumbnailStore::getRawThumbnailData(const ULID& id)
{
    thumbnailStoreLog.verboseDebug("get thumbnail data");
    TraceExit exit("get thumbnail data exit");
    auto row = m_itemMap.find(id);
    if (!row || !m_store)
        return {};
    // Column 0 is the id and column 1 the blob, following the order in which ThumbnailStoreEntry
    // is described.
    return m_store->column<1>()[*row];
}

void ThumbnailStore::setRawThumbnailData(const ULID& id, const std::string& blob)
{
    thumbnailStoreLog.verboseDebug("set thumbnail data");
    TraceExit exit("set thumbnail data exit");
    auto found = m_itemMap.find(id);
    if (blob.empty()) {
        if (found) {
            m_itemMap.erase(id);
            m_store->deallocRow(*found);
        }
        return;
    }
    if (!m_store)
        throw std::runtime_error("Thumbnail store is shut down");
    // The constructor skips rows with the empty id, so a thumbnail stored under it would be out of
    // reach after reopening.
    QUILLO_ASSERT(!id.isEmpty(), "Attempt to store a thumbnail under the empty id");
    std::uint64_t row;
    if (!found) {
        thumbnailStoreLog.verboseDebug("alloc row");
        row = m_store->allocRow(id);
        thumbnailStoreLog.verboseDebug("alloc out");
        m_itemMap.insertOrAssign(id, row);
    } else {
        row = *found;
    }
    thumbnailStoreLog.verboseDebug("set properties");
    m_store->column<1>().set(row, blob);
}

ThumbnailData ThumbnailStore::getThumbnailData(const ULID& id) { return decodeThumbnailBlob(getRawThumbnailData(id)); }

// A thumbnail without payload still becomes a five-byte blob, so this call never removes the
// entry.
void ThumbnailStore::setThumbnailData(const ULID& id, const ThumbnailData& thumbnail)
{
    setRawThumbnailData(id, encodeThumbnailBlob(thumbnail));
}

void ThumbnailStore::remove(const ULID& id)
{
    auto row = m_itemMap.find(id);
    if (!row || !m_store)
        return;
    m_itemMap.erase(id);
    m_store->deallocRow(*row);
}

double ThumbnailStore::computeFragmentationScore(const Less& less)
{
    QUILLO_ASSERT(m_store, "Attempt to score a shut down thumbnail store");
    if (m_store->fragmentCount() == 0)
        return 0;
    return m_store->computeFragmentationScore(less);
}

bool ThumbnailStore::defragment(const Less& less, const Progress& progress)
{
    QUILLO_ASSERT(m_store, "Attempt to defragment a shut down thumbnail store");
    ColumnStoreProgress rowProgress;
    ColumnStoreProgress compactProgress;
    if (progress) {
        rowProgress = [&](std::uint64_t done, std::uint64_t total) { return progress(0, done, total); };
        compactProgress = [&](std::uint64_t done, std::uint64_t total) { return progress(1, done, total); };
    }
    // Reordering changes row numbers, so the callback updates the map; otherwise ids would lead to
    // other files' blobs. Compaction follows only when this pass was not stopped.
    bool finished = m_store->defragment(
        less, [&](const ULID& id, std::uint64_t row) { m_itemMap.insertOrAssign(id, row); }, rowProgress);
    if (!finished)
        return false;
    return m_store->defragmentDynamic(compactProgress);
}

} // namespace quillo
