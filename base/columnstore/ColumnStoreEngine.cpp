/*
 * Maps the row numbers of a store to slots in numbered fragment files and keeps them consistent
 * across crashes. The constructor creates the folder if needed, and load() opens the fragments
 * before it replays the journal, which frees rows a previous run left unfinished. Writes pass
 * through journalWrite(), then locate(), then the fragment. Later flush() syncs the journal, the
 * fragments and "format.json" in that order and clears the journal last. These steps share m_info
 * for the row bookkeeping, and an empty m_path marks a closed store.
 */
#include "base/columnstore/ColumnStoreEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

#include <fmt/format.h>

#include "base/columnstore/Blocking.h"
#include "base/columnstore/ColumnStoreLog.h"
#include "base/columnstore/IoTrace.h"
#include "core/Assert.h"
#include "core/runtime/DelayedAction.h"

namespace quillo::columnstore {
namespace {

// Row counts must stay below 2^32. load() uses the same number as the 4 GiB bound on a fragment's
// static area.
constexpr std::uint64_t maxRows = std::uint64_t(1) << 32;

// Accepts digits followed by ".cs", so "12.cs" passes and "compact.tmp.cs" does not. The length
// test turns away a bare ".cs", for which all_of over an empty range would answer true.
bool isFragmentName(const std::string& name)
{
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".cs") != 0)
        return false;
    return std::all_of(name.begin(), name.end() - 3, [](char c) { return c >= '0' && c <= '9'; });
}

// discardStore() deletes only names accepted here, so unrelated files in the folder stay.
bool isStoreFile(const std::string& name)
{
    return name == "format.json" || name == "journal" || isFragmentName(name);
}

// A file that is already gone counts as removed, so an interrupted cleanup can be repeated. Other
// errors throw.
void removeFile(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) == 0)
        traceIo("remove", path);
    else if (errno != ENOENT)
        throwSystemError("Failed to delete " + path.string(), errno);
}

} // namespace

// fragmentCapacity applies only when a new store is created; an existing one keeps the capacity
// from its "format.json". In purge mode a store that fails to load is deleted and created anew,
// otherwise the exception reaches the caller.
Engine::Engine(std::filesystem::path path, std::uint32_t fragmentCapacity, IdBytes emptyValue,
               std::vector<ColumnDefinition> layout, ColumnStoreMigrationMode mode)
    : m_path(std::move(path)), m_emptyValue(emptyValue), m_layout(std::move(layout)), m_migrationMode(mode)
{
    QUILLO_ASSERT(!m_path.empty(), "ColumnStore path must not be empty");
    QUILLO_ASSERT(fragmentCapacity > 0, "A column store needs at least one row per fragment");
    QUILLO_ASSERT(!m_layout.empty() && m_layout[0].info.elementSize == 16, "Column 0 of a column store is its 16-byte id");
    m_flushAction = delayedAction(std::chrono::milliseconds(1000), [this] { flushNothrow(); });
    m_flushAction->maxDelay(std::chrono::seconds(15));

    const auto formatPath = m_path / "format.json";
    if (blocking([&] { return nativeEntryExists(formatPath); })) {
        try {
            load();
            return;
        } catch (const std::exception& error) {
            columnStoreLog.failure(LogLevel::error, "Failed to load column store at " + m_path.string(), error);
            // The creation code below sets only the capacity and the columns, so a fragment count
            // or first free row read by the failed load() must not survive.
            m_info = ColumnStoreInfo{};
            if (m_migrationMode != ColumnStoreMigrationMode::purge)
                throw;
            columnStoreLog.info("Discarding corrupted column store at {}", m_path.string());
            discardStore();
        }
    }
    blocking([&] {
        std::error_code error;
        if (!std::filesystem::is_directory(m_path, error)) {
            // EEXIST is accepted because the folder can appear between the check and mkdir().
            if (::mkdir(m_path.c_str(), 0755) != 0 && errno != EEXIST)
                throwSystemError("Failed to create folder " + m_path.string(), errno);
        }
    });
    // Holds for a new folder, for an existing folder without a store and after discardStore(),
    // which removes this file first.
    if (!blocking([&] { return nativeEntryExists(formatPath); })) {
        m_info.fragmentCapacity = fragmentCapacity;
        m_info.columns = expectedColumns();
        writeFormatFile();
    }
    // A new store takes the same path as an old one, just without fragments to open; this is also
    // where it gets its journal.
    load();
}

