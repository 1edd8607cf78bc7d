// Organising one file of the catalog: checksums, duplicates marked for
// removal, relative paths; and giving freed plain names back.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/storage/NativeFiles.h"
#include "base/url/URLEncoding.h"

#include "core/bytes/AllZero.h"
#include "cache/imagecache/ImageCache.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FileContentFlags.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/storage/NodeReferences.h"
#include "librarystorage/storage/Placement.h"

namespace quillo {
namespace {

// Brings one file node up to date in stages: a stale trash entry is deleted, a due checksum
// recomputed, a requested duplicate check run and an absolute path shortened. The order matters,
// because duplicates are looked up by the checksum that the earlier stage stores.
// removeDuplicatesOf restores missing copies, chooses one to retain and trashes the others, then
// passes the freed names to reclaimPlainNames. Flags on the file carry open requests from one call
// to the next.
constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

bool heldByAnyTrashCan(Library& library, Node<FileNodeData> file)
{
    bool held = false;
    library.rootNode().instances().get().forEach([&](Node<InstanceNodeData> instance) {
        const auto trash = instance.trashCan();
        held = held || (trash && trash.files().get().contains(file));
    });
    return held;
}

// The file's place as a person reads it: a plain path, else its catalog path.
std::string nativePlace(Node<FileNodeData> file)
{
    // The text is used only in log messages, so a URL that has no native form falls back to the
    // catalog path instead of throwing.
    try {
        if (const URLNode url = file.tryGetURL())
            return url.toNativePath().string();
    } catch (const std::exception&) {
    }
    return std::string(file.path().str());
}

} // namespace

bool BramoLibraryStorageFolder::organizeImage(Node<FileNodeData> file)
{
    if (!file || file.path().empty())
        throw std::runtime_error("Enforcement failed");
    Library& lib = library();

    // A trashed file goes no further than this block. Its node is deleted only if it is flagged
    // missing, nothing exists at its URL and no trash can lists it.
    if (file.flags().inTrash()) {
        if (!file.localFlags().missing())
            return false;
        if (const URLNode url = file.tryGetURL(); url && entryExists(url))
            return false;
        if (heldByAnyTrashCan(lib, file))
            return false;
        URLLock none;
        deleteFiles(none, {file}, FileDeletionMode::permanent, {FixedBytes<16>{}});
        return true;
    }

    bool changed = false;
    const ULID id = lib.getNodeID(file.runtimeID()).id;
    const auto stored = file.checksum();
    // A checksum is due when a change was reported, when none is stored, or when the stored one is
    // that of empty content although the cached size is not 0. With a cached size of 2048 such a
    // file is hashed again, with 0 it is not.
    bool due = file.localFlags().checkForChanges() || isAllZero(stored)
        || (stored == emptyStrongChecksum() && hasImageCache() && imageCache().getMetadata(id).fileSize != 0);
    // Deferred; or not downloaded yet, so the bytes on disk are not its content.
    if (file.localFlags().deferChecksum() || file.localFlags().notDownloaded())
        due = false;
    if (due) {
        const URLNode url = file.url();
        // Links are never hashed.
        if (!isRegularFile(url))
            return false;
        ImageCache& cache = imageCache();
        ExtendedMetadataFields fields{};
        cache.reloadMetadata(id, getReadURLNode(file), &fields);
        const FixedBytes<16> weak = fields.weakChecksum;
        const bool weakChanged = file.weakChecksum() != weak;
        if (weakChanged)
            file.weakChecksum(weak);
        const FixedBytes<28> strong = calculateChecksum(url.url(), IOPriority{0});
        if (strong != file.checksum()) {
            // Cached data that may stem from other content is dropped and loaded again. A first
            // checksum with an unchanged weak checksum keeps the entry that was just loaded.
            if (!isAllZero(file.checksum()) || weakChanged) {
                cache.drop(id);
                cache.reloadMetadata(id, getReadURLNode(file));
            }
            file.checksum(strong);
        }
        if (file.weakImageID() != fields.weakImageID)
            file.weakImageID(fields.weakImageID);
        file.localFlags().checkForChanges(false);
        changed = true;
    }

    // Duplicates are found by checksum, so the request waits while that is all zero, and also
    // while there is nothing to read. removeDuplicatesOf clears the flag at once and must not be
    // entered earlier.
    if (file.localFlags().removeIfDuplicate() && !isAllZero(file.checksum())) {
        const URLNode readURL = file.localFlags().jitCache() ? getReadURLNode(file) : file.tryGetURL();
        if (!readURL || !entryExists(readURL))
            return false;
        bool removedItself = false;
        removeDuplicatesOf(file, removedItself);
        if (removedItself)
            return true;
        if (!file.flags().inTrash())
            file.flags().hidden(false);
        changed = true;
    }

    const std::string path(file.path().str());
    if (!path.empty() && path.front() == '/') {
        const URLNode container = tryContainerURL(ownerOf(file));
        // The trailing slash keeps siblings from matching: with the container at /a/b, /a/b/c.jpg
        // becomes c.jpg, while /a/bc/d.jpg stays absolute. The size check rules out an empty
        // remainder.
        const std::string prefix = container ? container.path().toString() + "/" : std::string();
        if (container && path.size() > prefix.size() && path.starts_with(prefix)) {
            file.path(NodePath(Text(path.substr(prefix.size()))));
            return true;
        }
    }
    return changed;
}

// Expects a stored checksum and a readable file, as organizeImage has checked. The caller must set
// removedItself to false, because the early return for a file without other copies leaves it
// untouched.
void BramoLibraryStorageFolder::removeDuplicatesOf(Node<FileNodeData> file, bool& removedItself)
{
    Library& lib = library();
    const URLNode readURL = file.localFlags().jitCache() ? getReadURLNode(file) : file.url();
    file.localFlags().removeIfDuplicate(false);
    const FixedBytes<16> weak = determineWeakChecksum(file);

    std::vector<Node<FileNodeData>> candidates;
    for (const auto candidate : duplicateDetector().getFiles(file.checksum()))
        candidates.push_back(candidate);
    std::vector<Node<FileNodeData>> intact;
    std::vector<Node<FileNodeData>> missing;
    for (const auto candidate : candidates) {
        if (candidate == file || candidate.flags().hidden())
            continue;
        const bool candidateJit = candidate.localFlags().jitCache();
        if (file.localFlags().jitCache() && candidateJit) {
            const URL url = getReadURL(candidate);
            if (!url.empty() && entryExists(urlNode(url)))
                intact.push_back(candidate);
            continue;
        }
        if (candidate.localFlags().missing()) {
            if (!candidateJit)
                missing.push_back(candidate);
            continue;
        }
        const URLNode url = candidate.tryGetURL();
        if (url && entryExists(url)) {
            try {
                // An equal stored checksum is not enough, the weak one must match too. If it
                // cannot be determined, the candidate joins neither list, so it is neither
                // restored nor relied on as a surviving copy.
                if (determineWeakChecksum(candidate) == weak)
                    intact.push_back(candidate);
            } catch (const std::exception& error) {
                logger.warn("Failed to determine duplicate checksum for {}: {}", url.toString(), error.what());
            }
        } else if (!candidateJit) {
            missing.push_back(candidate);
        }
    }

    // Restoring comes before the choice of what stays, because a restored duplicate counts as
    // intact and can be the copy that lets this file go. A failed one is logged and left out.
    for (const auto duplicate : missing) {
        const URLNode target = duplicate.tryGetURL();
        try {
            if (!target)
                throw std::runtime_error("The duplicate has no place");
            URLLock lock = writeLockBoth(readURL, target.parent());
            const bool placed = runInWorker([from = readURL.toNativePath(), to = target.toNativePath()] {
                createFoldersDurably(to.parent_path());
                return copyWithoutReplacing(from, to);
            });
            if (!placed)
                throw std::runtime_error("Something else lies there now");
            markContentInPlace(duplicate);
            intact.push_back(duplicate);
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error,
                "Failed to copy file " + readURL.toString() + " to the place of the missing duplicate "
                    + (target ? target.toString() : std::string("(none)")),
                error);
        }
    }

