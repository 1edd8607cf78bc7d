#include "librarystorage/sync/OverriddenVersions.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_map>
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
    return fileChecksumsIn(revision.nodes.span(), files);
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

// The search for the target from the source goes through at most this many
// revisions (an index look-up each), and reads the revisions of at most this
// many merges, those nearest the target.
constexpr std::size_t walkLimit = 100'000;
constexpr std::size_t mergeLimit = 8;

// A merge on the way from the source down to the target, and which of its
// parents that way goes on through.
struct MergeOnTheWay {
    RevisionInfo info;
    std::size_t ourParent = 0;
};

// Each revision walked, with the revision it was reached from and through which of its parents.
struct Step {
    RevisionID child;
    std::size_t parent = 0;
};
using Way = std::unordered_map<RevisionID, Step>;

bool tooLong(std::size_t walked)
{
    if (walked < walkLimit)
        return false;
    logger.diagnostic("The history taken in has more than {} revisions above HEAD; its merges are not searched for "
                      "versions made here that they replaced",
        walkLimit);
    return true;
}

enum class LineEnd { atTarget, elsewhere, pastTheLimit };

// Down the source's first-parent line.
LineEnd wayDownTheFirstParentLine(
    const LibraryRevStorage& revisions, const RevisionID& source, const RevisionID& target, Way& way)
{
    std::unordered_set<RevisionID> walked;
    for (RevisionID at = source; at != target;) {
        if (tooLong(walked.size()))
            return LineEnd::pastTheLimit;
        const auto info = revisions.getRevision(at);
        if (!info || info->parents.empty() || !walked.insert(at).second)
            return LineEnd::elsewhere;
        way[info->parents[0]] = Step{at, 0};
        at = info->parents[0];
    }
    return LineEnd::atTarget;
}

// Through any parent, depth first and first parents first; false when no way reaches the target.
bool wayThroughAnyParent(
    const LibraryRevStorage& revisions, const RevisionID& source, const RevisionID& target, Way& way)
{
    std::unordered_set<RevisionID> walked;
    std::vector<RevisionID> stack{source};
    while (!stack.empty()) {
        const RevisionID at = stack.back();
        stack.pop_back();
        if (at == target)
            return true;
        if (walked.contains(at))
            continue;
        if (tooLong(walked.size()))
            return false;
        const auto info = revisions.getRevision(at);
        if (!info)
            continue;
        walked.insert(at);
        for (std::size_t index = info->parents.size(); index-- > 0;) {
            const RevisionID& parent = info->parents[index];
            if (walked.contains(parent))
                continue;
            way.insert_or_assign(parent, Step{at, index});
            stack.push_back(parent);
        }
    }
    return false;
}

// The merges on the way from the source down to the target, the one nearest
// the target first: the first-parent line where it reaches the target,
// otherwise the first way through any parent (a merge made elsewhere may
// hold the target as its other parent). Empty when no way reaches it within
// the walk's limit; a revision not held here, or one walked already, ends
// only the way through it.
std::vector<MergeOnTheWay> mergesAbove(
    const LibraryRevStorage& revisions, const RevisionID& source, const RevisionID& target)
{
    Way way;
    const LineEnd line = wayDownTheFirstParentLine(revisions, source, target, way);
    if (line == LineEnd::pastTheLimit)
        return {};
    if (line == LineEnd::elsewhere) {
        way.clear();
        if (!wayThroughAnyParent(revisions, source, target, way))
            return {};
    }
    std::vector<MergeOnTheWay> merges;
    for (RevisionID at = target; at != source && merges.size() < mergeLimit;) {
        const Step step = way.at(at);
        const auto child = revisions.getRevision(step.child);
        if (!child)
            return {};
        if (child->parents.size() == 2)
            merges.push_back({*child, step.parent});
        at = step.child;
    }
    return merges;
}

std::optional<StrongChecksum> find(const Checksums& checksums, const NodeID& file)
{
    const auto found = checksums.find(file);
    return found == checksums.end() ? std::nullopt : std::optional<StrongChecksum>(found->second);
}

// One merge on the way: the revision, the parent the way to this device's
// HEAD goes through, the other one and the base the merging device merged
// them on.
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
        const std::vector<MergeOnTheWay> merges = mergesAbove(revisions, source.info.hash, target.info.hash);
        if (merges.empty())
            return bases;
        Checksums here = runInWorker([&] { return checksumsIn(target, filesWithNewContent(target, source)); });
        for (const auto& [merge, ourParent] : merges) {
            if (here.empty())
                break;
            MergeRevisions loaded;
            loaded.merged = revisionOf(revisions, merge.hash, target, source);
            loaded.ours = revisionOf(revisions, merge.parents[ourParent], target, source);
            loaded.theirs = revisionOf(revisions, merge.parents[1 - ourParent], target, source);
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
