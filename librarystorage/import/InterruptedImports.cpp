/*
 * Brings the catalog and the library folder back into agreement after an import was cut off,
 * working from the journal of what that import had planned. Recovery goes through the journal
 * twice: first to gather later places by file, then to settle each plan against the catalog and
 * the disk. Settling ends in finish, drop, adopt or remove, or leaves the plan alone when there is
 * nothing to act on. On the way it collects the names whose temporary siblings may be left over,
 * and deletes those siblings after the last plan. The counters in m_done and the flag m_failed
 * decide at the end whether the journal may go.
 */
#include "librarystorage/import/InterruptedImports.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "base/url/URLError.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/import/ImportJournal.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/sync/SetAside.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.import");

using sync::plainPath;

constexpr std::size_t pageSize = 4096;
// Later places of files are rare; more than this many are passed over.
constexpr std::size_t maxMoves = 100'000;
// Each comparison allocates two buffers of this size, 2 MiB together, however large the files are.
constexpr std::size_t compareChunk = 1 << 20;

// Blocking: a regular file (not a link) is there.
bool regularFileAt(const std::filesystem::path& path)
{
    // lstat does not follow a link, so a link to a regular file is refused. Any error, not only a
    // missing file, also reads as absent.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The name a temporary sibling stands for: ".NAME.tmp" and ".NAME.N.tmp"
// give NAME (and, for the second form, NAME.N too); empty for other entries.
std::array<std::string, 2> namesOfTemporary(std::string_view entry)
{
    std::array<std::string, 2> names;
    // Six characters is the shortest match: a dot, one character of name and ".tmp".
    if (entry.size() < 6 || entry.front() != '.' || !entry.ends_with(".tmp"))
        return names;
    // For ".photo.jpg.3.tmp" this is "photo.jpg.3". The shorter "photo.jpg" becomes a second
    // candidate below, because the entry alone does not tell whether ".3" belongs to the file's
    // name or to the temporary's.
    const std::string_view inner = entry.substr(1, entry.size() - 5);
    names[0] = std::string(inner);
    if (const auto dot = inner.rfind('.'); dot != std::string_view::npos)
        if (isTemporarySiblingName(entry, inner.substr(0, dot)))
            names[1] = std::string(inner.substr(0, dot));
    return names;
}

// Whether both name one file (a link, or a folder reached two ways).
bool sameFile(const URL& source, URLNode copy)
{
    if (source.scheme() != "file")
        return false;
    // stat follows links, unlike regularFileAt, so a link and its target give the same device and
    // inode. If either call fails, the two count as different files.
    return runInWorker([from = source.nativePath(), to = copy.toNativePath()] {
        struct stat a {};
        struct stat b {};
        return ::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino;
    });
}

// Whether the file at `copy` holds the bytes of the source (another file),
// read through their storage handlers; false when the source is gone or
// unreadable.
bool sourceHoldsSameBytes(const std::string& sourceText, URLNode copy)
{
    try {
        const URL source = URL::parse(sourceText);
        // The caller deletes the copy when the answer is true. If source and copy are one file,
        // that would destroy the only bytes there are.
        if (sameFile(source, copy))
            return false;
        const StorageNode from = lookupFileNode(source);
        const StorageNode to = lookupFileNode(copy.url());
        // Unequal sizes settle the matter before anything is read.
        if (!from || !to || from.isDirectory() || to.isDirectory() || from.size() != to.size())
            return false;
        FileStream a = from.readStream();
        FileStream b = to.readStream();
        if (!a.isOpen() || !b.isOpen())
            return false;
        std::vector<std::byte> left(compareChunk);
        std::vector<std::byte> right(compareChunk);
        for (;;) {
            const std::size_t count = a.read(left);
            // At the end of the left file one more byte is asked of the right one. A request for
            // zero bytes would return zero in any case and hide a longer right file. A short read
            // on the right counts as a difference, which keeps the copy.
            if (b.read(std::span(right.data(), count == 0 ? 1 : count)) != count)
                return false;
            if (count == 0)
                return true;
            if (std::memcmp(left.data(), right.data(), count) != 0)
                return false;
        }
    } catch (const std::exception& error) {
        // Any doubt is answered with false, so the copy is kept and not deleted.
        logger.debug("Cannot compare {} with its source {}: {}", copy.toString(), sourceText, error.what());
        return false;
    }
}

// One pass over one library folder. Counters, the set of settled files and the failure flag build
// up during run and are not reset, so an object serves for a single run.
class Recovery {
public:
    explicit Recovery(BramoLibraryStorageFolder& storage)
        : m_storage(storage), m_library(storage.library()), m_base(storage.basePath()),
          m_journal(m_base.toNativePath())
    {
    }

    InterruptedImports run()
    {
        if (!runInWorker([&] { return m_journal.exists(); }))
            return {};
        try {
            // A move can stand on a later page than the plan it belongs to, so all moves are
            // gathered before the first plan is settled.
            readMoves();
            for (std::uint64_t offset = 0;;) {
                const auto page = runInWorker([&] { return m_journal.read(offset, pageSize); });
                // Counted in this pass only; readMoves goes over the same pages and leaves the
                // damaged lines uncounted, so none counts twice.
                m_done.damaged += page.damaged;
                for (const PlannedImport& plan : page.plans)
                    if (m_settled.insert(plan.file).second)
                        settleOrNote(plan);
                if (page.end)
                    break;
                offset = page.next;
            }
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to settle the imports cut off in " + plainPath(m_base), error);
            m_failed = true;
        }
        // Kept apart from the block above, so that temporaries noted before a failed journal read
        // are still removed.
        try {
            removeTemporaries();
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error,
                           "Failed to remove the temporaries of imports cut off in " + plainPath(m_base), error);
            m_failed = true;
        }
        // Removed copies and temporaries are left out of the sum: they change the folder but not
        // the catalog, so there is nothing to save before the journal goes.
        const bool changed = m_done.adopted + m_done.finished + m_done.dropped + m_done.folders > 0;
        if (m_done != InterruptedImports{})
            logger.info("Imports cut off before: {} files taken into the catalog, {} finished, {} left out with "
                        "their copy missing, {} copies removed beside their sources, {} temporaries removed, {} "
                        "shoe-box folders made again, {} journal lines passed over",
                        m_done.adopted, m_done.finished, m_done.dropped, m_done.removed, m_done.temporaries,
                        m_done.folders, m_done.damaged);
        // Until the catalog holds the changes, a second kill must find them
        // again; a file that failed to settle is tried again at the next load.
        if (!changed && !m_failed)
            runInWorker([&] { m_journal.remove(); });
        return m_done;
    }

private:
    // Groups the later places by file in journal order. placesOf relies on that order when it
    // walks them from the back.
    void readMoves()
    {
        // Keeps counting past maxMoves so that the warning can give the full number.
        std::size_t count = 0;
        for (std::uint64_t offset = 0;;) {
            const auto page = runInWorker([&] { return m_journal.read(offset, pageSize); });
            for (const ImportMove& move : page.moves)
                if (count++ < maxMoves)
                    m_moves[move.file].push_back(move.target);
            if (page.end)
                break;
            offset = page.next;
        }
        if (count > maxMoves)
            logger.warn("The import journal names {} later places; the first {} are followed", count, maxMoves);
    }

    // One file that fails to settle leaves the others to settle.
    void settleOrNote(const PlannedImport& plan)
    {
        try {
            settle(plan);
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to settle the cut-off import of " + plan.target.toString(),
                           error);
            // The line is counted as damaged although it was readable, and m_failed keeps the
            // journal for the next load.
            ++m_done.damaged;
            m_failed = true;
        }
    }

    // The file's places, the latest first, each once.
    std::vector<URLNode> placesOf(const PlannedImport& plan) const
    {
        // A plan for a.jpg with later moves to a-1.jpg and then b/a.jpg gives b/a.jpg, a-1.jpg,
        // a.jpg.
        std::vector<URLNode> places;
        std::unordered_set<URLNode> seen;
        const auto add = [&](const URLPath& path) {
            // A path that makes no valid place is left out here and not passed on as an error, so
            // the file's other places still count.
            try {
                const URLNode place = getChild(m_base, path);
                static_cast<void>(place.toNativePath()); // throws for a name no folder can hold
                if (seen.insert(place).second)
                    places.push_back(place);
            } catch (const URLError&) {
            }
        };
        if (const auto found = m_moves.find(plan.file); found != m_moves.end())
            for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
                add(*it);
        add(plan.target);
        return places;
    }

    // Asks the catalog first and the disk second. A listed file that is still importing is
    // finished or dropped; an unlisted one is removed or adopted at the latest place that fits.
    // Once those changes are saved, reading the same journal again finds nothing more to do for
    // the file.
    void settle(const PlannedImport& plan)
    {
        const std::vector<URLNode> places = placesOf(plan);
        if (places.empty())
            return;
        const RuntimeNodeID known = m_library.getRuntimeNodeID(plan.file);
        // The id belongs to a node of another kind, which is left as it is.
        if (known && known.type() != nodeTypeIndex<FileNodeData>)
            return;
        // An unknown id gives a null node, which leads to the part for unlisted files below.
        const auto file = Node<FileNodeData>(known);
        // Transferred, and saved so: nothing of it is left over.
        if (file && !file.localFlags().importing())
            return;
        // Comes after the returns above, so the places of a file already transferred are not
        // searched for temporaries.
        noteTemporaries(places);
        if (file) {
            std::vector<URLNode> candidates;
            // The node's own place is tried before the journal's, since a copy found there needs
            // no change of location.
            if (const URLNode current = file.tryGetURL())
                candidates.push_back(current);
            candidates.insert(candidates.end(), places.begin(), places.end());
            for (const URLNode place : candidates) {
                const RuntimeNodeID holder = m_library.getNodeByURL(place);
                // A place held by another node is passed over, even if a file is there, so that
                // two nodes never end up sharing one file.
                if ((!holder || holder == file.runtimeID()) && isRegularFile(place)) {
                    finish(file, place);
                    return;
                }
            }
            drop(file);
            return;
        }
        // Done before looking for a copy, so the folder comes back even when no file arrived or
        // the copy is about to be removed.
        if (!plan.intoEvent)
            shoeBoxFolderOf(plan);
        // The latest place that holds a file no node claims.
        for (const URLNode place : places) {
            if (m_library.getNodeByURL(place) || !isRegularFile(place))
                continue;
            if (sourceHoldsSameBytes(plan.source, place))
                remove(place, plan.source);
            else
                adopt(plan, place, places.back());
            // One place settles the plan; earlier places are not examined.
            return;
        }
    }

    void finish(Node<FileNodeData> file, URLNode place)
    {
        // The node follows the bytes, not the other way round: if the catalog says a.jpg but the
        // copy lies at a-1.jpg, the node is given a-1.jpg.
        if (file.tryGetURL() != place) {
            setLocation(file, place);
            file.flags().deduplicatedFilename(true);
        }
        // Without a source and without the importing flag, settle treats the file as transferred
        // the next time it meets the plan.
        file.importSourceURL(URLNode());
        auto flags = file.localFlags().get();
        flags.set(LocalFileFlag::missing, false);
        flags.set(LocalFileFlag::importing, false);
        flags.set(LocalFileFlag::checkForChanges, true);
        file.localFlags(flags);
        logger.info("Finished the import of {}, which was cut off", plainPath(place));
        ++m_done.finished;
    }

    void drop(Node<FileNodeData> file)
    {
        // The text is taken first, because the node is about to leave the catalog.
        const std::string what = file.tryGetURL() ? plainPath(file.tryGetURL()) : std::string(file.path().str());
        m_storage.handleDeletedFiles({file});
        logger.info("Left {} out of the catalog: its import was cut off before the file arrived", what);
        ++m_done.dropped;
    }

    void remove(URLNode place, const std::string& source)
    {
        runInWorker([path = place.toNativePath()] { removeFileDurably(path); });
        logger.debug("Removed {}, a copy of {} placed by an import that was cut off", plainPath(place), source);
        ++m_done.removed;
    }

    void adopt(const PlannedImport& plan, URLNode place, URLNode planned)
    {
        RuntimeNodeID container;
        if (plan.intoEvent)
            container = m_library.getNode<EventNodeData>(plan.container).runtimeID();
        else
            container = shoeBoxFolderOf(plan).runtimeID();
        // Checked before the node is created, so that no file node is left without a container.
        if (!container) {
            logger.warn("{} stays where it is: the event its import went into is not in the catalog", plainPath(place));
            return;
        }
        FileNodeData data;
        data.flags.set(FileFlag::hidden, plan.hidden);
        // Only the names are compared, so a copy in another folder under its planned name is not
        // marked by this test.
        data.flags.set(FileFlag::deduplicatedFilename,
                       plan.deduplicatedFilename || place.encodedName() != planned.encodedName());
        data.localFlags.set(LocalFileFlag::keepImportSource, plan.keepSource);
        data.localFlags.set(LocalFileFlag::removeIfDuplicate, plan.removeIfDuplicate);
        // Its checksums are taken by the organiser.
        data.localFlags.set(LocalFileFlag::checkForChanges, true);
        // The node takes the id from the journal. A later pass over the same plan then finds the
        // file listed and not importing, and does not adopt it twice.
        const auto file = m_library.create(std::move(data), plan.file);
        addToContainer(container, file);
        setLocation(file, place);
        logger.info("Took {} into the catalog: an import that was cut off had placed it", plainPath(place));
        ++m_done.adopted;
    }

    // The import's shoe-box folder; made again at its folder when the catalog lost it.
    Node<ShoeBoxFolderNodeData> shoeBoxFolderOf(const PlannedImport& plan)
    {
        if (const auto folder = m_library.getNode<ShoeBoxFolderNodeData>(plan.container))
            return folder;
        // The id is taken by a node that is not a shoe-box folder, so a folder cannot be created
        // under it.
        if (m_library.getRuntimeNodeID(plan.container))
            return {};
        URLNode place;
        try {
            place = getChild(m_base, plan.containerFolder);
        } catch (const URLError&) {
            return {};
        }
        const bool folderThere = runInWorker([path = place.toNativePath()] {
            struct stat info {};
            return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        });
        const auto root = m_library.rootNode();
        // The directory must exist, no other node may hold the place, and the catalog must have a
        // shoe box to add the folder to. Otherwise the caller gets a null node.
        if (!folderThere || m_library.getNodeByURL(place) || !root.shoeBox())
            return {};
        ShoeBoxFolderNodeData data;
        data.path = NodePath(Text(plan.containerPath));
        data.runtimeFlags.set(RuntimeShoeBoxFolderFlag::dirty, true);
        // Created under the recorded id, so the call in adopt and later plans for the same
        // container find this folder and do not make another.
        const auto folder = m_library.create(std::move(data), plan.container);
        root.shoeBox().folders().add(folder);
        setLocation(folder, place);
        logger.info("Made the shoe-box folder {} again for the files of an import that was cut off", plainPath(place));
        ++m_done.folders;
        return folder;
    }

    void noteTemporaries(const std::vector<URLNode>& places)
    {
        for (const URLNode place : places) {
            const std::filesystem::path path = place.toNativePath();
            m_temporaries[path.parent_path()].insert(path.filename().string());
        }
    }

    // The temporary siblings of the places of unsettled files, one listing per folder.
    void removeTemporaries()
    {
        for (const auto& [folder, names] : m_temporaries) {
            m_done.temporaries += runInWorker([&folder = folder, &names = names] {
                std::vector<std::string> found;
                DIR* listing = ::opendir(folder.c_str());
                // A folder that cannot be opened, for instance one that was never made, counts as
                // holding no temporaries and not as a failure.
                if (!listing)
                    return std::size_t{0};
                while (const dirent* entry = ::readdir(listing))
                    for (const std::string& name : namesOfTemporary(entry->d_name))
                        if (!name.empty() && names.contains(name)) {
                            found.emplace_back(entry->d_name);
                            // An entry may match by both of its candidate names but must be listed
                            // once.
                            break;
                        }
                ::closedir(listing);
                // Deleting waits until the listing is closed, since a directory changed during
                // readdir may show its entries inconsistently.
                std::size_t removed = 0;
                for (const std::string& entry : found)
                    if (regularFileAt(folder / entry) && ::unlink((folder / entry).c_str()) == 0)
                        ++removed;
                // One sync after all the deletions makes them last through a power loss.
                if (removed > 0)
                    syncDirectory(folder);
                return removed;
            });
        }
    }

    BramoLibraryStorageFolder& m_storage;
    Library& m_library;
    URLNode m_base;
    // Built from m_base, which must stay declared before it.
    ImportJournal m_journal;
    std::map<NodeID, std::vector<URLPath>> m_moves;
    std::map<std::filesystem::path, std::set<std::string>> m_temporaries;
    std::set<NodeID> m_settled;
    InterruptedImports m_done;
    bool m_failed = false;
};

} // namespace

InterruptedImports recoverInterruptedImports(BramoLibraryStorageFolder& storage)
{
    // Only a local library keeps a journal.
    if (storage.basePath().schema() != "file")
        return {};
    return Recovery(storage).run();
}

} // namespace quillo
