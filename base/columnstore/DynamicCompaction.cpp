// Compaction of the variable-size values: each fragment is rewritten into a
// temporary file with its live values packed in row order, which then
// replaces the fragment by a rename. The store's mutex is held for one value
// (or one slice of the fixed-size columns) at a time while the copy is made;
// rows written meanwhile are copied again, a row per hold, until a pass finds
// none, so the last hold only puts the synced file in place.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <unistd.h>

#include "base/columnstore/Blocking.h"
#include "base/columnstore/ColumnStoreEngine.h"
#include "base/columnstore/IoTrace.h"
#include "core/Assert.h"

namespace quillo::columnstore {
namespace {

// Copied values are appended to the new file in batches of this size.
constexpr std::size_t batchBytes = 8 * 1024 * 1024;
// The fixed-size columns are copied in slices of this size, one per hold.
constexpr std::size_t fixedSliceBytes = 256 * 1024;
// Passes over rows written meanwhile before the last one runs under one hold.
constexpr int catchUpPasses = 8;
constexpr std::uint64_t maxFileSize = std::uint64_t(1) << 32;

struct Job {
    std::size_t column; // index into the variable-size columns
    std::uint32_t slot;
    DynamicEntry entry;
};

// The packed copy of one fragment being written.
class CompactTarget {
public:
    CompactTarget(std::filesystem::path path, std::uint64_t staticSize) : m_path(std::move(path)), m_staticSize(staticSize)
    {
        m_fd = blocking([&] {
            int opened = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (opened < 0)
                throwSystemError("Failed to create " + m_path.string(), errno);
            return opened;
        });
    }
    ~CompactTarget()
    {
        if (m_fd >= 0) {
            Descriptor closing(m_fd);
            ::unlink(m_path.c_str());
        }
    }
    CompactTarget(const CompactTarget&) = delete;
    CompactTarget& operator=(const CompactTarget&) = delete;

    std::uint64_t dynamicSize() const { return m_dynamicSize; }

