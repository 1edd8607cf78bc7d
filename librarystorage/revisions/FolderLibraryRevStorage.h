#pragma once
// The revision history of a library kept in one folder: a file per
// revision, named by its id and holding a full revision ("BS02") or a diff
// against a base revision ("BD02"), and a HEAD file naming the current
// revision. Revisions are stored as diffs while their chain of diffs down
// to a full revision stays at most 8 long.
//
// Used on the event loop. File access and the store's operations are
// serialised by one task mutex; reading, parsing, hashing and writing run on
// worker threads. The queries answer from memory and never suspend.
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "core/runtime/TaskMutex.h"
#include "librarystorage/revisions/HeadRecordReuse.h"
#include "librarystorage/revisions/LibraryRevStorage.h"
#include "librarystorage/revisions/RevisionIndex.h"

namespace quillo {

class FolderLibraryRevStorage final : public LibraryRevStorage {
public:
    static constexpr int maxDiffChain = 8;

    FolderLibraryRevStorage(std::filesystem::path basePath, RevisionIndex index, const RevisionID& head);

    RevisionsChangeSocket revisionsChangeSignal() override { return RevisionsChangeSocket(m_changed); }
    RevisionID head() const override { return m_head; }
    void resetHead(const RevisionID& revision) override;
    std::vector<RevisionInfo> getRevisions() const override;
    std::optional<RevisionInfo> getRevision(const RevisionID& revision) const override;
    LibraryRevision loadFullRevision(const RevisionID& revision) override;
    RevisionDiff diffRevisions(const RevisionID& base, const RevisionID& target) override;
    LibraryRevision storeNewHeadRevision(Library& library) override;
    bool storeNewHeadRevision(const LibraryRevision& revision, bool skipIfUnchanged) override;
    void storeRevision(const LibraryRevision& revision, bool skipIfUnchanged) override;
    void storeRevision(const RevisionDiff& diff, bool skipIfUnchanged) override;
    void deleteRevision(const RevisionID& revision) override;
    // Not provided by this store: always throws.
    std::uint64_t countFileSizes(const RevisionID& revision) override;
    void releaseHeadRevision() override;

    const std::filesystem::path& basePath() const { return m_basePath; }
    // Whether the store holds the revision as a diff; false for a full or unknown one.
    bool isStoredAsDiff(const RevisionID& revision) const;

private:
    // The callers hold m_ioMutex.
    LibraryRevision doLoadFullRevision(const RevisionID& revision);
    RevisionDiff doLoadDiffRevision(const RevisionID& revision);
    // `knownDiff`, when given, is the diff of the revision to its first parent.
    bool doStoreRevision(const LibraryRevision& revision, bool skipIfUnchanged, bool forceFull,
                         const RevisionDiff* knownDiff = nullptr);
    bool doStoreRevision(const RevisionDiff& diff, bool skipIfUnchanged, bool forceFull);
    void doResetHead(const RevisionID& revision);
    // Whether a new revision whose diff would apply to `base` is stored as a diff.
    bool storeAsDiff(const RevisionID& base) const;
    // Refuses an all-zero id and, unless skipping or rewriting, a held one.
    // True when the store holds the revision already and skipping is asked.
    bool alreadyHeld(const RevisionID& id, bool skipIfUnchanged, bool forceFull) const;
    void writeRevisionFile(const RevisionID& id, const LibraryRevision* full, const RevisionDiff* diff);
    // The diff applied to its base; refused when that does not give the diff's id.
    LibraryRevision validateDiff(const RevisionDiff& diff);
    void ensureFullRevision(const RevisionID& revision);
    void rememberHeadRevision(const LibraryRevision& revision);

    std::filesystem::path m_basePath;
    RevisionIndex m_index;
    RevisionID m_head;
    TaskMutex m_ioMutex;
    Signal<> m_changed;
    // The last full revision made, stored or loaded at HEAD, so that the next
    // head store diffs against it without reading the chain again.
    std::shared_ptr<const LibraryRevision> m_headRevision;
    // The records of the last HEAD made from a library, for the next one.
    HeadRecordReuse m_reuse;
    // Revision files whose content was checked against their names.
    std::unordered_set<RevisionID> m_verified;
};

// Opens the store in `folder` (created with its parents when missing):
// reads HEAD, recovering a missing or damaged one, and indexes the
// revisions reachable from it. A history of the earlier file format is
// cleared.
std::unique_ptr<FolderLibraryRevStorage> openRevStorage(const std::filesystem::path& folder);

} // namespace quillo
