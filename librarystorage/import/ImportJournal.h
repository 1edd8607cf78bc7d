#pragma once
// What the imports of a library are about to place in its folder, kept in a
// hidden file there until the catalog lists it: a line per file of a batch
// (its node, its container, its place and its source), appended and synced
// before any file of the batch is placed, and a line per later change of a
// file's place, synced before the file moves there. After a kill or a power
// loss the load tells from it which files and temporaries in the folder are
// an import's (see InterruptedImports.h). Lines of other kinds, and lines cut
// short, are passed over; a line of ours that cannot be read (a place that
// is not a plain path below the library folder, say) is counted as damaged
// and passed over too. Blocking: run on a worker thread.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/url/URLPath.h"
#include "librarybase/node/NodeID.h"

namespace quillo {

inline constexpr const char* importJournalName = ".quillo-import-journal";

// One file of a batch, as planned.
struct PlannedImport {
    NodeID file;
    bool intoEvent = false; // else into a shoe-box folder
    NodeID container;
    std::string containerPath; // a shoe-box folder's pattern path
    URLPath containerFolder;   // below the library folder
    URLPath target;            // below the library folder
    std::string source;        // the URL, as text
    bool keepSource = false;
    bool removeIfDuplicate = false;
    bool hidden = false;
    bool deduplicatedFilename = false;

    bool operator==(const PlannedImport&) const = default;
};

// A later place of a planned file.
struct ImportMove {
    NodeID file;
    URLPath target;

    bool operator==(const ImportMove&) const = default;
};

class ImportJournal {
public:
    explicit ImportJournal(std::filesystem::path libraryFolder);

    const std::filesystem::path& path() const { return m_path; }
    bool exists() const;

    // Each appends its lines and syncs them (and the file's entry when it is
    // new) before it returns.
    void recordPlans(std::span<const PlannedImport> plans) const;
    void recordMove(const ImportMove& move) const;
    // Removes the journal, synced in its folder; false when there was none.
    bool remove() const;

    // Up to `limit` records from `offset` on; `next` is where the next read
    // starts, `end` whether the file has no more.
    struct Page {
        std::vector<PlannedImport> plans;
        std::vector<ImportMove> moves;
        std::size_t damaged = 0; // lines of ours passed over
        std::uint64_t next = 0;
        bool end = false;
    };
    Page read(std::uint64_t offset, std::size_t limit) const;

private:
    std::filesystem::path m_path;
};

} // namespace quillo
