// What the registry answers peers about the files of a library instance:
// files are named by their strong checksum only.
#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>

#include "base/metadata/XMPMetadataHandler.h"

#include "core/bytes/AllZero.h"
#include "base/metadata/XMPWriter.h"
#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "cache/imagecache/ImageCache.h"
#include "cache/imagecache/ThumbnailCodec.h"
#include "cache/metadataio/MetadataIO.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/RegistryNodes.h"
#include "librarystorage/storage/FileDataStream.h"

namespace quillo::registry {

namespace {

// Answers questions about files by strong checksum: their record, their bytes, and how firmly they
// are stored. Both getFileInformation overloads and iterateAllFiles end in informationOf, which
// picks one copy with chosenFile, looks up its file node, and then adds what the image cache holds
// for it. For iterateAllFiles, LocalFileInfos takes the disk lookups ahead in batches, so two of
// these objects take turns between a background task and the loop. An all-zero checksum stands for
// no hash: record queries answer it with an empty record, while getFileData and
// getFileStorageState throw.
constexpr LogChannel logger("bramo.library.locallibraryregistry");

// The read URL of a file; a "quillo-file" one answers from its cache only when asked.
URL readURLOf(Node<FileNodeData> file, FileAccessMode mode)
{
    return fileReadURL(file, mode == FileAccessMode::onlyExisting);
}

// Compiles for owner types without storeLocally() too: they take the else branch and count as not
// stored locally. The result alone cannot tell a missing owner from one that is not kept here, so
// hasOwner reports that apart.
bool ownerStoresLocally(Node<FileNodeData> file, bool& hasOwner)
{
    return Library::forNode(file.runtimeID()).getOwner(file).visit([&](auto owner) {
        if constexpr (requires { owner.runtimeFlags().storeLocally(); }) {
            hasOwner = static_cast<bool>(owner);
            return owner && owner.runtimeFlags().storeLocally();
        } else {
            hasOwner = static_cast<bool>(owner);
            return false;
        }
    });
}

// A file that is flagged missing, lies in the trash, or has no owner or URL is notAvailable
// whatever the disk holds, so these tests come before the lookup of the file node. A file that is
// really there is available when its owner is stored locally, else lingering.
FileStorageState stateOf(Node<FileNodeData> file)
{
    bool hasOwner = false;
    bool storedLocally = ownerStoresLocally(file, hasOwner);
    URLNode url = file.tryGetURL();
    if (file.localFlags().missing() || file.flags().inTrash() || !hasOwner || url.isNull())
        return FileStorageState::notAvailable;
    if (!lookupFileNode(url.url()))
        return FileStorageState::notAvailable;
    return storedLocally ? FileStorageState::available : FileStorageState::lingering;
}

// The file's path inside its library, for log lines; its URL when it lies elsewhere.
std::string libraryPathOf(LibraryPayload& library, Node<FileNodeData> file, URLNode readURL)
{
    // The walk goes from the file up to the root, so the names are gathered last first and joined
    // in reverse. For a file at a/b%20c below the root, segments holds "b%20c" and "a", and the
    // result is "a/b c".
    const URLNode own = file.tryGetURL();
    const URLNode root = library.library().rootNode().tryGetURL();
    if (!own || !root || !root.isAncestorOf(own))
        return (own ? own : readURL).toString();
    std::vector<std::string_view> segments;
    for (URLNode node = own; node != root; node = node.parent())
        segments.push_back(node.encodedName());
    std::string path;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it)
        path += (path.empty() ? "" : "/") + decodePercent(*it);
    return path;
}

// Files whose metadata failed to load, logged once each; forgotten all at
// once when the set is full.
class LoggedFailures {
public:
    static constexpr std::size_t maxRemembered = 4096;