    // The file is added by hand: its own flag was cleared above and the candidate loop skipped it.
    std::vector<Node<FileNodeData>> removal{file};
    for (const auto duplicate : intact)
        if (duplicate.localFlags().removeIfDuplicate())
            removal.push_back(duplicate);
    std::sort(removal.begin(), removal.end(), [&](Node<FileNodeData> a, Node<FileNodeData> b) {
        return lib.getNodeID(a.runtimeID()) < lib.getNodeID(b.runtimeID());
    });
    // An intact copy that is not marked for removal is preferred. Otherwise the lowest node ID
    // stays: with 3, 5 and 8 all up for removal, 3 is retained and 5 and 8 go. A file without
    // intact copies retains itself, which leaves nothing to remove.
    Node<FileNodeData> retained;
    for (const auto duplicate : intact) {
        if (!duplicate.localFlags().removeIfDuplicate()) {
            retained = duplicate;
            break;
        }
    }
    if (!retained) {
        retained = removal.front();
        removal.erase(removal.begin());
        if (removal.empty())
            return;
    }

    // Names, references, checksums and places are all taken while the files are still in the
    // catalog, since deleteFiles may remove their nodes.
    const FilenameBases bases = collectFilenameBases(removal);
    for (const auto duplicate : removal)
        duplicateAssociativeReferencesTo(lib, duplicate, retained);
    // Both lists run parallel to removal, so its order must not change from here on.
    std::vector<FixedBytes<16>> expected;
    std::vector<std::string> places;
    for (const auto duplicate : removal) {
        expected.push_back(determineWeakChecksum(duplicate));
        places.push_back(nativePlace(duplicate));
    }
    try {
        URLLock none;
        deleteFiles(none, removal, FileDeletionMode::systemTrash, expected);
    } catch (const std::exception& error) {
        logger.error("Failed to move duplicates to trash");
        logger.debug("Full error: {}", error.what());
    }
    // Each duplicate that left the catalog, beside the file that stays.
    const std::string kept = nativePlace(retained);
    // A file without an owner has really left the catalog, so after a failed deletion the ones
    // that stayed are not reported.
    for (std::size_t i = 0; i < removal.size(); ++i)
        if (!lib.getOwner(removal[i]).runtimeID())
            logger.info("Moved {} to the trash: it is a duplicate of {}", places[i], kept);
    reclaimPlainNames(bases);
    removedItself = std::find(removal.begin(), removal.end(), file) != removal.end();
}

