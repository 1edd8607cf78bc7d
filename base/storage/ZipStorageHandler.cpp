/*
 * Looks up, lists and reads files inside ZIP archives. These three operations take m_mutex and
 * call locate, which divides the URL's path into an archive and a path inside it, using an archive
 * from m_contexts or opening one through openArchive. The answer then comes from the archive's
 * member map and the set of folders built when it was opened. The remaining operations throw or
 * return an empty result without touching an archive.
 */
#include "base/storage/ZipStorageHandler.h"

#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "base/storage/Storage.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.io.storagehandlers.zippack");

// Removes one "/" at most; an empty path stays empty, which is the root folder.
std::string_view withoutFinalSlash(std::string_view path)
{
    if (path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

// A path inside an archive split into its folder and its last name; nullopt
// for paths that no URL below the archive can name ("a//b", "/a", "a/..").
struct PathParts {
    // Both are views into the path given to splitPath and must not outlive it. "img/a.jpg" gives
    // "img" and "a.jpg"; a name at the root has an empty parent.
    std::string_view parent;
    std::string_view name;
};

std::optional<PathParts> splitPath(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    PathParts parts;
    if (slash == std::string_view::npos) {
        parts.name = path;
    } else {
        // Only the slashes next to the name are tested. "a//b/c" passes with the parent "a//b",
        // which matches no folder asked for, because nativePathText has merged such runs.
        if (slash == 0 || path[slash - 1] == '/')
            return std::nullopt;
        parts.parent = path.substr(0, slash);
        parts.name = path.substr(slash + 1);
    }
    // The name is also empty for an empty path and for one that ends in "/", so folders must be
    // passed without their final slash.
    if (parts.name.empty() || parts.name == "." || parts.name == "..")
        return std::nullopt;
    return parts;
}

// Folder entries ("img/") and members whose Unix mode says directory.
bool isFolderMember(const ZipMember& member) { return member.name.ends_with('/') || member.unixDirectory(); }

// The native path of the URL as a "file" path, with runs of "/" made one.
std::string nativePathText(const URL& url)
{
    std::string native = URL("file", url.host(), url.path()).nativePath().native();
    std::string text;
    text.reserve(native.size());
    for (char c : native) {
        // Merging runs lets different spellings of one path share a key in the cache.
        if (c != '/' || !text.ends_with('/'))
            text += c;
    }
    return text;
}

// Every prefix of the path that ends before a "/" or at its end, shortest first.
std::vector<std::string_view> pathPrefixes(std::string_view path)
{
    std::vector<std::string_view> prefixes;
    // Starts at 1 so that a leading "/" gives no empty prefix. "/data/pack.zip/img/" gives
    // "/data", "/data/pack.zip" and "/data/pack.zip/img".
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/')
            prefixes.push_back(path.substr(0, i));
    }
    if (!path.empty() && !path.ends_with('/'))
        prefixes.push_back(path);
    return prefixes;
}

// Needs an archivePath that is a prefix of path. From "/data/pack.zip/img/a.jpg" it leaves
// "img/a.jpg"; the archive's own path leaves an empty string.
std::string innerPathOf(std::string_view path, std::string_view archivePath)
{
    std::string_view inner = path.substr(archivePath.size());
    if (inner.starts_with('/'))
        inner.remove_prefix(1);
    return std::string(inner);
}

// The whole archive file, refused above the size limit before it is read.
std::string readArchiveFile(const StorageNode& file, std::uint64_t maxSize)
{
    auto tooLarge = [&] {
        return std::runtime_error(fmt::format("ZIP archive is larger than the limit of {} bytes", maxSize));
    };
    if (file.size() > maxSize)
        throw tooLarge();
    FileStream stream = file.open(FileMode::read);
    if (!stream.isOpen())
        throw std::runtime_error("Failed to open ZIP archive for reading");
    // The file may have grown since its size was read.
    std::string bytes = stream.readAll(maxSize);
    if (bytes.size() > maxSize)
        throw tooLarge();
    stream.close();
    return bytes;
}

} // namespace

