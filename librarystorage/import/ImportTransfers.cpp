#include "librarystorage/import/ImportTransfers.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/url/URLLock.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/import/FileTransfer.h"
#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/storage/FsAccess.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.import");

bool isZero(std::span<const std::uint8_t> bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::uint64_t sizeOf(URLNode url)
{
    const StorageNode node = lookupFileNode(url.url());
    return node ? node.size() : 0;
}

// The file node of the container at that place, if any.
template <class T>
Node<FileNodeData> fileAt(Node<T> container, URLNode url)
{
    Node<FileNodeData> found;
    container.files().get().forEach([&](Node<FileNodeData> file) {
        if (!found && file.url() == url)
            found = file;
    });
    return found;
}

// Whether an earlier import of the same source at the same place is unchanged.
bool unchangedReimport(Node<FileNodeData> existing, const ImportedFileInfo& info, URLNode wanted)
{
    const URLNode existingURL = existing.url();
    if (sizeOf(existingURL) != sizeOf(info.sourceURL)) {
        logger.info("re-import {}", wanted.toString());
        return false;
    }
    WeakChecksum existingWeak = existing.weakChecksum();
    if (isZero(existingWeak))
        existingWeak = calculateWeakChecksum(existingURL.url());
    WeakChecksum sourceWeak = info.weakChecksum;
    if (isZero(sourceWeak))
        sourceWeak = calculateWeakChecksum(info.sourceURL.url());
    if (existingWeak == sourceWeak)
        return true;
    logger.info("re-import {}", wanted.toString());
    return false;
}

URLNode numbered(URLNode url, int n)
{
    return url.parent() / encodePathSegment(numberedFileName(decodePercent(url.encodedName()), n));
}

} // namespace

std::vector<LazyFileOperation> ImportTransfers::importFiles(
    Node<EventNodeData> event, std::span<const ImportedFileInfo> files, FileImportFlags flags)
{
    return doImportFiles(event, files, flags, "event");
}

std::vector<LazyFileOperation> ImportTransfers::importFiles(
    Node<ShoeBoxFolderNodeData> folder, std::span<const ImportedFileInfo> files, FileImportFlags flags)
{
    folder.lockCounter(folder.lockCounter() + 1);
    try {
        auto result = doImportFiles(folder, files, flags, "shoeBoxFolder");
        folder.lockCounter(folder.lockCounter() - 1);
        return result;
    } catch (...) {
        folder.lockCounter(folder.lockCounter() - 1);
        throw;
    }
}

URLNode ImportTransfers::freeTarget(URLLock& lock, URLNode wanted, const std::unordered_set<URLNode>& chosen, bool& extended)
{
    URLNode free = getAvailablePath(lock, wanted, m_library, &extended);
    for (int n = 1; chosen.contains(free); ++n) {
        if (n > 1000)
            throw std::runtime_error("Could not find a free name after 1000 tries");
        free = numbered(wanted, n);
        if (isPathTaken(m_library, free))
            free = getAvailablePath(lock, free, m_library);
        extended = true;
    }
    return free;
}

template <class T>
std::vector<LazyFileOperation> ImportTransfers::doImportFiles(
    Node<T> container, std::span<const ImportedFileInfo> files, FileImportFlags flags, const char* kind)
{
    struct Planned {
        bool adopt = false;
        FileNodeData data;
        URLNode target;
    };
    std::vector<Planned> planned(files.size());
    std::unordered_set<URLNode> chosen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const ImportedFileInfo& info = files[i];
        URLNode folder;
        try {
            folder = container.url();
        } catch (const std::exception&) {
        }
        if (!folder)
            throw std::runtime_error(std::string("Importing into ") + kind + " with no associated URL");
        const URLNode wanted = folder / info.subFolder / std::string(info.sourceURL.encodedName());
        if (flags.keepImportSource) {
            const Node<FileNodeData> existing = fileAt(container, wanted);
            const bool present = existing
                && (!existing.localFlags().missing() || (flags.jitCache && existing.localFlags().jitCache()));
            if (present && unchangedReimport(existing, info, wanted))
                continue;
        }
        URLLock lock = writeLockURLNodes({info.sourceURL, wanted.parent()});
        bool extended = false;
        const URLNode target = freeTarget(lock, wanted, chosen, extended);
        WeakChecksum weak = info.weakChecksum;
        if (isZero(weak)) {
            if (!lookupFileNode(info.sourceURL.url()))
                continue;
            weak = calculateWeakChecksum(info.sourceURL.url());
        }
        if (isZero(weak))
            continue;
        Planned& plan = planned[i];
        plan.adopt = true;
        plan.target = target;
        chosen.insert(target);
        plan.data.flags.set(FileFlag::deduplicatedFilename, extended);
        plan.data.localFlags.set(LocalFileFlag::missing, true);
        plan.data.localFlags.set(LocalFileFlag::importing, true);
        plan.data.localFlags.set(LocalFileFlag::jitCache, flags.jitCache);
        plan.data.localFlags.set(LocalFileFlag::keepImportSource, flags.keepImportSource);
        plan.data.localFlags.set(LocalFileFlag::removeIfDuplicate, !flags.allowDuplicates);
        plan.data.localFlags.set(LocalFileFlag::checkForChanges, isZero(info.checksum));
        plan.data.checksum = info.checksum;
        plan.data.weakChecksum = weak;
    }

    // The test against running imports, the new nodes and their
    // registration form one step no other task interleaves.
    YieldLock noSwitch;
    std::vector<LazyFileOperation> result(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        Planned& plan = planned[i];
        if (!plan.adopt)
            continue;
        const URLNode source = files[i].sourceURL;
        if (m_filesInImport.contains(source)) {
            logger.warn("File '{}' is already being imported, ignoring import request.", source.toString());
            continue;
        }
        plan.data.importSourceURL = source;
        const auto node = m_library.create(std::move(plan.data), NodeID::generate());
        container.files().add(node);
        setLocation(node, plan.target);
        m_filesInImport[source] = node;
        result[i] = LazyFileOperation(node, [this](Node<FileNodeData> file) { doImportTransfer(file); });
    }
    return result;
}