Engine::~Engine()
{
    if (!isOpen())
        return;
    // close() flushes and can throw, and an exception leaving a destructor would end the process,
    // so it is logged instead.
    if (inTask()) {
        try {
            close();
        } catch (const std::exception& error) {
            columnStoreLog.failure(LogLevel::error, "Failed to close column store at " + m_path.string(), error);
        }
        return;
    }
    // Outside the event loop nothing can be flushed: the journal names
    // every row changed since the last flush.
    closeFragments(true);
    if (m_journal)
        m_journal->close();
}

// A size of 0 stands for a variable-size column.
std::vector<std::uint32_t> Engine::elementSizes() const
{
    std::vector<std::uint32_t> sizes;
    for (const auto& column : m_layout)
        sizes.push_back(column.info.elementSize);
    return sizes;
}

std::vector<ColumnInfo> Engine::expectedColumns() const
{
    std::vector<ColumnInfo> columns;
    for (const auto& column : m_layout)
        columns.push_back(column.info);
    return columns;
}

// Any difference between the stored columns and the layout passed in counts, as does a big-endian
// store.
bool Engine::needsUpgrade() const
{
    return m_info.bigEndian || m_info.columns != expectedColumns();
}

// Index 3 gives "3.cs" inside the folder. With m_path empty the name would be relative to the
// working directory, hence the check.
std::filesystem::path Engine::getFragmentPath(std::uint64_t index) const
{
    if (m_path.empty())
        throw std::runtime_error("Accessing disposed column store.");
    return m_path / fmt::format("{}.cs", index);
}

// m_writtenInfo is set only after the write succeeded, so after a failure flush() still sees a
// difference from m_info and tries again.
void Engine::writeFormatFile()
{
    ColumnStoreInfo info = m_info;
    auto path = m_path / "format.json";
    blocking([&] { writeJsonFile(path, info); });
    m_writtenInfo = std::move(info);
}

// Needs m_journal to be null. It either completes with fragments and journal open or closes both
// again and rethrows.
void Engine::load()
{
    QUILLO_ASSERT(!m_journal, "Attept to open already opened column store");
    const auto formatPath = m_path / "format.json";
    m_info = blocking([&] { return readJsonFile(formatPath); });
    // locate() divides by the capacity, so 0 has to be refused before any row is looked up.
    if (m_info.fragmentCapacity == 0)
        throw std::runtime_error("Column store at " + m_path.string() + " has a fragment capacity of 0.");
    if (rowCount() >= maxRows)
        throw std::runtime_error("Column store at " + m_path.string() + " has too many rows.");
    // Values live behind the static area at 32-bit offsets of a file below 4 GiB.
    if (StaticFragment::staticSize(m_info.fragmentCapacity, elementSizes()) >= maxRows)
        throw std::runtime_error("Column store at " + m_path.string() + " has fragments too large for its columns.");
    try {
        blocking([&] { removeFile(m_path / compactFileName); });
        // Has to be read before m_info.columns and m_info.bigEndian are overwritten further down.
        const bool upgrade = needsUpgrade();
        const auto sizes = elementSizes();
        for (std::uint32_t i = 0; i < m_info.fragmentCount; ++i) {
            auto fragmentPath = getFragmentPath(i);
            // Purging drops the old rows instead of converting them. If it is interrupted,
            // "format.json" still describes the old layout, and the next load repeats the purge
            // over files that may already be missing.
            if (upgrade && m_migrationMode == ColumnStoreMigrationMode::purge) {
                blocking([&] { removeFile(fragmentPath); });
                continue;
            }
            if (upgrade)
                autoConvertFragment(fragmentPath);
            auto fragment = StaticFragment::open(fragmentPath, m_info.fragmentCapacity, sizes);
            // Makes the journal reach the disk before changed fragment bytes do. The null test
            // matters during load(), where the journal is opened only after the fragments.
            fragment->file().setBeforeWriteBack([this] {
                if (m_journal)
                    m_journal->sync();
            });
            m_fragments.push_back(std::move(fragment));
        }
        if (upgrade && m_migrationMode == ColumnStoreMigrationMode::purge)
            m_info.fragmentCount = 0;
        removeStrayFragments();
        if (m_fragments.size() != m_info.fragmentCount) {
            columnStoreLog.fatal("ColumStore fragment count mismatch after load: {} vs {}", m_fragments.size(), m_info.fragmentCount);
            columnStoreLog.fatal("Format upgrade: {} | Migration mode: {}", upgrade, static_cast<int>(m_migrationMode));
            QUILLO_UNREACHABLE("Fragment count doesn't match column store info!?");
        }
        // Keeps firstFree within the rows that exist: with 2 fragments of 100 rows a stored 250
        // becomes 200, and after a purge it becomes 0.
        m_info.firstFree = std::min(m_info.firstFree, rowCount());
        m_info.bigEndian = false;
        m_info.columns = expectedColumns();
        // The new layout is recorded only once every fragment has been handled; a failure before
        // this point makes the next load take the upgrade branch again.
        writeFormatFile();
        replayJournal();
    } catch (...) {
        // The constructor may discard the store and call load() again, which requires an empty
        // fragment list and no journal.
        closeFragments(true);
        m_journal.reset();
        throw;
    }
}

