/*
 * Keeps metadata records in a column store and finds them through an in-memory map from id to row,
 * built from the id column on opening. Accessors ask the map for the row, then read or write
 * columns by number: 0 to 9 hold the fixed record, the following ones the extended fields. That
 * numbering rests on the member order of MetadataEntry. Writes, removals and defragmentation must
 * keep the map in step with the rows. After shutdown the store pointer is null, and reads and
 * writes assert on it.
 */
#include "cache/store/MetadataStore.h"

#include <algorithm>
#include <span>
#include <string_view>

#include <boost/mp11/algorithm.hpp>

#include "cache/store/TimeZoneEncoding.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "core/text/Utf8.h"

namespace quillo {
namespace {

constexpr LogChannel metadataStoreLog{"bramo.cache.metadatastore"};
// The index of a value in this variant is also the number of its extended field, and its column
// lies firstExtendedColumn further on: index 3 is column 13.
constexpr std::size_t extendedCount = std::variant_size_v<ExtendedMetadataField::Value>;
constexpr std::size_t firstExtendedColumn = 10;

// Field I of ExtendedMetadataFields.
template <std::size_t I>
auto& extendedField(auto& fields)
{
    using Members = boost::describe::describe_members<ExtendedMetadataFields, boost::describe::mod_public>;
    return fields.*boost::mp11::mp_at_c<Members, I>::pointer;
}

using EntryMembers =
    boost::describe::describe_members<MetadataEntry, boost::describe::mod_public | boost::describe::mod_inherited>;
// Base members are listed in order, the fixed ones before the extended ones, so a member's
// position is its column number. A field added to only one of the structures fails here and not at
// run time.
static_assert(boost::mp11::mp_size<EntryMembers>::value == firstExtendedColumn + extendedCount);

// Field I of MetadataEntry.
template <std::size_t I>
auto& entryField(auto& entry)
{
    return entry.*boost::mp11::mp_at_c<EntryMembers, I>::pointer;
}

Metadata toMetadata(const Vector2i& imageSize, std::int64_t captureTime, std::int32_t timeZone, std::uint8_t orientation,
                    std::uint64_t modifiedTime, std::uint64_t fileSize, const WeightedColor& color,
                    std::uint64_t histogram, std::uint32_t flags)
{
    // Starts from the empty record so that members without a column still have defined values.
    Metadata metadata = Metadata::createEmpty();
    metadata.imageSize = imageSize;
    metadata.captureTime = createTimeZone(captureTime, intToTZOffset(timeZone));
    metadata.orientation = static_cast<ExifOrientation>(orientation);
    // Stored unsigned; the cast back restores negative times too, as -1 is stored as 2^64 - 1 and
    // returns as -1.
    metadata.modifiedStdTime = static_cast<std::int64_t>(modifiedTime);
    metadata.fileSize = fileSize;
    metadata.representativeColor = color;
    metadata.rgbHistogramBits = histogram;
    metadata.flags = static_cast<MetadataFlags>(flags);
    return metadata;
}

// The counterpart of toMetadata: a change to how one of them encodes a field needs the matching
// change in the other. The id and the extended fields are left to the caller.
void fillFixed(MetadataEntry& entry, const Metadata& metadata)
{
    entry.imageSize = metadata.imageSize;
    entry.captureTime = metadata.captureTime.stdTime();
    entry.timeZone = tzOffsetToInt(metadata.captureTime.utcOffsetSeconds());
    entry.orientation = static_cast<std::uint8_t>(static_cast<unsigned>(metadata.orientation) & 0xff);
    entry.modifiedTime = static_cast<std::uint64_t>(metadata.modifiedStdTime);
    entry.fileSize = metadata.fileSize;
    entry.representativeColor = metadata.representativeColor;
    entry.rgbHistogramBits = metadata.rgbHistogramBits;
    entry.flags = static_cast<std::uint32_t>(metadata.flags);
}

// ASCII text is valid UTF-8 as it is.
bool isAscii(std::string_view text)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

MetadataStore::MetadataStore(std::filesystem::path directory)
    : m_path(std::move(directory)),
      m_store(std::make_unique<Store>(m_path, rowsPerFragment, ULID{}, ColumnStoreMigrationMode::purge))
{
    std::vector<std::pair<ULID, std::uint64_t>> rows;
    if (m_store->maxIndex() != std::uint64_t(-1))
        rows.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m_store->firstFree(), m_store->maxIndex() + 1)));
    // Rows with an empty id are unused and stay out of the map. Should two rows hold the same id,
    // assign keeps the one visited last.
    m_store->forEachId([&](std::uint64_t row, const ULID& id) {
        if (!id.isEmpty())
            rows.emplace_back(id, row);
        return 0;
    });
    m_idMap.assign(std::move(rows));
}

MetadataStore::~MetadataStore() { shutdown(); }