    // True the first time for a file.
    bool firstFor(const std::string& path)
    {
        // The set is shared by the whole process through loggedMetadataFailures, so the test and
        // the insertion happen under one lock; two threads failing on the same file then log it
        // once. After the set has been emptied at 4096 paths, a file logged before can be logged
        // again.
        std::lock_guard lock(m_mutex);
        if (m_paths.size() >= maxRemembered)
            m_paths.clear();
        return m_paths.insert(path).second;
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_paths;
};

LoggedFailures& loggedMetadataFailures()
{
    static LoggedFailures failures;
    return failures;
}

// A value that cannot be produced is left out; the rest of the file's
// metadata is kept.
std::string fullXMPOf(URLNode file, const std::function<std::string()>& libraryPath)
{
    XMPFields fields;
    // Holds one failure for the log line at the end. Among failing values the first is kept, but a
    // failure of the load as a whole replaces it. The fields gathered up to then are written out
    // in either case.
    std::exception_ptr failure;
    try {
        XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
            try {
                fields.insert_or_assign(std::string(key), value.get());
            } catch (const std::exception&) {
                if (!failure)
                    failure = std::current_exception();
            }
            // Returned after a failed value as well, so one bad field does not end the load.
            return true;
        });
        loadFullMetadata(file, URLNode{}, handler);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        // The path is asked for on failure alone, which spares the walk up the library tree for
        // files that load well.
        const std::string path = libraryPath();
        if (loggedMetadataFailures().firstFor(path))
            logger.failure(LogLevel::warn, "Failed to load metadata for getFileInformation API of " + path, failure);
    }
    std::string text;
    writeXMP(text, fields, false);
    return text;
}

// A file flagged missing still counts as readable when it has the jitCache flag.
bool readable(Node<FileNodeData> file) { return !file.localFlags().missing() || file.localFlags().jitCache(); }

// The file of a hash whose record is given: the first one that can be read, else the first one.
Node<FileNodeData> chosenFile(LibraryPayload& library, const StrongChecksum& hash)
{
    std::vector<Node<FileNodeData>> files = filesWithChecksum(library, hash);
    if (files.empty())
        return Node<FileNodeData>();
    // An unreadable first file is still returned when no copy can be read: informationOf then
    // skips the lookup on disk but can still give the cached metadata and thumbnails.
    auto chosen = std::find_if(files.begin(), files.end(), readable);
    return chosen != files.end() ? *chosen : files.front();
}

// File information of local read URLs taken ahead, many in one worker job,
// so that a walk over all files does not wait for the disk file by file.
class LocalFileInfos {
public:
    static constexpr std::size_t batchSize = 256;

    // Looks up the read URLs of the files' chosen copies that are local files.
    void prefetch(LibraryPayload& library, std::span<const Node<FileNodeData>> files)
    {
        // An object is reused for a later batch, so the old entries and the position go first.
        m_entries.clear();
        m_next = 0;
        try {
            for (Node<FileNodeData> file : files) {
                // Must pick the copy and build the URL as informationOf does, with the same
                // chosenFile and the default access mode that iterateAllFiles passes. With another
                // URL, lookup would not find the entry and would go to the disk for that file by
                // itself.
                Node<FileNodeData> chosen =
                    isAllZero(file.checksum()) ? Node<FileNodeData>() : chosenFile(library, file.checksum());
                if (chosen && readable(chosen)) {
                    URL url = readURLOf(chosen, FileAccessMode::default_);
                    if (url.scheme() == "file")
                        m_entries.push_back(Entry{std::move(url), false, std::nullopt});
                }
            }
            if (m_entries.empty())
                return;
            runInWorker([this] {
                for (Entry& entry : m_entries) {
                    try {
                        // The result may be empty without an exception; known is then still set,
                        // and lookup answers with a null node instead of asking the disk again.
                        entry.info = nativeFileInfo(diskPathOf(entry.url));
                        entry.known = true;
                    } catch (const std::exception&) {
                        // Looked up again on its own, which reports the failure.
                    }
                }
            });
        } catch (const std::exception&) {
            m_entries.clear(); // every file is looked up on its own
        }
    }

