// The folder store's queries, HEAD, loading and diffing.
#include "librarystorage/revisions/FolderLibraryRevStorage.h"

#include <mutex>
#include <stdexcept>

#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarystorage/revisions/HeadFile.h"
#include "librarystorage/revisions/MappedFile.h"
#include "librarystorage/revisions/RevisionFile.h"
#include "librarystorage/revisions/RevisionFileNames.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.storage.folderrevstorage");

// Reads and parses a revision file on a worker thread. The id inside must
// be the one the name gives; with `verifyContent` a full revision's content
// is hashed and must give that id too.
RevisionFileContent readRevision(const std::filesystem::path& folder, const RevisionID& id, bool verifyContent)
{
    return runInWorker([&] {
        const auto path = revisionFilePath(folder, id);
        // The mapping lasts only for this inner lambda; the checks below work on the parsed
        // content.
        RevisionFileContent content = [&] {
            const MappedFile file(path);
            return readRevisionFile(file.bytes(), false);
        }();
        // A reference into content, whichever of the two record kinds it holds.
        const RevisionInfo& info = std::visit([](const auto& record) -> const RevisionInfo& { return record.info; },
                                              content);
        if (info.hash != id)
            throw std::runtime_error("Revision file " + path.string() + " holds revision " + info.hash.toHexString()
                                     + ".");
        // A diff passes unhashed even when verifyContent is set; doLoadFullRevision checks the id
        // of what the diffs produce.
        if (verifyContent)
            if (const auto* full = std::get_if<LibraryRevision>(&content))
                full->verifyHash();
        return content;
    });
}

} // namespace

FolderLibraryRevStorage::FolderLibraryRevStorage(std::filesystem::path basePath, RevisionIndex index,
                                                 const RevisionID& head)
    : m_basePath(std::move(basePath)), m_index(std::move(index)), m_head(head)
{
}

// Answered from the index alone, in its order; no revision file is read.
std::vector<RevisionInfo> FolderLibraryRevStorage::getRevisions() const
{
    std::vector<RevisionInfo> infos;
    infos.reserve(m_index.size());
    for (const auto& entry : m_index.entries())
        infos.push_back(entry.info);
    return infos;
}

std::optional<RevisionInfo> FolderLibraryRevStorage::getRevision(const RevisionID& revision) const
{
    if (const auto* entry = m_index.find(revision))
        return entry->info;
    return std::nullopt;
}

bool FolderLibraryRevStorage::isStoredAsDiff(const RevisionID& revision) const
{
    // An unknown revision gives false as well, so false does not prove that a full file exists.
    const auto* entry = m_index.find(revision);
    return entry && entry->isDiff;
}

void FolderLibraryRevStorage::resetHead(const RevisionID& revision)
{
    // The public methods take m_ioMutex and the "do" variants do not, so a method already holding
    // it can call those.
    std::lock_guard lock(m_ioMutex);
    doResetHead(revision);
}

void FolderLibraryRevStorage::doResetHead(const RevisionID& revision)
{
    if (revision.isZero())
        throw std::runtime_error("Attempt to clear HEAD revision");
    if (!m_index.contains(revision))
        throw std::runtime_error("Attempt to set unknown HEAD revision");
    // No previous id is passed while HEAD has never been set.
    const std::optional<RevisionID> previous = m_head.isZero() ? std::nullopt : std::optional(m_head);
    // The file is written before m_head changes: if writing throws, the store keeps its old head
    // and its kept revision.
    runInWorker([&] { writeHead(m_basePath, previous, revision); });
    m_head = revision;
    if (m_headRevision && m_headRevision->info.hash != revision)
        m_headRevision.reset();
    m_changed.emit();
}

void FolderLibraryRevStorage::rememberHeadRevision(const LibraryRevision& revision)
{
    if (revision.info.hash == m_head)
        m_headRevision = std::make_shared<const LibraryRevision>(revision);
}