// Frees each row named in the journal by writing the empty id over its id. Replay has row numbers
// but no earlier values, so a row that was merely being changed is given up as well.
void Engine::replayJournal()
{
    m_journal = std::make_unique<RowJournal>(m_path / "journal");
    auto rows = m_journal->open();
    if (rows.empty())
        return;
    for (auto row : rows) {
        columnStoreLog.warn("Discarding row {} of {} because it was not written properly in a previous run", row,
                            m_path.string());
        // Rows in a fragment that "format.json" never counted are skipped. With 2 fragments of 100
        // rows, row 3 is emptied and row 205 is only logged.
        if (row < rowCount()) {
            // Already named in the journal: written without a new entry.
            auto [fragment, slot] = locate(row);
            fragment->writeFixed(0, slot, m_emptyValue.data());
        }
    }
    // The frees reach the disk before the journal forgets the rows.
    for (auto& fragment : m_fragments)
        fragment->sync();
    m_journal->clear();
}

void Engine::discardStore()
{
    try {
        blocking([&] {
            // The constructor recognises a store by this file, so removing it first keeps a
            // half-deleted store from being taken for a complete one.
            removeFile(m_path / "format.json");
            // Names are collected before anything is deleted, because readdir() gives no firm
            // guarantee about entries removed during the scan.
            std::vector<std::string> names;
            {
                std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_path.c_str()), &::closedir);
                if (!dir)
                    throwSystemError("Failed to list " + m_path.string(), errno);
                while (auto* entry = ::readdir(dir.get())) {
                    std::string name = entry->d_name;
                    if (isStoreFile(name))
                        names.push_back(std::move(name));
                }
            }
            for (const auto& name : names)
                removeFile(m_path / name);
        });
    } catch (const std::exception& error) {
        columnStoreLog.failure(LogLevel::error, "Failed to discard column store", error);
        throw std::runtime_error("Failed to discard column store after failure to load");
    }
}

// With discardChanges the fragments drop their pending changes. Otherwise each file is closed, and
// a failure is logged so that the remaining ones still get closed.
void Engine::closeFragments(bool discardChanges)
{
    for (auto& fragment : m_fragments) {
        if (discardChanges) {
            fragment->discard();
            continue;
        }
        try {
            fragment->file().close();
        } catch (const std::exception& error) {
            columnStoreLog.failure(LogLevel::error, "Failed to close fragment after column store load failure", error);
        }
    }
    m_fragments.clear();
}

// With a capacity of 100, row 250 lies in fragment 2, slot 50. The returned pointer is borrowed
// from m_fragments and must not be kept across flush() or close(), which can remove fragments.
Engine::Located Engine::locate(std::uint64_t row)
{
    if (m_path.empty())
        throw std::runtime_error("Accessing disposed column store.");
    std::uint64_t index = row / m_info.fragmentCapacity;
    if (index >= m_fragments.size())
        throw std::out_of_range(fmt::format("Row {} lies in no fragment of the column store.", row));
    return {m_fragments[index].get(), row % m_info.fragmentCapacity};
}

// Must run before the fragment changes: after a crash the journal is the only record of which rows
// may be half written.
void Engine::journalWrite(std::uint64_t row)
{
    m_journal->notifyModifiedRow(row);
    m_flushAction->nudge();
    if (m_writtenDuringCompaction)
        m_writtenDuringCompaction->insert(row);
}