void MetadataStore::flush()
{
    if (m_store)
        m_store->flush();
}

// May run more than once, as the destructor calls it again. A failing close is logged and not
// thrown, since an exception must not leave the destructor, and the store is let go in either
// case.
void MetadataStore::shutdown()
{
    m_idMap = {};
    if (!m_store)
        return;
    try {
        m_store->close();
    } catch (const std::exception& error) {
        metadataStoreLog.error("Failed to shut down metadata column store: {}", error.what());
    }
    m_store.reset();
}

std::vector<ULID> MetadataStore::getAllIDs() const { return m_idMap.ids(); }

std::optional<std::uint64_t> MetadataStore::rowOf(const ULID& id) const { return m_idMap.find(id); }

// An unknown id gives the empty record, not an error; callers that must tell the two apart can ask
// rowOf.
Metadata MetadataStore::get(const ULID& id)
{
    QUILLO_ASSERT(m_store, "Attempt to read metadata store entry in suspended/shut down store");
    auto row = rowOf(id);
    if (!row)
        return Metadata::createEmpty();
    MetadataEntry entry;
    {
        // One hold for the nine columns, so that the fields belong to the same state of the row.
        std::lock_guard lock(m_store->engine().mutex());
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<firstExtendedColumn>>([&](auto index) {
            constexpr std::size_t I = decltype(index)::value;
            // Column 0 is the id, which the caller already has.
            if constexpr (I != 0)
                m_store->column<I>().rawGet(*row, entryField<I>(entry));
        });
    }
    return toMetadata(entry.imageSize, entry.captureTime, entry.timeZone, entry.orientation, entry.modifiedTime,
                      entry.fileSize, entry.representativeColor, entry.rgbHistogramBits, entry.flags);
}

// Reads the extended columns in one hold of the mutex, like get. An unknown id gives default
// fields.
ExtendedMetadataFields MetadataStore::getExtendedFields(const ULID& id)
{
    QUILLO_ASSERT(m_store, "Attempt to read metadata store entry in suspended/shut down store");
    ExtendedMetadataFields fields;
    auto row = rowOf(id);
    if (!row)
        return fields;
    std::lock_guard lock(m_store->engine().mutex());
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<extendedCount>>([&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        m_store->column<firstExtendedColumn + I>().rawGet(*row, extendedField<I>(fields));
    });
    return fields;
}

std::optional<ExtendedMetadataField> MetadataStore::getExtendedField(const ULID& id, ExtendedMetadataField::Kind kind)
{
    QUILLO_ASSERT(m_store, "Attempt to read metadata store entry in suspended/shut down store");
    auto row = rowOf(id);
    if (!row)
        return std::nullopt;
    // Turns the run-time kind into a compile-time index, which the typed column access needs. The
    // kind must be below extendedCount.
    return boost::mp11::mp_with_index<extendedCount>(static_cast<std::size_t>(kind), [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        // Chosen by index and not by type, because alternatives may share a type and the index is
        // what names the field.
        ExtendedMetadataField field{ExtendedMetadataField::Value(std::in_place_index<I>)};
        m_store->column<firstExtendedColumn + I>().get(*row, std::get<I>(field.value));
        return std::optional<ExtendedMetadataField>(std::move(field));
    });
}

void MetadataStore::set(const ULID& id, const Metadata& metadata, const ExtendedMetadataFields& extended)
{
    QUILLO_ASSERT(m_store, "Attempt to set metadata store entry in suspended/shut down store");
    // The empty id marks an unused row, so a record under it would be skipped on the next opening
    // and by preload.
    QUILLO_ASSERT(!id.isEmpty(), "Attempt to store metadata under the empty id");
    MetadataEntry entry;
    entry.id = id;
    fillFixed(entry, metadata);
    // Assigning through the base reference replaces only the extended part and keeps the id and
    // fixed fields filled above.
    ExtendedMetadataFields& fields = entry;
    fields = extended;
    // Makes the string fields valid UTF-8; the ASCII test spares most plain text the conversion.
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<extendedCount>>([&](auto index) {
        auto& value = extendedField<decltype(index)::value>(fields);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>)
            if (!isAscii(value))
                value = toValidUtf8(value);
    });
    // A known id keeps its row and is overwritten there.
    if (auto row = rowOf(id)) {
        m_store->writeRecord(*row, entry);
        return;
    }
    // The id enters the map only once its row is written; if allocRecord throws, no id points to a
    // missing row.
    m_idMap.insertOrAssign(id, m_store->allocRecord(entry));
}

// Changes one extended column of an existing row, chosen by the alternative the value holds. It
// never creates a row: false means the id is unknown.
bool MetadataStore::update(const ULID& id, const ExtendedMetadataField& field)
{
    QUILLO_ASSERT(m_store, "Attempt to update metadata store entry in suspended/shut down store");
    auto row = rowOf(id);
    if (!row)
        return false;
    boost::mp11::mp_with_index<extendedCount>(field.value.index(), [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        m_store->column<firstExtendedColumn + I>().set(*row, std::get<I>(field.value));
    });
    return true;
}