    // The file node of a local URL, as lookupFileNode gives it; looked up
    // on its own when it was not taken ahead.
    StorageNode lookup(const URL& url)
    {
        // The files are usually asked for in the order they were taken.
        auto entry = m_next < m_entries.size() && m_entries[m_next].url == url
                         ? m_entries.begin() + static_cast<std::ptrdiff_t>(m_next)
                         : std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.url == url; });
        // The position moves just past the entry found, even when that took a search, so the
        // following files match at once again. A URL that was not taken ahead leaves the position
        // unchanged.
        if (entry != m_entries.end())
            m_next = static_cast<std::size_t>(entry - m_entries.begin()) + 1;
        if (entry == m_entries.end() || !entry->known)
            return lookupFileNode(url);
        // A known entry without info, or one that is a directory, gives a null node, and
        // informationOf then does not mark the file as accessible.
        if (!entry->info || entry->info->isDirectory)
            return StorageNode();
        return StorageNode(storageHandlerFor(url.scheme()), *entry->info, url);
    }

private:
    struct Entry {
        URL url;
        bool known = false;
        std::optional<FileInfo> info;
    };
    std::vector<Entry> m_entries;
    std::size_t m_next = 0;
};

// The record of a hash; file nodes of URLs are looked up through "infos" when given.
FileInformation informationOf(LibraryPayload& library, const StrongChecksum& hash, int desiredThumbnailResolution,
                              FileAccessMode accessMode, bool loadFullMetadata, LocalFileInfos* infos)
{
    FileInformation information;
    if (isAllZero(hash))
        return information;
    Node<FileNodeData> file = chosenFile(library, hash);
    if (!file)
        return information;
    if (readable(file)) {
        URL url = readURLOf(file, accessMode);
        StorageNode node;
        // An empty URL leaves the node null, and the part about the file on disk is skipped.
        if (!url.empty())
            node = infos ? infos->lookup(url) : lookupFileNode(url);
        if (node) {
            information.accessible = true;
            information.fileSize = node.info().size;
            information.timeModified = node.info().timeModified;
            information.weakChecksum = file.weakChecksum();
            if (loadFullMetadata)
                information.xmpMetadata =
                    fullXMPOf(urlNode(url), [&] { return libraryPathOf(library, file, urlNode(url)); });
        }
    }
    // From here on the record is filled from the cache by node ID, so a file that cannot be read
    // at the moment still gets its cached metadata and thumbnails. Without a URL of its own or
    // without an image cache, the record ends here.
    URLNode own = file.tryGetURL();
    ImageCache* cache = library.imageCache();
    if (own.isNull() || !cache)
        return information;
    ULID id = library.library().getNodeID(file.runtimeID()).id;
    auto lazyURL = [file] { return file.tryGetURL(); };
    information.cachedMetadata = cache->loadMetadata(id, lazyURL);
    information.cachedExtendedMetadata = cache->loadExtendedMetadata(id, lazyURL);
    if (desiredThumbnailResolution > 0) {
        // Gives the stored sizes from index 0 up to the first that reaches the wanted resolution.
        // If the stored sizes were 100, 200 and 400, a request for 150 would load indexes 0 and 1,
        // and one for 500 would load all three. This relies on storedThumbnailSizes being in
        // ascending order.
        for (int index = 0; index < static_cast<int>(std::size(storedThumbnailSizes)); ++index) {
            information.thumbnails.push_back(cache->loadRawThumbnailData(id, index));
            if (storedThumbnailSizes[index] >= desiredThumbnailResolution)
                break;
        }
    }
    return information;
}

} // namespace

FileInformation LocalLibraryRegistry::getFileInformation(const NodeID& libraryInstance, const StrongChecksum& hash,
                                                         int desiredThumbnailResolution, FileAccessMode accessMode,
                                                         bool loadFullMetadata)
{
    APIGuard::Scope guard = m_apiGuard.lock();
    // Tested before the instance is opened, so an all-zero hash gets its empty record without a
    // library being needed.
    if (isAllZero(hash))
        return FileInformation{};
    OpenInstance open = openInstance(libraryInstance);
    return getFileInformation(open.library, hash, desiredThumbnailResolution, accessMode, loadFullMetadata);
}

FileInformation LocalLibraryRegistry::getFileInformation(const PayloadRef& library, const StrongChecksum& hash,
                                                         int desiredThumbnailResolution, FileAccessMode accessMode,
                                                         bool loadFullMetadata)
{
    return informationOf(*library, hash, desiredThumbnailResolution, accessMode, loadFullMetadata, nullptr);
}