// A crash after a fragment was created but before "format.json" counted it
// leaves a file that holds no committed row; the next append needs its name.
void Engine::removeStrayFragments()
{
    // Fragments are appended with consecutive numbers, so the search can stop at the first missing
    // file.
    for (std::uint32_t i = m_info.fragmentCount; i < maxRows / m_info.fragmentCapacity; ++i) {
        auto path = getFragmentPath(i);
        if (!blocking([&] { return nativeEntryExists(path); }))
            break;
        columnStoreLog.warn("Removing fragment {} left over past the stored fragment count.", path.string());
        blocking([&] { removeFile(path); });
    }
}

// Adds a fragment of free rows and returns its first row. The list and the count change only after
// the file is created and filled, so an exception leaves both as they were. The count reaches the
// disk with the next flush().
std::uint64_t Engine::appendFragment()
{
    QUILLO_ASSERT(m_fragments.size() == m_info.fragmentCount, "Fragment list out of step with the column store info");
    // Keeps the total below the bound that load() enforces. With a capacity of 65536 the last
    // fragment allowed is the 65535th; one more would make exactly 2^32 rows.
    if (rowCount() + m_info.fragmentCapacity >= maxRows)
        throw std::runtime_error("Column store at " + m_path.string() + " is full.");
    auto fragment = StaticFragment::create(getFragmentPath(m_info.fragmentCount), m_info.fragmentCapacity, elementSizes(),
                                           m_migrationMode == ColumnStoreMigrationMode::purge);
    fragment->file().setBeforeWriteBack([this] {
        if (m_journal)
            m_journal->sync();
    });
    // A new file reads as zeros; only another empty id needs writing.
    if (m_emptyValue != IdBytes{}) {
        std::vector<IdBytes> ids(std::max<std::uint32_t>(256, m_info.fragmentCapacity), m_emptyValue);
        fragment->writeFixed(0, 0, ids.data(), m_info.fragmentCapacity);
    }
    m_fragments.push_back(std::move(fragment));
    // Taken before the count grows: with 2 fragments of 100 rows the new fragment starts at row
    // 200.
    std::uint64_t first = rowCount();
    ++m_info.fragmentCount;
    return first;
}

// Moves firstFree forward to the next row with an empty id, or to rowCount() when none is left,
// which makes the next takeFreeRow() append a fragment.
void Engine::bumpFirstFree()
{
    std::array<IdBytes, 256> ids;
    const std::uint64_t total = rowCount();
    while (m_info.firstFree < total) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(ids.size(), total - m_info.firstFree));
        auto [fragment, slot] = locate(m_info.firstFree);
        // A read must not cross a fragment. With a capacity of 100, firstFree 90 and 200 rows in
        // total, n goes from 110 down to 10, and the next round starts at row 100.
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_info.fragmentCapacity - slot));
        fragment->readFixed(0, slot, ids.data(), n);
        for (std::size_t i = 0; i < n; ++i)
            if (isEmptyId(ids[i])) {
                m_info.firstFree += i;
                return;
            }
        m_info.firstFree += n;
    }
}

// The first free row, appending a fragment when none is left; under the file mutex.
std::uint64_t Engine::takeFreeRow()
{
    if (m_path.empty())
        throw std::runtime_error("Accessing disposed column store.");
    std::uint64_t row = m_info.firstFree;
    if (row >= rowCount())
        row = appendFragment();
    // The row still has an empty id here, so moving past it keeps bumpFirstFree() from finding it
    // again.
    m_info.firstFree = row + 1;
    return row;
}

// An empty id would leave the row looking free, so such a key is refused.
std::uint64_t Engine::allocRow(const IdBytes& key)
{
    QUILLO_ASSERT(!isEmptyId(key), "Attempt to allocate a row with the empty id");
    std::lock_guard lock(m_fileMutex);
    const std::uint64_t row = takeFreeRow();
    rawWriteFixed(0, row, key.data());
    bumpFirstFree();
    m_flushAction->nudge();
    return row;
}

std::uint64_t Engine::allocRowWith(RowView record)
{
    QUILLO_ASSERT(record.size() == m_layout.size() && record[0].size() == 16, "Record does not match the column layout");
    IdBytes key;
    std::memcpy(key.data(), record[0].data(), 16);
    QUILLO_ASSERT(!isEmptyId(key), "Attempt to allocate a row with the empty id");
    std::lock_guard lock(m_fileMutex);
    const std::uint64_t row = takeFreeRow();
    rawWriteRecord(row, record);
    // The id goes last, so the row keeps looking free until its other columns are written.
    rawWriteFixed(0, row, key.data());
    bumpFirstFree();
    return row;
}