void MetadataStore::remove(const ULID& id)
{
    auto row = rowOf(id);
    if (!row || !m_store)
        return;
    // Out of the map before the row is freed, so that no look-up leads to a row being released.
    // The row number is a copy and stays valid.
    m_idMap.erase(id);
    m_store->deallocRow(*row);
}

void MetadataStore::preload(const std::function<void(const ULID&, const Metadata&)>& callback)
{
    QUILLO_ASSERT(m_store, "Attempt to read metadata store entry in suspended/shut down store");
    // Every row of every fragment, a batch at a time, empty rows skipped.
    // Each batch is read in one hold of the store's mutex (reads from the
    // disk let other tasks run meanwhile, but no write comes between) and
    // handed over without a task switch; a row removed or moved while the
    // batch was read is left out, and one written later is read again after
    // the write.
    std::vector<ULID> ids(preloadBatchRows);
    // One buffer per fixed column, reused for each batch; entry i of them all belongs to row start
    // + i.
    std::vector<Vector2i> sizes(preloadBatchRows);
    std::vector<std::int64_t> captureTimes(preloadBatchRows);
    std::vector<std::int32_t> zones(preloadBatchRows);
    std::vector<std::uint8_t> orientations(preloadBatchRows);
    std::vector<std::uint64_t> modifiedTimes(preloadBatchRows);
    std::vector<std::uint64_t> fileSizes(preloadBatchRows);
    std::vector<WeightedColor> colors(preloadBatchRows);
    std::vector<std::uint64_t> histograms(preloadBatchRows);
    std::vector<std::uint32_t> flags(preloadBatchRows);
    AutoYielder yielder = autoYielder();
    // The store and its last row are looked at anew for each batch, since other tasks may shut it
    // down or add rows at the checkpoint. An all-ones maxIndex means there are no rows and has to
    // be ruled out before it is used as a bound.
    for (std::uint64_t start = 0; m_store && m_store->maxIndex() != std::uint64_t(-1) && start <= m_store->maxIndex();
         start += preloadBatchRows) {
        // The last batch is cut short: with batches of 1000 and a maxIndex of 2500, the one
        // starting at 2000 reads 501 rows.
        const std::size_t count
            = static_cast<std::size_t>(std::min<std::uint64_t>(preloadBatchRows, m_store->maxIndex() - start + 1));
        {
            auto& engine = m_store->engine();
            std::lock_guard lock(engine.mutex());
            // Copies raw column values, so each buffer's element type must be that of the column
            // number given with it.
            auto read = [&](std::size_t column, auto& values) {
                engine.rawReadFixedRange(column, start, values.data(), count);
            };
            read(0, ids);
            read(1, sizes);
            read(2, captureTimes);
            read(3, zones);
            read(4, orientations);
            read(5, modifiedTimes);
            read(6, fileSizes);
            read(7, colors);
            read(8, histograms);
            read(9, flags);
        }
        for (std::size_t i = 0; i < count; ++i) {
            // The map decides whether the row read is still the id's current one.
            if (ids[i].isEmpty() || rowOf(ids[i]) != start + i)
                continue;
            callback(ids[i], toMetadata(sizes[i], captureTimes[i], zones[i], orientations[i], modifiedTimes[i],
                                        fileSizes[i], colors[i], histograms[i], flags[i]));
        }
        // Reached with the mutex released, so tasks that run here can use the store.
        yielder.checkpoint();
    }
}

double MetadataStore::computeFragmentationScore(const Less& less)
{
    QUILLO_ASSERT(m_store, "Attempt to defragment a shut down metadata store");
    return m_store->computeFragmentationScore(less);
}

// Works in two phases, reported as 0 and 1: first the rows are put in the order of `less`, then
// the dynamic data is compacted. If the first does not finish, the second is not started and the
// result is false.
bool MetadataStore::defragment(const Less& less, const Progress& progress)
{
    QUILLO_ASSERT(m_store, "Attempt to defragment a shut down metadata store");
    ColumnStoreProgress rowProgress;
    ColumnStoreProgress compactProgress;
    if (progress) {
        rowProgress = [&](std::uint64_t done, std::uint64_t total) { return progress(0, done, total); };
        compactProgress = [&](std::uint64_t done, std::uint64_t total) { return progress(1, done, total); };
    }
    // Moved rows are entered in the id map as they move, so ids still lead to their records even
    // when the pass stops halfway.
    bool finished = m_store->defragment(
        less, [&](const ULID& id, std::uint64_t row) { m_idMap.insertOrAssign(id, row); }, rowProgress);
    if (!finished)
        return false;
    return m_store->defragmentDynamic(compactProgress);
}

} // namespace quillo