// The next load of HEAD reads files again, but m_verified keeps its ids, so a full file already
// checked is not hashed a second time.
void FolderLibraryRevStorage::releaseHeadRevision()
{
    std::lock_guard lock(m_ioMutex);
    if (!m_headRevision)
        return;
    // The copy shares the records; once the member is gone it holds the last reference.
    LibraryRevision held = *m_headRevision;
    m_headRevision.reset();
    releaseOnWorker(std::move(held));
}

LibraryRevision FolderLibraryRevStorage::loadFullRevision(const RevisionID& revision)
{
    std::lock_guard lock(m_ioMutex);
    return doLoadFullRevision(revision);
}

// Follows the bases until a full revision turns up. With C a diff on B, B a diff on A and A full,
// diffs becomes [C, B] and full is A. The caller must hold m_ioMutex.
LibraryRevision FolderLibraryRevStorage::doLoadFullRevision(const RevisionID& revision)
{
    // Down the chain of bases to a full revision, newest diff first.
    std::vector<RevisionDiff> diffs;
    // Ids already visited; without them, diffs naming each other as base would keep this loop
    // running forever.
    std::unordered_set<RevisionID> seen;
    LibraryRevision full;
    RevisionID current = revision;
    for (;;) {
        if (!seen.insert(current).second)
            throw std::runtime_error("The diffs of revision " + revision.toHexString() + " form a loop.");
        // The kept head may end the chain at any point: if B is HEAD and kept, loading C reads
        // only C's file.
        if (m_headRevision && m_headRevision->info.hash == current) {
            full = *m_headRevision;
            break;
        }
        // A full file's content is hashed only until its id is in m_verified.
        RevisionFileContent content = readRevision(m_basePath, current, !m_verified.contains(current));
        if (auto* record = std::get_if<LibraryRevision>(&content)) {
            m_verified.insert(current);
            full = std::move(*record);
            break;
        }
        diffs.push_back(std::move(std::get<RevisionDiff>(content)));
        current = diffs.back().baseRevision;
    }
    // The revision was stored in full or was the kept head, so there is nothing to patch.
    if (diffs.empty()) {
        rememberHeadRevision(full);
        return full;
    }

    // Revisions are values: combining and patching run on a worker while the loop goes on.
    LibraryRevision result = runInWorker([&] {
        // Combining starts at the newest diff and puts each older one in front: combineDiffs(B, C)
        // leads from A to C, so full is patched only once.
        RevisionDiff combined = std::move(diffs.front());
        for (std::size_t i = 1; i < diffs.size(); ++i)
            combined = combineDiffs(diffs[i], combined);
        return patchRevision(full, combined);
    });
    releaseOnWorker(std::move(full));
    // Checked before the id enters m_verified or the result is kept as head, so a mismatch leaves
    // neither behind.
    if (result.info.hash != revision)
        throw std::runtime_error("Revision content does not match its id " + revision.toHexString() + ".");
    m_verified.insert(revision);
    rememberHeadRevision(result);
    return result;
}

RevisionDiff FolderLibraryRevStorage::doLoadDiffRevision(const RevisionID& revision)
{
    // No hashing is asked for, since that applies to full revisions only; one found here throws
    // below.
    RevisionFileContent content = readRevision(m_basePath, revision, false);
    if (auto* diff = std::get_if<RevisionDiff>(&content))
        return std::move(*diff);
    throw std::runtime_error("Loading full revision as diff");
}

RevisionDiff FolderLibraryRevStorage::diffRevisions(const RevisionID& base, const RevisionID& target)
{
    std::lock_guard lock(m_ioMutex);
    // A stored diff with exactly this base is the answer already. With C stored on B, asking for B
    // to C reads one file, while A to C builds both full revisions and compares them.
    const auto* entry = m_index.find(target);
    if (entry && entry->isDiff && entry->diffBase == base)
        return doLoadDiffRevision(target);
    const LibraryRevision a = doLoadFullRevision(base);
    const LibraryRevision b = doLoadFullRevision(target);
    // Qualified, because the member of the same name hides the free function.
    return runInWorker([&] { return quillo::diffRevisions(a, b); });
}

std::uint64_t FolderLibraryRevStorage::countFileSizes(const RevisionID&)
{
    throw std::runtime_error("The folder revision store does not count file sizes.");
}

} // namespace quillo