// Only the id is overwritten, and firstFree is not lowered. Lowering it would hide live rows
// behind it from forEachId() and could make flush() drop their fragments.
void Engine::deallocRow(std::uint64_t row)
{
    std::lock_guard lock(m_fileMutex);
    rawWriteFixed(0, row, m_emptyValue.data());
}

void Engine::rawReadFixed(std::size_t column, std::uint64_t row, void* destination)
{
    auto [fragment, slot] = locate(row);
    fragment->readFixed(column, slot, destination);
}

// For fixed-size columns. The range is split at fragment borders: with a capacity of 100, 20 rows
// from row 95 are read as 5 and then 15.
void Engine::rawReadFixedRange(std::size_t column, std::uint64_t start, void* destination, std::size_t count)
{
    auto* out = static_cast<char*>(destination);
    const std::size_t size = m_layout.at(column).info.elementSize;
    while (count > 0) {
        auto [fragment, slot] = locate(start);
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_info.fragmentCapacity - slot));
        fragment->readFixed(column, slot, out, n);
        out += n * size;
        start += n;
        count -= n;
    }
}

void Engine::rawWriteFixed(std::size_t column, std::uint64_t row, const void* source)
{
    journalWrite(row);
    auto [fragment, slot] = locate(row);
    fragment->writeFixed(column, slot, source);
}

DynamicEntry Engine::rawEntry(std::size_t column, std::uint64_t row)
{
    auto [fragment, slot] = locate(row);
    auto entry = fragment->readEntry(column, slot);
    fragment->checkEntry(entry);
    return entry;
}

// Unlike rawEntry() this does not check the entries; rawCheckEntry() does that for a single one.
void Engine::rawReadEntries(std::size_t column, std::uint64_t start, DynamicEntry* destination, std::size_t count)
{
    while (count > 0) {
        auto [fragment, slot] = locate(start);
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_info.fragmentCapacity - slot));
        fragment->readEntries(column, slot, destination, n);
        destination += n;
        start += n;
        count -= n;
    }
}

void Engine::rawReadDynamic(std::uint64_t row, DynamicEntry entry, void* destination)
{
    auto [fragment, slot] = locate(row);
    fragment->readDynamic(entry, destination);
}

void Engine::rawCheckEntry(std::uint64_t row, DynamicEntry entry)
{
    auto [fragment, slot] = locate(row);
    fragment->checkEntry(entry);
}

void Engine::rawWriteValue(std::size_t column, std::uint64_t row, std::string_view bytes)
{
    journalWrite(row);
    auto [fragment, slot] = locate(row);
    fragment->writeValue(column, slot, bytes);
}

RowBytes Engine::rawReadRow(std::uint64_t row)
{
    auto [fragment, slot] = locate(row);
    RowBytes values(m_layout.size());
    for (std::size_t c = 0; c < m_layout.size(); ++c) {
        auto size = m_layout[c].info.elementSize;
        if (size != 0) {
            values[c].resize(size);
            fragment->readFixed(c, slot, values[c].data());
        } else {
            auto entry = fragment->readEntry(c, slot);
            // Checked before the resize, so that a damaged length does not decide how much memory
            // is allocated.
            fragment->checkEntry(entry);
            values[c].resize(entry.length);
            fragment->readDynamic(entry, values[c].data());
        }
    }
    return values;
}

// One journal entry covers the whole row. The loop starts at column 1 because callers write the id
// separately.
void Engine::rawWriteRecord(std::uint64_t row, RowView record)
{
    QUILLO_ASSERT(record.size() == m_layout.size(), "Record does not match the column layout");
    journalWrite(row);
    auto [fragment, slot] = locate(row);
    for (std::size_t c = 1; c < m_layout.size(); ++c) {
        auto size = m_layout[c].info.elementSize;
        if (size != 0) {
            QUILLO_ASSERT(record[c].size() == size, "Record value does not match its column");
            fragment->writeFixed(c, slot, record[c].data());
        } else {
            fragment->writeValue(c, slot, record[c]);
        }
    }
}

void Engine::rawWriteRow(std::uint64_t row, const RowBytes& record)
{
    rawWriteFixed(0, row, record[0].data());
    std::vector<std::string_view> view(record.begin(), record.end());
    rawWriteRecord(row, view);
}