    // Appends values to the dynamic area.
    void append(const std::string& bytes)
    {
        if (bytes.empty())
            return;
        if (m_staticSize + m_dynamicSize + bytes.size() >= maxFileSize)
            throw std::runtime_error("Fragment is too large!");
        const std::uint64_t position = m_staticSize + m_dynamicSize;
        blocking([&] { CachedFile::pwriteAll(m_fd, position, bytes.data(), bytes.size(), m_path); });
        m_dynamicSize += bytes.size();
    }
    void writeAt(std::uint64_t position, const void* bytes, std::size_t count)
    {
        blocking([&] { CachedFile::pwriteAll(m_fd, position, bytes, count, m_path); });
    }
    // Sizes the file and waits until its data is on the disk.
    void sync()
    {
        blocking([&] {
            if (::ftruncate(m_fd, static_cast<off_t>(m_staticSize + m_dynamicSize)) != 0)
                throwSystemError("Failed to size " + m_path.string(), errno);
            if (::fdatasync(m_fd) != 0)
                throwSystemError("Failed to sync " + m_path.string(), errno);
        });
        traceIo("sync", m_path);
    }
    // Renames the synced file onto the fragment.
    void commit(const std::filesystem::path& fragmentPath)
    {
        blocking([&] {
            Descriptor closing(m_fd);
            m_fd = -1;
            closing.close();
            moveWithRetry(m_path, fragmentPath);
            syncDirectory(fragmentPath.parent_path());
        });
    }

private:
    std::filesystem::path m_path;
    std::uint64_t m_staticSize;
    std::uint64_t m_dynamicSize = 0;
    int m_fd = -1;
};

// Copies one row of the fragment into the new file as it is now: the
// elements of the fixed-size columns in place, the values of the
// variable-size columns appended, with their new entries.
void copyRow(StaticFragment& fragment, std::uint32_t slot, bool live, CompactTarget& target)
{
    std::string bytes;
    for (const auto& column : fragment.columns()) {
        if (column.entrySize != 0) {
            bytes.resize(column.entrySize);
            const std::uint64_t position = column.offset + std::uint64_t(slot) * column.entrySize;
            blocking([&] { fragment.file().read(position, bytes.data(), bytes.size()); });
            target.writeAt(position, bytes.data(), bytes.size());
            continue;
        }
        const std::uint64_t position = column.offset + std::uint64_t(slot) * sizeof(DynamicEntry);
        DynamicEntry entry;
        blocking([&] { fragment.file().read(position, &entry, sizeof entry); });
        DynamicEntry result;
        if (live && entry.length != 0) {
            fragment.checkEntry(entry);
            bytes.resize(entry.length);
            blocking([&] { fragment.readDynamic(entry, bytes.data()); });
            result = {static_cast<std::uint32_t>(target.dynamicSize()), entry.length};
            target.append(bytes);
        }
        target.writeAt(position, &result, sizeof result);
    }
}

} // namespace

bool Engine::defragmentDynamic(const ColumnStoreProgress& onProgress)
{
    std::uint32_t fragments = 0;
    {
        std::lock_guard lock(m_fileMutex);
        if (m_defragmenting)
            throw std::runtime_error("Another defragmentation is in progress.");
        m_defragmenting = true;
        fragments = m_info.fragmentCount;
    }
    struct Release {
        Engine* engine;
        ~Release() { engine->releaseDefragmenting(); }
    } release{this};

    const std::uint64_t total = std::uint64_t(fragments) * m_info.fragmentCapacity * m_layout.size();
    if (onProgress && !onProgress(0, total))
        return false;
    std::uint64_t done = 0;
    for (std::uint32_t f = 0; f < fragments; ++f)
        if (!compactFragment(f, done, total, onProgress))
            return false;
    if (onProgress && !onProgress(total, total))
        return false;
    return true;
}

bool Engine::compactFragment(std::uint32_t f, std::uint64_t& done, std::uint64_t total, const ColumnStoreProgress& onProgress)
{
    std::vector<std::size_t> varColumns;
    for (std::size_t c = 0; c < m_layout.size(); ++c)
        if (m_layout[c].info.elementSize == 0)
            varColumns.push_back(c);
    if (varColumns.empty())
        return true;
    const std::uint32_t capacity = m_info.fragmentCapacity;
    const std::uint64_t firstRow = std::uint64_t(f) * capacity;
    auto progressAt = [&](std::size_t column, std::uint32_t slot) {
        return (std::uint64_t(f) * m_layout.size() + column) * capacity + slot;
    };

    // The plan: every non-empty value of a live row, in packed order.
    std::vector<IdBytes> ids(capacity);
    std::vector<std::vector<DynamicEntry>> planned(varColumns.size(), std::vector<DynamicEntry>(capacity));
    std::vector<Job> jobs;
    std::unique_ptr<CompactTarget> target;
    {
        std::lock_guard lock(m_fileMutex);
        StaticFragment& fragment = *m_fragments.at(f);
        fragment.readFixed(0, 0, ids.data(), capacity);
        bool packed = true;
        std::uint64_t expected = 0;
        for (std::size_t v = 0; v < varColumns.size(); ++v) {
            fragment.readEntries(varColumns[v], 0, planned[v].data(), capacity);
            for (std::uint32_t slot = 0; slot < capacity; ++slot) {
                DynamicEntry entry = planned[v][slot];
                if (entry.length == 0)
                    continue;
                if (isEmptyId(ids[slot])) {
                    packed = false;
                    continue;
                }
                fragment.checkEntry(entry);
                packed = packed && entry.offset == expected;
                expected += entry.length;
                jobs.push_back({v, slot, entry});
            }
        }
        if (packed && fragment.fileSize() == fragment.dynamicOffset() + expected) {
            done = progressAt(m_layout.size(), 0);
            return true;
        }
        target = std::make_unique<CompactTarget>(m_path / compactFileName, fragment.dynamicOffset());
        m_writtenDuringCompaction.emplace();
    }
    struct StopWatching {
        Engine* engine;
        ~StopWatching() { engine->m_writtenDuringCompaction.reset(); }
    } stopWatching{this};

    // The planned values, one read per hold of the mutex, appended in batches.
    std::vector<std::vector<DynamicEntry>> placed(varColumns.size(), std::vector<DynamicEntry>(capacity));
    std::string buffer;
    std::uint64_t bufferStart = target->dynamicSize();
    for (const Job& job : jobs) {
        done = progressAt(varColumns[job.column], job.slot);
        if (onProgress && !onProgress(done, total))
            return false;
        {
            std::lock_guard lock(m_fileMutex);
            StaticFragment& fragment = *m_fragments.at(f);
            const std::size_t at = buffer.size();
            buffer.resize(at + job.entry.length);
            // On a worker: the value may have to come from the disk.
            blocking([&] { fragment.readDynamic(job.entry, buffer.data() + at); });
        }
        placed[job.column][job.slot] = {static_cast<std::uint32_t>(bufferStart + buffer.size() - job.entry.length),
                                        job.entry.length};
        if (buffer.size() >= batchBytes) {
            target->append(buffer);
            buffer.clear();
            bufferStart = target->dynamicSize();
        }
    }
    target->append(buffer);

    // The static area: the entries as planned, the fixed-size columns copied
    // a slice per hold.
    std::vector<char> slice;
    for (std::size_t c = 0; c < m_layout.size(); ++c) {
        const auto column = m_fragments.at(f)->columns()[c];
        auto it = std::find(varColumns.begin(), varColumns.end(), c);
        if (it != varColumns.end()) {
            const auto& entries = placed[static_cast<std::size_t>(it - varColumns.begin())];
            target->writeAt(column.offset, entries.data(), entries.size() * sizeof(DynamicEntry));
            continue;
        }
        const std::uint64_t size = std::uint64_t(capacity) * column.entrySize;
        for (std::uint64_t at = 0; at < size; at += fixedSliceBytes) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(fixedSliceBytes, size - at));
            slice.resize(n);
            {
                std::lock_guard lock(m_fileMutex);
                StaticFragment& fragment = *m_fragments.at(f);
                blocking([&] { fragment.file().read(column.offset + at, slice.data(), n); });
            }
            target->writeAt(column.offset + at, slice.data(), n);
        }
    }
    target->sync();
    m_journal->sync();

    // Under the mutex: a row of this fragment as it is now.
    auto copyWrittenRow = [&](std::uint64_t row) {
        if (row < firstRow || row - firstRow >= capacity)
            return;
        StaticFragment& fragment = *m_fragments.at(f);
        const auto slot = static_cast<std::uint32_t>(row - firstRow);
        IdBytes id;
        blocking([&] { fragment.readFixed(0, slot, id.data()); });
        copyRow(fragment, slot, !isEmptyId(id), *target);
    };

    // Rows written since the plan are copied again, a row per hold, and the
    // file synced, until a pass starts with none; after the last pass the
    // rest is copied and synced under one hold.
    for (int pass = 0;; ++pass) {
        std::vector<std::uint64_t> rows;
        {
            std::lock_guard lock(m_fileMutex);
            auto& written = *m_writtenDuringCompaction;
            if (written.empty() || pass == catchUpPasses) {
                if (!written.empty()) {
                    for (std::uint64_t row : std::exchange(written, {}))
                        copyWrittenRow(row);
                    target->sync();
                }
                // Write-ahead: rows whose unflushed values the new file holds
                // are named in the journal on the disk before the file
                // replaces the fragment.
                m_journal->sync();
                const auto fragmentPath = m_fragments.at(f)->path();
                target->commit(fragmentPath);
                m_fragments[f]->discard();
                m_fragments[f] = StaticFragment::open(fragmentPath, capacity, elementSizes());
                m_fragments[f]->file().setBeforeWriteBack([this] {
                    if (m_journal)
                        m_journal->sync();
                });
                done = progressAt(m_layout.size(), 0);
                return true;
            }
            rows.assign(written.begin(), written.end());
            written.clear();
        }
        for (std::uint64_t row : rows) {
            std::lock_guard lock(m_fileMutex);
            copyWrittenRow(row);
        }
        target->sync();
        m_journal->sync();
    }
}

} // namespace quillo::columnstore
