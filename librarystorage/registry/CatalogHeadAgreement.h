#pragma once
// Whether a loaded catalog and its library's HEAD revision hold one state,
// and bringing a catalog that lags its HEAD, or left HEAD's line before it,
// into step with HEAD.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "librarybase/revision/RevisionID.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo {
class BramoLibraryStorageFolder;
class KnownFileStates;
class Library;
class LibraryRevStorage;
} // namespace quillo

namespace quillo::registry {

enum class CatalogHeadState {
    agreed,      // the catalog's shared graph is HEAD's, or there is no HEAD
    behindHead,  // the catalog holds an ancestor of HEAD: HEAD was stored, the catalog not
    aheadOfHead, // the catalog holds HEAD's state and changes not stored as a revision yet
    divergedFromHead // the catalog holds changes HEAD lacks, made on an ancestor of HEAD
};

struct CatalogHeadComparison {
    CatalogHeadState state = CatalogHeadState::agreed;
    // The revision of HEAD's history the catalog descends from: for
    // behindHead the one it holds, for aheadOfHead HEAD. All zero when the
    // catalog diverged from no revision the search found.
    RevisionID base;
};

// Agreement costs one serialisation of the graph and one hash: the
// catalog's id with HEAD's parents and headers (from the store's index) is
// HEAD's id exactly when both hold the same records. Anything else reads
// revisions and searches HEAD's history for the catalog's base.
CatalogHeadComparison compareCatalogWithHead(Library& library, LibraryRevStorage& revisions,
                                             std::optional<std::int64_t> catalogWrittenAt = {});

// The same comparison begun while the library is read, so that its caller
// goes on meanwhile: first the id of the records read from the catalog
// file, on a worker while the graph is built from them; when that is not
// HEAD's (load-time repairs, an older schema), the id of the library's graph,
// serialised in a task of its own. Until the result is taken nothing may
// change the library or the revision store.
class CatalogHeadCheck {
public:
    // HEAD as the store holds it now; `catalogWrittenAt` is when the catalog
    // file was last written, in seconds since 1970.
    explicit CatalogHeadCheck(LibraryRevStorage& revisions, std::optional<std::int64_t> catalogWrittenAt = {});
    // Waits for what was begun when the result was not taken.
    ~CatalogHeadCheck();
    CatalogHeadCheck(const CatalogHeadCheck&) = delete;
    CatalogHeadCheck& operator=(const CatalogHeadCheck&) = delete;

    // The records read from the catalog file, the library's root record
    // last; they must not change. The check lets go of them on a worker.
    void checkCatalogRecords(std::shared_ptr<const std::vector<SerializedNode>> records);
    // The library read from them, once it is built.
    void checkLibrary(Library& library);
    // Waits for the ids; when neither is HEAD's, compares further. Once only,
    // after checkLibrary.
    CatalogHeadComparison result();

private:
    struct Pending;
    std::unique_ptr<Pending> m_pending;
};

// Makes the library hold HEAD's state: for a catalog behind HEAD, or one
// with no known base, HEAD's state as it is; for a diverged one the
// three-way merge from its base, HEAD's side winning a node both changed.
// A file it brings is marked missing until it is found or fetched unless
// its place holds a regular file (of the size `fileStates` last knew, when
// it knows one) with the file's checksum: the bytes of another file never
// count as its own. One whose checksum is not known yet is left to the
// change check.
void bringCatalogToHead(Library& library, LibraryRevStorage& revisions, const CatalogHeadComparison& comparison,
                        const KnownFileStates* fileStates = nullptr);
// The same for a library folder, whose disk must end as the catalog says:
// an event or shoe-box folder HEAD brings without a folder here takes its
// own folder at the place the organiser gives it (its catalog file names
// it and this library), twins joined into one with no folder here take the
// folder of the emptied one, and the files whose place HEAD changed are
// recorded in the folder's pending moves, which the caller finishes once
// the catalog is saved.
void bringCatalogToHead(BramoLibraryStorageFolder& storage, LibraryRevStorage& revisions,
                        const CatalogHeadComparison& comparison, const KnownFileStates* fileStates = nullptr);

} // namespace quillo::registry