// Gives each freed name to at most one file: of those in the same owner with that plain path, the
// one with the lowest node ID.
void BramoLibraryStorageFolder::reclaimPlainNames(const FilenameBases& bases)
{
    Library& lib = library();
    for (const FilenameBase& base : bases) {
        const URLNode folder = tryContainerURL(base.owner);
        if (!folder)
            continue;
        std::vector<Node<FileNodeData>> candidates;
        const auto collect = [&](Node<FileNodeData> file) {
            if (!file.flags().inTrash() && getPlainSubPath(file, folder) == base.plainPath)
                candidates.push_back(file);
        };
        if (base.owner.type() == nodeTypeIndex<EventNodeData>)
            Node<EventNodeData>(base.owner).files().get().forEach(collect);
        else
            Node<ShoeBoxFolderNodeData>(base.owner).files().get().forEach(collect);
        std::sort(candidates.begin(), candidates.end(), [&](Node<FileNodeData> a, Node<FileNodeData> b) {
            return lib.getNodeID(a.runtimeID()) < lib.getNodeID(b.runtimeID());
        });
        const URLNode plain = folder / URLPath::parse(base.plainPath);
        // Taken before the catalog lookup and held through the rename, so the name is checked and
        // claimed under one lock.
        URLLock lock = writeLockURLNodes({folder});
        // Still taken in the catalog: nothing to give back.
        if (candidates.empty() || lib.getNodeByURL(plain))
            continue;
        const auto file = candidates.front();
        if (file.localFlags().missing()) {
            setLocation(file, plain);
            file.flags().deduplicatedFilename(false);
            continue;
        }
        try {
            const URLNode placed = moveOrCopyFile(lock, file.url(), plain, base.owner, false);
            setLocation(file, placed);
            // The move can end at a place other than the plain one, and the file then stays marked
            // as deduplicated.
            file.flags().deduplicatedFilename(placed != plain);
        } catch (const std::exception& error) {
            logger.warn("Failed to rename deduplicated file {} back: {}", file.url().toString(), error.what());
        }
    }
}

} // namespace quillo
