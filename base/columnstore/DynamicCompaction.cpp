// Compaction of the variable-size values: each fragment is rewritten into a
// temporary file with its live values packed in row order, which then
// replaces the fragment by a rename. Values are copied in batches, each read
// under the store's mutex; the last step, under the mutex, copies again what
// was written meanwhile, so no concurrent write is lost or redirected.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

#include "base/columnstore/Blocking.h"
#include "base/columnstore/ColumnStoreEngine.h"
#include "base/columnstore/IoTrace.h"
#include "core/Assert.h"

namespace quillo::columnstore {
namespace {

constexpr std::size_t batchBytes = 8 * 1024 * 1024;
constexpr std::size_t batchValues = 4096;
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
    // Sizes, syncs and renames the file onto the fragment.
    void commit(const std::filesystem::path& fragmentPath)
    {
        blocking([&] {
            if (::ftruncate(m_fd, static_cast<off_t>(m_staticSize + m_dynamicSize)) != 0)
                throwSystemError("Failed to size " + m_path.string(), errno);
            if (::fdatasync(m_fd) != 0)
                throwSystemError("Failed to sync " + m_path.string(), errno);
            traceIo("sync", m_path);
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

    // Copy the planned values, a batch per hold of the mutex.
    std::vector<std::vector<DynamicEntry>> placed(varColumns.size(), std::vector<DynamicEntry>(capacity));
    std::string buffer;
    for (std::size_t next = 0; next < jobs.size();) {
        done = progressAt(varColumns[jobs[next].column], jobs[next].slot);
        if (onProgress && !onProgress(done, total))
            return false;
        std::size_t first = next;
        buffer.clear();
        {
            std::lock_guard lock(m_fileMutex);
            StaticFragment& fragment = *m_fragments.at(f);
            // Read on a worker: the values may have to come from the disk.
            // Nobody else touches the fragment while the mutex is held.
            blocking([&] {
                while (next < jobs.size() && next - first < batchValues && buffer.size() < batchBytes) {
                    const Job& job = jobs[next++];
                    std::size_t at = buffer.size();
                    buffer.resize(at + job.entry.length);
                    fragment.readDynamic(job.entry, buffer.data() + at);
                }
            });
        }
        std::uint64_t offset = target->dynamicSize();
        target->append(buffer);
        for (std::size_t j = first; j < next; ++j) {
            placed[jobs[j].column][jobs[j].slot] = {static_cast<std::uint32_t>(offset), jobs[j].entry.length};
            offset += jobs[j].entry.length;
        }
    }

    // Under the mutex: copy what changed meanwhile, write the static area
    // with the new entries, and put the file in place.
    std::lock_guard lock(m_fileMutex);
    StaticFragment& fragment = *m_fragments.at(f);
    const auto& written = *m_writtenDuringCompaction;
    fragment.readFixed(0, 0, ids.data(), capacity);
    std::vector<std::vector<DynamicEntry>> entries(varColumns.size(), std::vector<DynamicEntry>(capacity));
    for (std::size_t v = 0; v < varColumns.size(); ++v) {
        fragment.readEntries(varColumns[v], 0, entries[v].data(), capacity);
        buffer.clear();
        std::uint64_t offset = target->dynamicSize();
        for (std::uint32_t slot = 0; slot < capacity; ++slot) {
            DynamicEntry now = entries[v][slot];
            DynamicEntry& result = entries[v][slot];
            if (isEmptyId(ids[slot]) || now.length == 0) {
                result = {};
                continue;
            }
            bool unchanged = !written.count(firstRow + slot) && now == planned[v][slot] && placed[v][slot].length == now.length;
            if (unchanged) {
                result = placed[v][slot];
                continue;
            }
            fragment.checkEntry(now);
            std::size_t at = buffer.size();
            buffer.resize(at + now.length);
            fragment.readDynamic(now, buffer.data() + at);
            result = {static_cast<std::uint32_t>(offset + at), now.length};
        }
        target->append(buffer);
    }
    // The static area as it is now, with the new entries.
    std::vector<char> chunk;
    for (std::size_t c = 0; c < m_layout.size(); ++c) {
        const auto& column = fragment.columns()[c];
        auto it = std::find(varColumns.begin(), varColumns.end(), c);
        if (it != varColumns.end()) {
            const auto& newEntries = entries[static_cast<std::size_t>(it - varColumns.begin())];
            target->writeAt(column.offset, newEntries.data(), newEntries.size() * sizeof(DynamicEntry));
            continue;
        }
        const std::uint64_t size = std::uint64_t(capacity) * column.entrySize;
        for (std::uint64_t at = 0; at < size; at += batchBytes) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(batchBytes, size - at));
            chunk.resize(n);
            blocking([&] { fragment.file().read(column.offset + at, chunk.data(), n); });
            target->writeAt(column.offset + at, chunk.data(), n);
        }
    }
    // Write-ahead: rows whose unflushed values the new file holds are named
    // in the journal on the disk before the file replaces the fragment.
    m_journal->sync();
    const auto fragmentPath = fragment.path();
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

} // namespace quillo::columnstore
