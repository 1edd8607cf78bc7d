#pragma once
// The untyped engine of a column store: a folder of fragment files, its
// "format.json" and row journal, row allocation, the delayed flush,
// defragmentation and format conversion. ColumnStore<Row> puts the row
// record's types on top.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/columnstore/ColumnStoreInfo.h"
#include "base/columnstore/RowJournal.h"
#include "base/columnstore/StaticFragment.h"
#include "core/runtime/TaskMutex.h"

namespace quillo {

class DelayedAction;

enum class ColumnStoreMigrationMode : std::int32_t { autoConvert = 0, purge = 1 };

// (done, total); false stops the run.
using ColumnStoreProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

namespace columnstore {

using IdBytes = std::array<std::uint8_t, 16>;

struct ColumnDefinition {
    ColumnInfo info;
    // The bytes of a fixed-size column's default (conversion fills with it).
    std::string defaultBytes;
};

// A whole row: per column the fixed bytes or the variable-size value.
using RowBytes = std::vector<std::string>;
// The same without owning the bytes.
using RowView = std::span<const std::string_view>;

class Engine {
public:
    // Opens the store folder, creating it (one level) when missing.
    Engine(std::filesystem::path path, std::uint32_t fragmentCapacity, IdBytes emptyValue,
           std::vector<ColumnDefinition> layout, ColumnStoreMigrationMode mode);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    TaskMutex& mutex() { return m_fileMutex; }
    const IdBytes& emptyValue() const { return m_emptyValue; }
    std::uint32_t fragmentCapacity() const { return m_info.fragmentCapacity; }
    std::uint32_t fragmentCount() const { return m_info.fragmentCount; }
    std::uint64_t firstFree() const { return m_info.firstFree; }
    std::uint64_t rowCount() const { return std::uint64_t(m_info.fragmentCapacity) * m_info.fragmentCount; }
    std::uint64_t maxIndex() const { return rowCount() - 1; }
    std::filesystem::path getFragmentPath(std::uint64_t index) const;
    const std::vector<ColumnDefinition>& layout() const { return m_layout; }

    // Row allocation and release, each under the mutex.
    std::uint64_t allocRow(const IdBytes& key);
    void deallocRow(std::uint64_t row);
    // Allocates a row and writes the whole record in one hold of the mutex.
    std::uint64_t allocRowWith(RowView record);

    void flush();
    void flushNothrow();
    void close();
    bool isOpen() const { return !m_path.empty(); }

    // Column access for callers that hold the mutex. Writes journal the row
    // and nudge the delayed flush before any byte changes.
    void rawReadFixed(std::size_t column, std::uint64_t row, void* destination);
    void rawReadFixedRange(std::size_t column, std::uint64_t start, void* destination, std::size_t count);
    void rawWriteFixed(std::size_t column, std::uint64_t row, const void* source);
    // The entry of a variable-size value, checked against its file.
    columnstore::DynamicEntry rawEntry(std::size_t column, std::uint64_t row);
    void rawReadEntries(std::size_t column, std::uint64_t start, DynamicEntry* destination, std::size_t count);
    // Reads an entry of the row's fragment straight into the caller's buffer.
    void rawReadDynamic(std::uint64_t row, DynamicEntry entry, void* destination);
    // Throws when the entry points past the end of the row's fragment.
    void rawCheckEntry(std::uint64_t row, DynamicEntry entry);
    void rawWriteValue(std::size_t column, std::uint64_t row, std::string_view bytes);
    RowBytes rawReadRow(std::uint64_t row);
    // Writes every column but the id.
    void rawWriteRecord(std::uint64_t row, RowView record);
    void rawWriteRow(std::uint64_t row, const RowBytes& record);

    // Calls back with (row, id) for every row below the first free one, in
    // batches of 256 read under the mutex; a non-zero answer stops it.
    int forEachId(const std::function<int(std::uint64_t, const IdBytes&)>& callback);

    // Row defragmentation (sort by id), its score, and the compaction of the
    // variable-size data.
    bool defragment(const std::function<bool(const IdBytes&, const IdBytes&)>& sortPredicate,
                    const std::function<void(const IdBytes&, std::uint64_t)>& onMove,
                    const ColumnStoreProgress& onProgress);
    double computeFragmentationScore(const std::function<bool(const IdBytes&, const IdBytes&)>& sortPredicate);
    bool defragmentDynamic(const ColumnStoreProgress& onProgress);

    // Temporary files of the folder.
    static constexpr const char* convertFileName = "convert.tmp.cs";
    static constexpr const char* compactFileName = "compact.tmp.cs";

private:
    struct Located {
        StaticFragment* fragment;
        std::uint64_t slot;
    };
    Located locate(std::uint64_t row);
    void journalWrite(std::uint64_t row);
    bool isEmptyId(const IdBytes& id) const { return id == m_emptyValue; }
    std::vector<std::uint32_t> elementSizes() const;
    std::vector<ColumnInfo> expectedColumns() const;
    bool needsUpgrade() const;

    void load();
    void replayJournal();
    void discardStore();
    void writeFormatFile();
    void closeFragments(bool discardChanges);
    void removeStrayFragments();
    std::uint64_t takeFreeRow();
    std::uint64_t appendFragment();
    void bumpFirstFree();
    void autoConvertFragment(const std::filesystem::path& fragmentPath);
    void releaseDefragmenting();
    bool compactFragment(std::uint32_t fragment, std::uint64_t& done, std::uint64_t total,
                         const ColumnStoreProgress& onProgress);

    std::filesystem::path m_path;
    ColumnStoreInfo m_info;
    std::optional<ColumnStoreInfo> m_writtenInfo;
    IdBytes m_emptyValue;
    std::vector<ColumnDefinition> m_layout;
    std::vector<std::unique_ptr<StaticFragment>> m_fragments;
    TaskMutex m_fileMutex;
    bool m_defragmenting = false;
    std::shared_ptr<DelayedAction> m_flushAction;
    ColumnStoreMigrationMode m_migrationMode;
    std::unique_ptr<RowJournal> m_journal;
    // Rows written while the compaction of a fragment copies its values.
    std::optional<std::unordered_set<std::uint64_t>> m_writtenDuringCompaction;
};

} // namespace columnstore
} // namespace quillo