// The callback runs without the mutex, so a row may have changed since its id was read. Freed rows
// are reported too, with the empty id. For 300 rows the batches hold 256 and 44, and the next
// start, 512, ends the loop.
int Engine::forEachId(const std::function<int(std::uint64_t, const IdBytes&)>& callback)
{
    std::array<IdBytes, 256> ids;
    for (std::uint64_t start = 0;; start += ids.size()) {
        std::size_t n = 0;
        {
            std::lock_guard lock(m_fileMutex);
            // Read anew for each batch, since the store can shrink while the mutex is free.
            std::uint64_t end = std::min(m_info.firstFree, rowCount());
            if (start >= end)
                return 0;
            n = static_cast<std::size_t>(std::min<std::uint64_t>(ids.size(), end - start));
            rawReadFixedRange(0, start, ids.data(), n);
        }
        for (std::size_t i = 0; i < n; ++i)
            if (int result = callback(start + i, ids[i]))
                return result;
        // Batch 255 ends with row 65535, so the first yield comes after 65536 rows. Outside a task
        // there is nothing to yield to.
        if ((start / ids.size()) % 256 == 255 && inTask())
            yield(); // every 64K rows
    }
}

// Until the journal is cleared at the end, a failure or crash leaves the changed rows named in it,
// and the next load frees them.
void Engine::flush()
{
    QUILLO_ASSERT(!m_path.empty(), "Attempt to flush closed column store");
    std::lock_guard lock(m_fileMutex);
    const std::uint64_t capacity = m_info.fragmentCapacity;
    // Keeps the fragment that contains firstFree and drops those after it. With a capacity of 100,
    // firstFree 99 keeps 1 fragment and firstFree 100 keeps 2, so a free row remains available.
    const auto keep = static_cast<std::size_t>(
        std::min<std::uint64_t>((m_info.firstFree + capacity) / capacity, std::numeric_limits<std::uint32_t>::max()));
    const bool dropping = keep < m_fragments.size();
    const bool dirty = std::any_of(m_fragments.begin(), m_fragments.end(), [](const auto& f) { return f->file().dirty(); });
    // m_writtenInfo is compared as well, because m_info can change without any fragment being
    // dirty.
    if (!dropping && !dirty && m_journal->empty() && m_writtenInfo == m_info)
        return;

    // Write-ahead: the journal is on the disk before any fragment byte.
    m_journal->sync();
    const std::size_t kept = std::min(keep, m_fragments.size());
    try {
        for (std::size_t i = 0; i < kept; ++i)
            m_fragments[i]->sync();
    } catch (const std::exception&) {
        columnStoreLog.error("Failed to flush column store fragment to disk: {}", m_path.string());
        throw;
    }
    // The lower count has to be in m_info to be written; if the write fails it is put back, as the
    // fragments are all still in the list.
    const auto previousCount = m_info.fragmentCount;
    try {
        if (dropping)
            m_info.fragmentCount = static_cast<std::uint32_t>(kept);
        writeFormatFile();
    } catch (const std::exception&) {
        m_info.fragmentCount = previousCount;
        columnStoreLog.error("Failed to write column store format file to disk: {}", m_path.string());
        throw;
    }
    if (dropping) {
        // "format.json" no longer names them.
        for (std::size_t i = kept; i < m_fragments.size(); ++i) {
            auto fragmentPath = m_fragments[i]->path();
            m_fragments[i]->discard();
            blocking([&] { removeFile(fragmentPath); });
        }
        m_fragments.resize(kept);
    }
    m_journal->clear();
}

// Used by the delayed flush, which has no caller to hand an exception to.
void Engine::flushNothrow()
{
    try {
        flush();
    } catch (const std::exception& error) {
        columnStoreLog.error("Failed to flush column store at {}: {}", m_path.string(), error.what());
    }
}

void Engine::close()
{
    if (m_flushAction) {
        // Runs before the lock below because flush() takes the same mutex. A failed flush is only
        // logged, and closing goes on.
        m_flushAction->execute();
        m_flushAction->shutdown();
    }
    std::lock_guard lock(m_fileMutex);
    // Fragments close before the journal because their write-back callback still syncs it.
    for (auto& fragment : m_fragments)
        fragment->close();
    m_fragments.clear();
    if (m_journal)
        m_journal->close();
    m_journal.reset();
    m_info = ColumnStoreInfo{};
    m_writtenInfo.reset();
    // From here on isOpen() is false, locate() throws and the destructor has nothing left to do.
    m_path.clear();
}

} // namespace quillo::columnstore
