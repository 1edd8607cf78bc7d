#pragma once
// The "journal" of a column store: the number of every row written since
// the last complete flush, 8 bytes little-endian each. A row named in it at
// start-up may be torn and is freed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/storage/NativeFiles.h"

namespace quillo::columnstore {

class RowJournal {
public:
    explicit RowJournal(std::filesystem::path path) : m_path(std::move(path)) {}
    RowJournal(const RowJournal&) = delete;
    RowJournal& operator=(const RowJournal&) = delete;
    ~RowJournal() { close(); }

    // Opens the journal, creating it when missing, and returns the rows it
    // names in ascending order (a trailing partial entry is ignored). The
    // journal keeps them until clear().
    std::vector<std::uint64_t> open();
    // Records a row before its first write since the last flush. The
    // entry waits in memory until the next sync, which comes before any
    // byte of the row reaches its fragment file.
    void notifyModifiedRow(std::uint64_t row);
    // Writes the waiting entries in one append and makes the recorded rows
    // durable; a no-op when they are. Safe to call without the store's
    // mutex: rows recorded meanwhile stay unsynced.
    void sync();
    // Empties the journal durably (after a complete flush).
    void clear();
    void close();

    bool empty() const { return m_length == 0; }
    bool isOpen() const { return m_fd >= 0; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_length = 0; // including the entries not yet written
    std::string m_unwritten;
    bool m_synced = true;
    std::uint64_t m_changes = 0; // counts records and clears
    std::unordered_set<std::uint64_t> m_modifiedRows;
};

} // namespace quillo::columnstore
