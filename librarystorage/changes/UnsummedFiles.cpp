/*
 * Recognises a moved or renamed file before its checksums exist. On the first query the catalog's
 * candidates are indexed by size and time, and each query then narrows one bucket by what is on
 * disk and by weak checksum. The index is not rebuilt, so hits are checked again when used.
 */
#include "librarystorage/changes/UnsummedFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "core/bytes/AllZero.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/store/Library.h"

namespace quillo {
namespace {

// Both sides are divided by this before comparing, so times of 1,234,567,810 ns and 1,234,567,890
// ns both give 12,345,678 and match.
constexpr std::int64_t timeStep = 100;

bool unsummed(Node<FileNodeData> file)
{
    return isAllZero(file.checksum()) || isAllZero(file.weakChecksum());
}

// Files whose place is expected to be empty, or whose content is elsewhere.
bool candidate(Node<FileNodeData> file)
{
    const auto local = file.localFlags();
    return !file.flags().inTrash() && !local.importing() && !local.notDownloaded() && !local.jitCache()
        && unsummed(file);
}

bool placeIsEmpty(Node<FileNodeData> file)
{
    const URLNode place = file.tryGetURL();
    if (!place || place.schema() != "file")
        return false;
    const auto path = place.toNativePath();
    return runInWorker([&] {
        struct stat info {};
        // lstat does not follow links, so a dangling link still counts as something lying at the
        // place.
        return ::lstat(path.c_str(), &info) != 0;
    });
}

} // namespace

void UnsummedFiles::collect()
{
    m_byState.emplace();
    auto add = [&](Node<FileNodeData> file) {
        if (!candidate(file))
            return;
        // A file without a recorded state cannot be matched by size and time and is left out.
        if (const auto state = m_states.stateOf(file))
            (*m_byState)[{state->size, state->modifiedNanoseconds / timeStep}].push_back(file);
    };
    const auto root = m_library.rootNode();
    root.events().get().forEach([&](Node<EventNodeData> event) { event.files().get().forEach(add); });
    if (const auto box = root.shoeBox())
        box.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) { folder.files().get().forEach(add); });
}

Node<FileNodeData> UnsummedFiles::takeMoved(std::uint64_t size, std::int64_t modifiedNanoseconds,
                                            const std::function<ChangeWeakChecksum()>& weakChecksum)
{
    if (!m_byState)
        collect();
    const auto found = m_byState->find({size, modifiedNanoseconds / timeStep});
    if (found == m_byState->end())
        return {};
    struct Gone {
        Node<FileNodeData> file;
        ChangeWeakChecksum weak;
    };
    std::vector<Gone> gone;
    for (const auto file : found->second) {
        // The node may have left the library or been given checksums since the index was built.
        // The disk is asked last, as that takes a trip to a worker.
        if (!m_library.getOwner(file) || !candidate(file) || !placeIsEmpty(file))
            continue;
        const ChangeWeakChecksum weak = isAllZero(file.weakChecksum()) ? m_states.weakChecksumOf(file) : file.weakChecksum();
        gone.push_back({file, weak});
    }
    if (gone.empty())
        return {};
    // The new file's content tells apart what its size and time do not.
    std::optional<ChangeWeakChecksum> newWeak;
    // A single candidate with no known weak checksum is accepted on size and time alone, without
    // reading the new file.
    if (gone.size() > 1 || !isAllZero(gone.front().weak)) {
        newWeak = weakChecksum();
        if (!isAllZero(*newWeak)) {
            // Known checksums that differ rule a file out; then a confirmed match beats unknown
            // ones. With candidates A, B and unknown and a new file A, first B goes, then the
            // unknown one, leaving A.
            std::erase_if(gone, [&](const Gone& g) { return !isAllZero(g.weak) && g.weak != *newWeak; });
            if (std::any_of(gone.begin(), gone.end(), [&](const Gone& g) { return g.weak == *newWeak; }))
                std::erase_if(gone, [&](const Gone& g) { return g.weak != *newWeak; });
        }
    }
    if (gone.size() != 1)
        return {};
    const Node<FileNodeData> moved = gone.front().file;
    // Removed from the index so that a second new file with the same size and time cannot claim it
    // too.
    std::erase(found->second, moved);
    return moved;
}

} // namespace quillo