// Returns null when the lookup finds nothing or a directory, which is normal for the leading
// folders of a path, and throws when a file is there but cannot be read as an archive. Inserts
// into m_contexts, so m_mutex must be held.
const ZipPackStorageHandler::ZipContext* ZipPackStorageHandler::openArchive(const std::string& path) const
{
    StorageNode file = lookupStorageNode(URL::fromNativePath(path));
    if (!file || file.isDirectory())
        return nullptr;
    std::string bytes = readArchiveFile(file, m_limits.maxArchiveSize);
    // The worker moves the bytes into the archive, so the local string must not be used after this
    // line.
    ZipContext context{path, runInWorker([&] { return ZipArchive(std::move(bytes), m_limits.maxMemberSize); }), {}};
    context.m_folders.insert(std::string());
    // Folders come from names with a final "/" alone: a member "img/a.jpg" does not add "img".
    for (const auto& [name, member] : context.m_archive.members()) {
        if (name.ends_with('/'))
            context.m_folders.insert(std::string(withoutFinalSlash(name)));
    }
    logger.debug("Opened ZIP archive {} with {} members", path, context.m_archive.members().size());
    // Later insertions into a std::map do not move its elements, so the pointer stays valid while
    // the handler lives.
    return &m_contexts.contexts.emplace(path, std::move(context)).first->second;
}