void ImportTransfers::retryImportTransfer(Node<FileNodeData> file)
{
    const URLNode source = file.importSourceURL();
    if (m_filesInImport.contains(source))
        throw FileAlreadyImportedException(file);
    m_filesInImport[source] = file;
    doImportTransfer(file);
}

void ImportTransfers::doImportTransfer(Node<FileNodeData> file)
{
    const URLNode source = file.importSourceURL();
    auto registered = [&] {
        const auto found = m_filesInImport.find(source);
        return found != m_filesInImport.end() && found->second == file;
    };
    auto reportDeleted = [&] {
        logger.warn("File has been deleted while still being imported: {}", file.path().view());
        QUILLO_ASSERT(!m_library.getOwner(file).runtimeID() || file.flags().inTrash(),
                      "File removed from filesInImport, without being deleted!?");
    };
    if (!registered()) {
        reportDeleted();
        return;
    }
    try {
        transferFile(file, source);
    } catch (...) {
        // The node keeps importing, missing and its source, so the
        // transfer can be retried.
        m_filesInImport.erase(source);
        throw;
    }
    if (!registered()) {
        reportDeleted();
        return;
    }
    m_filesInImport.erase(source);
    const bool jit = file.localFlags().jitCache();
    if (!jit)
        file.importSourceURL(URLNode());
    auto flags = file.localFlags().get();
    flags.set(LocalFileFlag::missing, jit);
    flags.set(LocalFileFlag::importing, false);
    file.localFlags(flags);
}

URLNode ImportTransfers::nextFreeTarget(URLNode taken, Node<FileNodeData> file)
{
    URLLock lock = writeLockURLNodes({taken.parent()});
    URLNode free = getAvailablePath(lock, taken, m_library);
    for (int n = 1; free == taken || (m_library.getNodeByURL(free) && m_library.getNodeByURL(free) != file.runtimeID()); ++n)
        free = getAvailablePath(lock, numbered(taken, n), m_library);
    return free;
}

void ImportTransfers::transferFile(Node<FileNodeData> file, URLNode source)
{
    URLLock sourceLock = readLockURLNodes({source});
    const bool jit = file.localFlags().jitCache();
    StrongChecksum checksum = file.checksum();
    if (jit) {
        QUILLO_ASSERT(!isZero(file.weakChecksum()), "A jit-cached file reached its transfer without weak checksum.");
        if (isZero(checksum))
            file.checksum(calculateChecksum(source.url()));
        auto flags = file.localFlags().get();
        flags.set(LocalFileFlag::checkForChanges, false);
        file.localFlags(flags);
        return;
    }

    URLNode target = file.url();
    runInWorker([folder = target.parent().toNativePath()] { std::filesystem::create_directories(folder); });
    const bool move = !file.localFlags().keepImportSource() && source.schema() == "file";
    std::optional<StagedCopy> staged;
    bool removeSource = false;
    try {
        if (move) {
            const std::filesystem::path from = source.toNativePath();
            std::optional<StrongChecksum> sourceSum;
            for (;;) {
                const auto result = runInWorker([&, to = target.toNativePath()] { return renameWithoutReplacing(from, to); });
                if (result == MoveResult::moved) {
                    checksum = runInWorker([to = target.toNativePath()] { return fileChecksum(to); });
                    break;
                }
                if (result == MoveResult::otherFileSystem) {
                    removeSource = true;
                    break;
                }
                if (!sourceSum)
                    sourceSum = runInWorker([&] { return fileChecksum(from); });
                const auto existing = runInWorker([to = target.toNativePath()] { return fileChecksum(to); });
                if (existing == *sourceSum) {
                    checksum = existing;
                    runInWorker([&] { removeAndSync(from); });
                    break;
                }
                target = nextFreeTarget(target, file);
            }
        }
        if (!move || removeSource) {
            staged = runInWorker([url = source.url(), to = target.toNativePath()] { return stageCopy(url, to); });
            checksum = staged->checksum;
            for (;;) {
                const auto result
                    = runInWorker([&, to = target.toNativePath()] { return placeStagedCopy(*staged, to); });
                if (result != PlaceResult::occupied)
                    break;
                target = nextFreeTarget(target, file);
            }
            staged.reset();
            if (removeSource)
                runInWorker([from = source.toNativePath()] { removeAndSync(from); });
        }
    } catch (...) {
        if (staged)
            runInWorker([path = staged->temporary] { removeQuietly(path); });
        throw;
    }
    if (target != file.url()) {
        setLocation(file, target);
        file.flags().deduplicatedFilename(true);
    }
    if (isZero(file.checksum()))
        file.checksum(checksum);
    auto flags = file.localFlags().get();
    flags.set(LocalFileFlag::checkForChanges, false);
    file.localFlags(flags);
}

} // namespace quillo