// Calls back once for each file, not for each distinct checksum: two files with the same content
// give two calls, and a file with an all-zero checksum gives one with an empty record. With 600
// files the batches start at 0, 256 and 512, the last holding 88 files.
void LocalLibraryRegistry::iterateAllFiles(const NodeID& libraryInstance, int desiredThumbnailResolution,
                                           const FileCallback& callback)
{
    OpenInstance open = openInstance(libraryInstance);
    const std::vector<Node<FileNodeData>> files = filesOf(open.library->library());
    auto batchAt = [&](std::size_t start) {
        return std::span<const Node<FileNodeData>>(files.data() + start,
                                                   std::min(LocalFileInfos::batchSize, files.size() - start));
    };
    // The files of the next batch are looked up while the records of this one are made.
    std::array<LocalFileInfos, 2> infos;
    Task ahead;
    // The running task refers to files, infos and open by reference. Declared after them, this
    // joins the task before they are destroyed, also when the callback throws.
    struct JoinAtExit {
        Task& task;
        ~JoinAtExit() { task.joinUninterruptible(); }
    } joinAtExit{ahead};
    if (!files.empty())
        infos[0].prefetch(*open.library, batchAt(0));
    for (std::size_t start = 0, turn = 0; start < files.size(); start += LocalFileInfos::batchSize, ++turn) {
        // The task joined here has filled the object this turn reads, infos[turn % 2]. Only after
        // that may the other one, which the previous turn was reading, be filled for the next
        // batch. Turn 0 reads infos[0] while infos[1] is filled, and turn 1 has them swapped.
        ahead.joinUninterruptible();
        // next and turn are captured by value, since the loop moves on while the task may still be
        // running.
        if (const std::size_t next = start + LocalFileInfos::batchSize; next < files.size())
            ahead = runTask([&, next, turn] { infos[(turn + 1) % 2].prefetch(*open.library, batchAt(next)); });
        for (Node<FileNodeData> file : batchAt(start)) {
            StrongChecksum hash = file.checksum();
            callback(hash, informationOf(*open.library, hash, desiredThumbnailResolution, FileAccessMode::default_,
                                         false, &infos[turn % 2]));
        }
    }
}

FileStream LocalLibraryRegistry::getFileData(const NodeID& libraryInstance, const StrongChecksum& hash,
                                             FileAccessMode accessMode)
{
    APIGuard::Scope guard = m_apiGuard.lock();
    if (isAllZero(hash))
        throw std::runtime_error("Invalid hash value supplied.");
    OpenInstance open = openInstance(libraryInstance);
    // Hands over all files with the checksum rather than one chosen copy.
    return readFileData(filesWithChecksum(*open.library, hash), hash, accessMode == FileAccessMode::onlyExisting);
}

FileStorageState LocalLibraryRegistry::getFileStorageState(const NodeID& libraryInstance,
                                                           const std::vector<StrongChecksum>& hashes)
{
    OpenInstance open = openInstance(libraryInstance);
    // The best copy decides for one hash, and the worst hash decides for the whole list. If one
    // hash has a lingering and an available copy and another has a lingering one alone, the answer
    // is lingering; an empty list gives available. The comparisons need the enumeration ordered as
    // notAvailable, lingering, available.
    FileStorageState result = FileStorageState::available;
    for (const StrongChecksum& hash : hashes) {
        if (isAllZero(hash))
            throw std::runtime_error("Invalid file hash");
        FileStorageState best = FileStorageState::notAvailable;
        for (Node<FileNodeData> file : filesWithChecksum(*open.library, hash))
            best = std::max(best, stateOf(file));
        result = std::min(result, best);
    }
    return result;
}

URLNode LocalLibraryRegistry::lookupAvailableFile(const NodeID& id, const StrongChecksum& checksum) const
{
    for (const PayloadRef& library : m_loadedLibraries.getAll()) {
        for (Node<FileNodeData> file : filesWithChecksum(*library, checksum)) {
            // The checksum narrows the search, but the node ID must match as well; another file
            // with the same content is passed over.
            if (library->library().getNodeID(file.runtimeID()) != id)
                continue;
            URLNode url = file.tryGetURL();
            if (!url.isNull() && !file.localFlags().missing())
                return url;
        }
    }
    return URLNode{};
}

} // namespace quillo::registry
