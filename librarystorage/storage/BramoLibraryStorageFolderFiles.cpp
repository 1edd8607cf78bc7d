// File operations of the folder storage: renaming, duplicating and creating
// files on disk and in the catalog together.
#include <algorithm>
#include <stdexcept>

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/io/FileCopy.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/store/NodeLocation.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/storage/FsAccess.h"

namespace quillo {
namespace {

// Keeps a file's place on disk and its catalog entry in step while it is renamed, duplicated or
// newly written. Target paths arrive as text, are checked first and are then resolved against the
// folder of the owning event or shoe-box folder. With the folders locked, moveOrCopyFile does the
// disk work and returns the URL really used, which may differ from the wanted one. That returned
// URL is what the catalog records, and the deduplicatedFilename flag notes the difference.
constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

// A relative, encoded path of named segments; refused before anything is touched.
URLPath checkedSubPath(std::string_view subPath)
{
    // Has to be the first test, since back() and front() are undefined on an empty string.
    if (subPath.empty())
        throw std::runtime_error("Refusing an empty path");
    if (subPath.back() == '/')
        throw std::runtime_error("Refusing a folder path: " + std::string(subPath));
    if (subPath.front() == '/')
        throw std::runtime_error("Refusing an absolute path: " + std::string(subPath));
    validateNodePath(subPath, NodePathOrigin::otherDevice);
    const URLPath path = URLPath::parse(subPath);
    for (const auto& segment : path.segments()) {
        if (segment.name.empty())
            throw std::runtime_error("Refusing a path with an empty segment: " + std::string(subPath));
        // Separators are looked for after decoding: "a%2Fb" is one segment to the parser but would
        // decode to the name "a/b". The explicit length 2 keeps the zero byte in the searched set;
        // without it the literal would end at the slash.
        const std::string name = decodePercent(segment.name);
        if (name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
            throw std::runtime_error("Refusing a path segment that holds a separator: " + std::string(subPath));
    }
    return path;
}

URLNode ownerURL(Node<FileNodeData> file) { return containerURL(ownerOf(file)); }

} // namespace

// Works in two rounds: the files first, collecting their owners without duplicates, then the
// relations once per owner. A failure is logged and the rest goes on. A file whose organizeImage
// throws does not add its owner to the second round.
void BramoLibraryStorageFolder::checkForChanges(const std::vector<Node<FileNodeData>>& files)
{
    std::vector<RuntimeNodeID> owners;
    for (const auto file : files) {
        try {
            file.localFlags().checkForChanges(true);
            organizeImage(file);
            const RuntimeNodeID owner = library().getOwner(file).runtimeID();
            if (owner && std::find(owners.begin(), owners.end(), owner) == owners.end())
                owners.push_back(owner);
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to check image for changes", error);
        }
    }
    // The feature computation is optional; without it the files have still been organized.
    if (!m_features)
        return;
    for (const RuntimeNodeID owner : owners) {
        try {
            m_features->computeFileRelations(owner, FileRelationComputationMode::full);
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to compute file relations", error);
        }
    }
}

// The sub-path counts from the owner's folder, not from the file's present one. A file at
// Event/a/x.jpg renamed to "b/y.jpg" ends at Event/b/y.jpg.
void BramoLibraryStorageFolder::rename(Node<FileNodeData> file, std::string_view targetSubPath)
{
    const URLPath subPath = checkedSubPath(targetSubPath);
    const RuntimeNodeID owner = library().getOwner(file).runtimeID();
    const URLNode wanted = ownerURL(file) / subPath;
    const URLNode current = file.url();
    URLLock lock = writeLockBoth(current.parent(), wanted.parent());
    const URLNode placed = moveOrCopyFile(lock, current, wanted, owner, false);
    // Nothing moved, so location and flag in the catalog stay untouched.
    if (placed == current)
        return;
    setLocation(file, placed);
    // Last names are compared here, so the flag is set when the file got another name than the one
    // asked for, and cleared when it got exactly that name.
    file.flags().deduplicatedFilename(placed.encodedName() != wanted.encodedName());
}

Node<FileNodeData> BramoLibraryStorageFolder::duplicate(Node<FileNodeData> file, std::string_view targetSubPath)
{
    URLLock none;
    return duplicate(none, file, targetSubPath);
}

Node<FileNodeData> BramoLibraryStorageFolder::duplicate(
    URLLock& callerLock, Node<FileNodeData> file, std::string_view targetSubPath)
{
    const URLPath subPath = checkedSubPath(targetSubPath);
    const RuntimeNodeID owner = library().getOwner(file).runtimeID();
    const URLNode wanted = ownerURL(file) / subPath;
    // A lock the caller already holds is used in place of a new one, so it has to cover the source
    // and the target folder. An unlocked one, as the overload above passes, makes this method take
    // its own.
    URLLock lock = callerLock.locked() ? callerLock : writeLockBoth(file.url(), wanted.parent());
    const URLNode copy = moveOrCopyFile(lock, file.url(), wanted, owner, true);
    FileNodeData data;
    data.caption = file.caption();
    data.checksum = file.checksum();
    data.flags.set(FileFlag::deduplicatedFilename, copy != wanted);
    const auto node = library().create(std::move(data), NodeID::generate());
    // An owner that is not an event is treated as a shoe-box folder, so the file must belong to
    // one of these two.
    if (owner.type() == nodeTypeIndex<EventNodeData>)
        Node<EventNodeData>(owner).files().add(node);
    else
        Node<ShoeBoxFolderNodeData>(owner).files().add(node);
    setLocation(node, copy);
    return node;
}

Node<FileNodeData> BramoLibraryStorageFolder::createFile(
    Node<EventNodeData> destination, std::string_view subPath, const FileContentWriter& writer)
{
    URLLock none;
    return doCreateFile(none, destination, subPath, writer);
}

Node<FileNodeData> BramoLibraryStorageFolder::createFile(
    Node<ShoeBoxFolderNodeData> destination, std::string_view subPath, const FileContentWriter& writer)
{
    URLLock none;
    return doCreateFile(none, destination, subPath, writer);
}

Node<FileNodeData> BramoLibraryStorageFolder::createFile(
    URLLock& lock, Node<EventNodeData> destination, std::string_view subPath, const FileContentWriter& writer)
{
    return doCreateFile(lock, destination, subPath, writer);
}

Node<FileNodeData> BramoLibraryStorageFolder::createFile(
    URLLock& lock, Node<ShoeBoxFolderNodeData> destination, std::string_view subPath, const FileContentWriter& writer)
{
    return doCreateFile(lock, destination, subPath, writer);
}

// Writes the content to a temporary file, takes the checksums from it and then moves it to its
// name under the folder lock. A failing writer therefore leaves no half-written file under the
// wanted name. Writer and checksums run before this method takes a lock of its own, so slow
// content does not hold up others who need the folder.
template <class T>
Node<FileNodeData> BramoLibraryStorageFolder::doCreateFile(
    URLLock& callerLock, Node<T> destination, std::string_view subPathText, const FileContentWriter& writer)
{
    // Tested ahead of checkedSubPath, which would refuse it too, so that the message can name the
    // destination.
    if (subPathText.empty())
        throw std::runtime_error("Attempt to create file with empty name in " + destination.url().toString());
    const URLPath subPath = checkedSubPath(subPathText);
    Library& lib = library();
    const URLNode wantedAtStart = destination.url() / subPath;
    // New folders are durable in their parents before the file goes into them.
    runInWorker([path = wantedAtStart.parent().toNativePath()] { createFoldersDurably(path); });
    // A candidate name that the catalog already knows is rejected, so the temporary file cannot
    // take the place of a listed file.
    const URLNode temporary = createTempFilePath(
        wantedAtStart, [&](URLNode candidate) { return static_cast<bool>(lib.getNodeByURL(candidate)); });
    // A removal that fails is only logged, so the caller still gets the error that led to it. A
    // temporary file that is already gone counts as removed.
    auto removeTemporary = [&] {
        if (StorageNode node = lookupStorageNode(temporary.url()); node && !node.remove())
            logger.error("Removing temporary file failed: {}", temporary.toString());
    };
    FileStream stream = ::quillo::createFile(temporary.url()).open(FileMode::createTrunc, IOPriority{0});
    if (!stream.isOpen()) {
        removeTemporary();
        throw std::runtime_error("Failed to create file " + temporary.toString());
    }
    try {
        writer(stream);
        stream.finalize();
        stream.close();
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Writing newly created library file failed", error);
        // The stream is closed before the removal, because some platforms refuse to delete an open
        // file.
        stream.close();
        removeTemporary();
        throw;
    }
    WeakChecksum weak{};
    StrongChecksum strong{};
    try {
        // Both checksums are read back from the finished file, so they describe what is on disk
        // and not what the writer meant to write.
        weak = calculateWeakChecksum(temporary.url(), IOPriority{0});
        strong = calculateChecksum(temporary.url(), IOPriority{0});
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Error calculating checksum for newly created file", error);
        removeTemporary();
        throw;
    }
    // The destination may be moved while this waits for the lock, which would then guard the old
    // folder. In that case the lock is dropped with the end of the iteration and the new URL is
    // tried.
    for (;;) {
        const URLNode folder = destination.url();
        URLLock lock = callerLock.locked() ? callerLock : writeLockURLNodes({folder});
        if (destination.url() != folder)
            continue;
        // Built again from the locked folder, since wantedAtStart may name a place the destination
        // has left.
        const URLNode wanted = folder / subPath;
        const URLNode placed = moveOrCopyFile(lock, temporary, wanted, destination.runtimeID(), false);
        FileNodeData data;
        data.checksum = strong;
        data.weakChecksum = weak;
        // If "x.jpg" was taken and the file was placed under another name, the two URLs differ and
        // the flag is set.
        data.flags.set(FileFlag::deduplicatedFilename, placed != wanted);
        const auto node = lib.create(std::move(data), NodeID::generate());
        destination.files().add(node);
        setLocation(node, placed);
        return node;
    }
}

} // namespace quillo