// Tries short prefixes before long ones, so if "/a.zip" is an archive, "/a.zip/b.zip/c" means its
// member "b.zip/c" and the inner archive is not entered. A prefix that fails to open does not end
// the search. The result is nullopt when the URL has no native path or no prefix opens.
std::optional<ZipPackStorageHandler::Location> ZipPackStorageHandler::locate(const URL& url) const
{
    QUILLO_ASSERT(url.scheme() == "zip+file", "zip+file handler given a URL of another scheme");
    std::string path;
    try {
        path = nativePathText(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<std::string_view> prefixes = pathPrefixes(path);
    // Opened archives first, so that later lookups touch no file.
    for (std::string_view prefix : prefixes) {
        auto it = m_contexts.contexts.find(prefix);
        if (it != m_contexts.contexts.end())
            return Location{&it->second, innerPathOf(path, prefix)};
    }
    for (std::string_view prefix : prefixes) {
        try {
            if (const ZipContext* context = openArchive(std::string(prefix)))
                return Location{context, innerPathOf(path, prefix)};
        } catch (const std::exception& e) {
            // Not cached: the archive is tried again at the next lookup.
            logger.failure(LogLevel::diagnostic, fmt::format("Failed to open ZIP archive {}", prefix), e);
        }
    }
    return std::nullopt;
}

FileInfo ZipPackStorageHandler::memberInfo(const ZipMember& member, std::string name) const
{
    FileInfo info;
    info.name = std::move(name);
    info.isFile = true;
    info.size = member.expandedSize;
    // A bad date does not hide the member: the failure is logged and the times keep their
    // defaults.
    try {
        info.timeModified = zipMemberTime(member);
        info.timeCreated = info.timeModified;
    } catch (const std::exception& e) {
        logger.failure(LogLevel::error, "Failed to convert ZIP file time", e);
    }
    return info;
}

// Looks for a file under the exact inner path and then for a folder without the final slash, so
// "img" and "img/" both find the folder "img", while "a.jpg/" does not find the file "a.jpg".
// Failures are logged and give an empty node.
StorageNode ZipPackStorageHandler::lookupNode(const URL& url) const
{
    try {
        std::lock_guard lock(m_mutex);
        std::optional<Location> location = locate(url);
        if (!location)
            return StorageNode();
        std::string_view inner = location->innerPath;
        std::string_view folder = withoutFinalSlash(inner);
        // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text becomes the
        // name. The root gets an empty name.
        std::string name(folder.substr(folder.rfind('/') + 1));
        const ZipMember* member = location->context->m_archive.find(inner);
        if (member && !isFolderMember(*member))
            return StorageNode(this, memberInfo(*member, std::move(name)), url);
        if (location->context->m_folders.contains(std::string(folder))) {
            FileInfo info;
            info.name = std::move(name);
            info.isDirectory = true;
            return StorageNode(this, std::move(info), url);
        }
    } catch (const std::exception& e) {
        logger.failure(LogLevel::diagnostic, "Failed to look up " + url.toString(), e);
    }
    return StorageNode();
}

StorageNode ZipPackStorageHandler::createDirectory(const URL& /*url*/) const
{
    throw std::runtime_error("Cannot create directories in zip archives.");
}

StorageNode ZipPackStorageHandler::createFile(const URL& /*url*/) const
{
    throw std::runtime_error("Cannot create files in zip archives.");
}

// Returns an empty stream where readFileStream throws; content is available through readBinary.
FileStream ZipPackStorageHandler::openFile(const URL& /*url*/, FileMode /*mode*/, IOPriority /*priority*/) const
{
    return FileStream();
}

FileStream ZipPackStorageHandler::readFileStream(const URL& /*url*/, std::uint64_t /*offset*/,
                                                 std::uint64_t /*length*/, IOPriority /*priority*/) const
{
    throw std::runtime_error("Stream based reading of ZIP file not supported");
}

std::string ZipPackStorageHandler::readBinary(const URL& url, IOPriority /*priority*/) const
{
    std::lock_guard lock(m_mutex);
    std::optional<Location> location = locate(url);
    if (!location)
        throw std::runtime_error("ZIP archive not found");
    const ZipArchive& archive = location->context->m_archive;
    const ZipMember* member = archive.find(location->innerPath);
    if (!member)
        throw std::runtime_error("File not found in ZIP archive");
    // The lambda holds references into the cached context. m_mutex stays locked until the member
    // is expanded, so other lookups wait for it.
    return runInWorker([&] { return archive.expand(*member); });
}

void ZipPackStorageHandler::writeBinary(const URL& /*url*/, std::string_view /*bytes*/,
                                        IOPriority /*priority*/) const
{
    throw std::runtime_error("Writing not supported for zip packs.");
}

void ZipPackStorageHandler::rename(const URL& /*from*/, const URL& /*to*/) const
{
    throw std::runtime_error("Renaming is not supported by the zip+file storage.");
}

// Declines with false, whereas rename and the create methods throw.
bool ZipPackStorageHandler::remove(const URL& /*url*/) const { return false; }

// Goes through all folders and members of the archive, so the cost depends on its whole size and
// not on that of the folder. A false from the callback ends the listing, files included. The
// callback runs with m_mutex held.
void ZipPackStorageHandler::enumerateChildren(const URL& url,
                                              const std::function<bool(const StorageNode&)>& callable) const
{
    std::lock_guard lock(m_mutex);
    std::optional<Location> location = locate(url);
    if (!location)
        return;
    const ZipContext& context = *location->context;
    std::string_view folder = withoutFinalSlash(location->innerPath);

    for (const std::string& path : context.m_folders) {
        auto parts = splitPath(path);
        // Also skips the root's own empty entry, which has no last name, so the root is not listed
        // as its own child.
        if (!parts || parts->parent != folder)
            continue;
        FileInfo info;
        info.name = std::string(parts->name);
        info.isDirectory = true;
        if (!callable(StorageNode(this, std::move(info), url.withSegment(parts->name))))
            return;
    }
    for (const auto& [path, member] : context.m_archive.members()) {
        auto parts = splitPath(path);
        // For the folder "img", "img/a.jpg" passes, while "img/old/b.jpg" has the parent "img/old"
        // and is skipped.
        if (!parts || parts->parent != folder || isFolderMember(member))
            continue;
        FileInfo info = memberInfo(member, std::string(parts->name));
        if (!callable(StorageNode(this, std::move(info), url.withSegment(parts->name))))
            return;
    }
}

DirectoryWatcherRef ZipPackStorageHandler::watchDirectory(const URL& /*url*/, bool /*recursive*/) const
{
    return DirectoryWatcherRef();
}

} // namespace quillo
