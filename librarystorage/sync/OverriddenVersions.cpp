#include "librarystorage/sync/OverriddenVersions.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarystorage/revisions/LibraryRevStorage.h"
#include "librarystorage/sync/MergeBase.h"
#include "librarystorage/sync/SanitizeNodes.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

using Checksums = std::unordered_map<NodeID, StrongChecksum>;
using FileIDs = std::unordered_set<NodeID>;

// The checksums the revision gives the files; a file it lacks is left out.
Checksums checksumsIn(const LibraryRevision& revision, const FileIDs& files)
{
    Checksums checksums;
    for (const SerializedNode& node : revision.nodes.span()) {
        if (node.type.view() != "file" || !files.contains(node.id))
            continue;
        if (const auto checksum = strongChecksumOf(node))
            checksums.emplace(node.id, *checksum);
    }
    return checksums;
}

// The files whose checksum differs between the two revisions.
FileIDs filesWithNewContent(const LibraryRevision& from, const LibraryRevision& to)
{
    FileIDs files;
    for (const ChangedNode& change : diffRevisions(from, to).nodes) {
        if (change.kind() != ChangedNode::Kind::modified || change.modified().type.view() != "file")
            continue;
        const auto& fields = change.modified().fields;
        if (std::any_of(
                fields.begin(), fields.end(), [](const NodeDiffField& f) { return f.name.view() == "checksum"; }))
            files.insert(change.id());
    }
    return files;
}

// The walk down the source's first-parent line goes through at most this
// many revisions (an index look-up each), and the search reads the
// revisions of at most this many merges, those nearest the target.
constexpr std::size_t walkLimit = 100'000;
constexpr std::size_t mergeLimit = 8;

// The merges on the source's first-parent line down to the target, the one
// nearest the target first; empty when the line does not reach it within
// the walk's limit (it ends, names a revision not held here, or comes back
// on itself).
std::vector<RevisionInfo> mergesAbove(
    const LibraryRevStorage& revisions, const RevisionID& source, const RevisionID& target)
{
    std::deque<RevisionInfo> merges;
    std::unordered_set<RevisionID> walked;
    for (RevisionID at = source; at != target;) {
        if (walked.size() == walkLimit) {
            logger.diagnostic("The history taken in has more than {} revisions above HEAD; its merges are not searched "
                              "for versions made here that they replaced",
                walkLimit);
            return {};
        }
        const auto info = revisions.getRevision(at);
        if (!info || info->parents.empty() || !walked.insert(at).second)
            return {};
        if (info->parents.size() == 2) {
            merges.push_back(*info);
            if (merges.size() > mergeLimit)
                merges.pop_front();
        }
        at = info->parents[0];
    }
    return {merges.rbegin(), merges.rend()};
}

std::optional<StrongChecksum> find(const Checksums& checksums, const NodeID& file)
{
    const auto found = checksums.find(file);
    return found == checksums.end() ? std::nullopt : std::optional<StrongChecksum>(found->second);
}

// One merge of the line: the revision, its first parent (the line this
// device's HEAD is on), its second (the merging device's own) and the base
// that device merged them on.
struct MergeRevisions {
    LibraryRevision merged;
    LibraryRevision ours;
    LibraryRevision theirs;
    LibraryRevision base;

    ~MergeRevisions()
    {
        for (LibraryRevision* revision : {&merged, &ours, &theirs, &base})
            releaseOnWorker(std::move(*revision));
    }
};

// Goes through one merge: each file still holding its version from here
// either keeps it, loses it to the other side's edit (its base noted) or
// leaves the search (changed on this line, or gone).
void settleAtMerge(const MergeRevisions& revisions, Checksums& here, Checksums& bases)
{
    FileIDs files;
    for (const auto& [file, checksum] : here)
        files.insert(file);
    const Checksums merged = checksumsIn(revisions.merged, files);
    const Checksums ours = checksumsIn(revisions.ours, files);
    const Checksums theirs = checksumsIn(revisions.theirs, files);
    const Checksums base = checksumsIn(revisions.base, files);
    for (auto it = here.begin(); it != here.end();) {
        const auto& [file, version] = *it;
        const auto mergedChecksum = find(merged, file);
        if (find(ours, file) != version || !mergedChecksum) {
            it = here.erase(it);
            continue;
        }
        if (*mergedChecksum == version) {
            ++it;
            continue;
        }
        const auto baseChecksum = find(base, file);
        const auto theirChecksum = find(theirs, file);
        if (baseChecksum && *baseChecksum != version && theirChecksum && *theirChecksum != *baseChecksum
            && *theirChecksum == *mergedChecksum)
            bases.emplace(file, *baseChecksum);
        it = here.erase(it);
    }
}

// A revision of the search: one already at hand, else the stored one.
LibraryRevision revisionOf(
    LibraryRevStorage& revisions, const RevisionID& id, const LibraryRevision& target, const LibraryRevision& source)
{
    if (id == target.info.hash)
        return target;
    if (id == source.info.hash)
        return source;
    return revisions.loadFullRevision(id);
}

} // namespace

std::unordered_map<NodeID, StrongChecksum> overriddenVersionBases(
    LibraryRevStorage& revisions, const LibraryRevision& target, const LibraryRevision& source)
{
    Checksums bases;
    try {
        const std::vector<RevisionInfo> merges = mergesAbove(revisions, source.info.hash, target.info.hash);
        if (merges.empty())
            return bases;
        Checksums here = runInWorker([&] { return checksumsIn(target, filesWithNewContent(target, source)); });
        for (const RevisionInfo& merge : merges) {
            if (here.empty())
                break;
            MergeRevisions loaded;
            loaded.merged = revisionOf(revisions, merge.hash, target, source);
            loaded.ours = revisionOf(revisions, merge.parents[0], target, source);
            loaded.theirs = revisionOf(revisions, merge.parents[1], target, source);
            loaded.base
                = revisionOf(revisions, getMergeBase(revisions, merge.parents[1], merge.parents[0]), target, source);
            runInWorker([&] { settleAtMerge(loaded, here, bases); });
        }
    } catch (const InterruptedException&) {
        throw;
    } catch (const std::exception& error) {
        // The merges not read count as having kept the versions here, as a fast-forward takes them.
        logger.failure(LogLevel::warn, "Failed to read the merges of the history taken in", error);
    }
    return bases;
}

} // namespace quillo::sync
