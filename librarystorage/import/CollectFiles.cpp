#include "librarystorage/import/CollectFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <optional>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "base/storage/Normalize.h"
#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLNode.h"
#include "base/xml/XMLParser.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/FileType.h"
#include "librarystorage/import/XAVCStorageHandler.h"
#include "librarystorage/storage/CatalogFiles.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.importer");
constexpr unsigned yieldEvery = 512;
constexpr std::size_t listBatch = 64;

bool isHiddenItem(const StorageNode& node)
{
    if (node.hidden())
        return true;
    const std::string& name = node.info().name;
    return name.empty() ? node.url().name().starts_with(".") : name.starts_with(".");
}

// The encoded last segment of a node's URL.
std::string_view encodedLastName(const StorageNode& node)
{
    const auto& segments = node.url().path().segments();
    return segments.empty() ? std::string_view() : std::string_view(segments.back().name);
}

// The path of `folder` below `base`; empty when they are the same.
URLPath relativePath(URLNode base, URLNode folder)
{
    std::vector<URLNode> chain;
    for (URLNode n = folder; n && n != base; n = n.parent())
        chain.push_back(n);
    std::vector<URLPathSegment> segments;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        segments.push_back({std::string(it->encodedName()), '/'});
    if (!segments.empty())
        segments.back().separator = 0;
    return URLPath(std::move(segments));
}

bool pathHasDCIM(URLNode node)
{
    for (URLNode n = node; n && n.isURL(); n = n.parent())
        if (n.encodedName() == "DCIM")
            return true;
    return false;
}

struct InternalFileGroup {
    std::vector<URLNode> files;
    URLPath subFolder;
    std::uint64_t size = 0;
    bool import_ = false;
    // Members whose size is still to be read: folder index and name on disk.
    std::vector<std::pair<std::size_t, std::string>> unsized;
};

// Which folders belong to a library: a library root, an event or shoe-box
// folder and everything inside one, and a folder below a library root that
// encloses an event or shoe-box folder of that library (scaffold). Answers
// are kept for the call.
class LibraryPartCheck {
public:
    bool isPartOfLibrary(URLNode folder)
    {
        if (!lookupDirectoryNode(folder.url()))
            throw std::runtime_error("Cannot determine characteristic because the folder does not exist");
        if (existsAnyFile(folder, libraryFilename, libraryLegacyFilenames))
            return true;
        if (insideContainer(folder))
            return true;
        return isScaffold(folder);
    }

private:
    bool insideContainer(URLNode folder)
    {
        std::vector<URLNode> unknown;
        bool answer = false;
        for (URLNode n = folder; n && n.isURL(); n = n.parent()) {
            if (auto it = m_memo.find(n); it != m_memo.end()) {
                answer = it->second;
                break;
            }
            unknown.push_back(n);
            if (existsAnyFile(n, eventFilename, eventLegacyFilenames)
                || existsAnyFile(n, shoeBoxFolderFilename, shoeBoxFolderLegacyFilenames)) {
                answer = true;
                break;
            }
        }
        for (URLNode n : unknown)
            m_memo[n] = answer;
        return answer;
    }

    // The id of the nearest library above the folder; none when there is none.
    std::optional<NodeID> enclosingLibrary(URLNode folder)
    {
        for (URLNode n = folder.parent(); n && n.isURL(); n = n.parent()) {
            if (existsAnyFile(n, libraryFilename, libraryLegacyFilenames)) {
                const auto summary = readFolderSummary(n.toNativePath(), CatalogKind::library);
                return summary ? std::optional<NodeID>(summary->id) : std::optional<NodeID>(NodeID());
            }
        }
        return std::nullopt;
    }

    // Whether an event or shoe-box folder of the enclosing library lies
    // anywhere below the folder. Links are not followed.
    bool isScaffold(URLNode folder)
    {
        if (auto it = m_scaffold.find(folder); it != m_scaffold.end())
            return it->second;
        bool answer = false;
        const auto library = folder.schema() == "file" ? enclosingLibrary(folder) : std::nullopt;
        if (library) {
            std::vector<std::filesystem::path> pending{folder.toNativePath()};
            while (!pending.empty() && !answer) {
                const std::filesystem::path dir = std::move(pending.back());
                pending.pop_back();
                std::error_code error;
                for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
                    if (!it->is_directory(error) || it->is_symlink(error))
                        continue;
                    const auto event = readFolderSummary(it->path(), CatalogKind::event);
                    const auto shoeBox = readFolderSummary(it->path(), CatalogKind::shoeBoxFolder);
                    if ((event && event->libraryID == *library) || (shoeBox && shoeBox->libraryID == *library)) {
                        answer = true;
                        break;
                    }
                    pending.push_back(it->path());
                }
            }
        }
        m_scaffold[folder] = answer;
        return answer;
    }

    std::unordered_map<URLNode, bool> m_memo;
    std::unordered_map<URLNode, bool> m_scaffold;
};

// One folder's entries as the walk needs them; links are left out.
struct ListedFile {
    std::string encoded; // the URL segment
    std::string name;    // decoded
    std::uint64_t size = 0;
    bool hidden = false;
    bool sized = true; // false: the size is read once the file's group is kept
    std::string raw;   // the name on disk, while the size is to be read
};
struct ListedFolder {
    std::string encoded;
    bool hidden = false;
};
struct Listing {
    std::vector<ListedFile> files;
    std::vector<ListedFolder> folders;
    std::filesystem::path native; // for a native folder
};

bool hiddenName(std::string_view name) { return name.size() >= 2 && name.front() == '.'; }

// A native folder read on a worker: the entry types come from the listing
// itself; only an entry of unknown type is looked at.
Listing listNativeFolder(const std::filesystem::path& path)
{
    Listing listing;
    listing.native = path;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return listing;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        unsigned char type = entry->d_type;
        std::uint64_t size = 0;
        bool sized = false;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since the listing
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN;
            size = static_cast<std::uint64_t>(info.st_size);
            sized = true;
        }
        if (type == DT_LNK)
            continue;
        std::string name = normalizeInternal(raw);
        std::string encoded = encodePathSegment(name);
        const bool hidden = hiddenName(raw);
        if (type == DT_DIR)
            listing.folders.push_back({std::move(encoded), hidden});
        else
            listing.files.push_back(
                {std::move(encoded), std::move(name), size, hidden, sized, sized ? std::string() : std::string(raw)});
    }
    ::closedir(dir);
    return listing;
}

// Several native folders, split over a few threads when there are many.
std::vector<Listing> listNativeFolders(const std::vector<std::filesystem::path>& paths)
{
    std::vector<Listing> listings(paths.size());
    const std::size_t parts = std::min<std::size_t>(4, (paths.size() + 7) / 8);
    auto listPart = [&](std::size_t part) {
        for (std::size_t i = part; i < paths.size(); i += parts)
            listings[i] = listNativeFolder(paths[i]);
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t part = 1; part < parts; ++part)
            helpers.emplace_back(listPart, part);
    } catch (const std::system_error&) {
        // No thread to spare: the rest is read here.
    }
    for (std::size_t part = helpers.size() + 1; part < parts; ++part)
        listPart(part);
    listPart(0);
    for (auto& helper : helpers)
        helper.join();
    return listings;
}

// A file whose size is still to be read: its folder (an index) and name on disk.
struct SizeRequest {
    std::size_t group;
    std::size_t folder;
    std::string name;
};

// The sizes asked for, each added to its group's; the requests are ordered
// by folder and split over a few threads when there are many.
void readFileSizes(const std::vector<SizeRequest>& requests, const std::vector<std::filesystem::path>& folders,
                   std::vector<std::uint64_t>& sizes)
{
    sizes.assign(requests.size(), 0);
    const std::size_t parts = std::min<std::size_t>(4, (requests.size() + 1023) / 1024);
    auto sizePart = [&](std::size_t part) {
        const std::size_t begin = requests.size() * part / parts;
        const std::size_t end = requests.size() * (part + 1) / parts;
        int fd = -1;
        std::size_t open = SIZE_MAX;
        for (std::size_t i = begin; i < end; ++i) {
            if (requests[i].folder != open) {
                if (fd >= 0)
                    ::close(fd);
                open = requests[i].folder;
                fd = ::open(folders[open].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            struct stat info {};
            if (fd >= 0 && ::fstatat(fd, requests[i].name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                sizes[i] = static_cast<std::uint64_t>(info.st_size);
        }
        if (fd >= 0)
            ::close(fd);
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t part = 1; part < parts; ++part)
            helpers.emplace_back(sizePart, part);
    } catch (const std::system_error&) {
    }
    for (std::size_t part = helpers.size() + 1; part < parts; ++part)
        sizePart(part);
    if (parts > 0)
        sizePart(0);
    for (auto& helper : helpers)
        helper.join();
}

// Any other storage: through its handler.
Listing listStorageFolder(const StorageNode& dir)
{
    Listing listing;
    dir.enumerateChildren([&](const StorageNode& child) {
        if (child.info().isSymlink)
            return true;
        const std::string encoded(encodedLastName(child));
        const bool hidden = isHiddenItem(child);
        if (child.isDirectory())
            listing.folders.push_back({encoded, hidden});
        else
            listing.files.push_back({encoded, decodePercent(encoded), child.size(), hidden});
        return true;
    });
    return listing;
}

bool isCardFolderName(URLNode folder)
{
    const std::string_view name = folder.encodedName();
    return (name == "M4ROOT" || name == "AVCHD") && folder.parent() && folder.parent().encodedName() == "PRIVATE";
}

class Collector {
public:
    explicit Collector(CollectFilesFlags flags) : m_flags(flags) {}
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    void collectSource(URLNode source, URLNode baseDirectory)
    {
        const StorageNode node = lookupStorageNode(source.url());
        if (!node)
            return;
        const URLNode base = baseDirectory && (baseDirectory == source || baseDirectory.isAncestorOf(source))
            ? baseDirectory
            : source.parent();
        walk(node, base, pathHasDCIM(source));
    }

    std::vector<FileGroup> finish()
    {
        std::vector<SizeRequest> requests;
        for (auto& [folder, stems] : m_table) {
            for (auto& [stem, group] : stems) {
                if (group.files.empty() || !group.import_)
                    continue;
                const URLNode rep = representativeNode(group.files);
                if (!rep && !m_flags.contains(CollectFilesFlag::allowGroupsWithoutRepresentation))
                    continue;
                for (auto& [folderIndex, name] : group.unsized)
                    requests.push_back({m_result.size(), folderIndex, std::move(name)});
                m_result.push_back({std::move(group.files), std::move(group.subFolder), rep, group.size});
            }
        }
        if (!requests.empty()) {
            std::sort(requests.begin(), requests.end(),
                      [](const SizeRequest& a, const SizeRequest& b) { return a.folder < b.folder; });
            std::vector<std::uint64_t> sizes;
            runInWorker([&] { readFileSizes(requests, m_nativeFolders, sizes); });
            for (std::size_t i = 0; i < sizes.size(); ++i)
                m_result[requests[i].group].size += sizes[i];
        }
        return std::move(m_result);
    }

private:
    bool includeHidden() const { return m_flags.contains(CollectFilesFlag::includeHidden); }
    bool skipHidden(const StorageNode& node) const { return !includeHidden() && isHiddenItem(node); }

    void pace(unsigned entries = 1)
    {
        const unsigned before = m_visited;
        m_visited += entries;
        if (before / yieldEvery != m_visited / yieldEvery && inTask())
            yield();
    }

    Listing list(URLNode folder, const StorageNode& known)
    {
        if (auto it = m_listed.find(folder); it != m_listed.end()) {
            Listing listing = std::move(it->second);
            m_listed.erase(it);
            return listing;
        }
        if (folder.schema() == "file") {
            // One trip to the workers for this folder and those the walk reaches next.
            std::vector<URLNode> batch{folder};
            for (std::size_t i = m_pending.size(); i > 0 && batch.size() < listBatch; --i) {
                const URLNode next = m_pending[i - 1].url;
                if (!m_pending[i - 1].node && next.schema() == "file" && !m_listed.contains(next))
                    batch.push_back(next);
            }
            std::vector<std::filesystem::path> paths;
            for (URLNode n : batch)
                paths.push_back(n.toNativePath());
            auto listings = runInWorker([&] { return listNativeFolders(paths); });
            for (std::size_t i = 1; i < batch.size(); ++i)
                m_listed.emplace(batch[i], std::move(listings[i]));
            return std::move(listings[0]);
        }
        const StorageNode dir = known ? known : lookupDirectoryNode(folder.url());
        return dir ? listStorageFolder(dir) : Listing();
    }

    // Depth-first without recursion; links met below the source are passed over.
    void walk(const StorageNode& start, URLNode base, bool dcim)
    {
        if (skipHidden(start))
            return;
        const URLNode startURL = urlNode(start.url());
        if (!start.isDirectory()) {
            registerFile(startURL, base, dcim);
            return;
        }
        std::vector<Item>& pending = m_pending;
        pending.push_back({startURL, start, dcim});
        while (!pending.empty()) {
            Item item = std::move(pending.back());
            pending.pop_back();
            pace();
            const URLNode url = item.url;
            if (m_flags.contains(CollectFilesFlag::ignoreLibraryParts)) {
                bool part = true;
                try {
                    part = m_libraryParts.isPartOfLibrary(url);
                } catch (const std::exception& e) {
                    logger.warn("Failed to check if folder is a library part. {}", e.what());
                }
                if (part)
                    continue;
            }
            if (isCardFolderName(url)) {
                const StorageNode n = item.node ? item.node : lookupDirectoryNode(url.url());
                if (n && (collectXAVCFiles(n, m_result) || collectAVCHDFiles(n, m_result)))
                    continue;
            }
            // One listing serves both the walk and the grouping of the folder's files.
            Listing listing = list(url, item.node);
            pace(static_cast<unsigned>(listing.files.size() + listing.folders.size()));
            if (!includeHidden()) {
                std::erase_if(listing.files, [](const ListedFile& f) { return f.hidden; });
                std::erase_if(listing.folders, [](const ListedFolder& f) { return f.hidden; });
            }
            if (!listing.files.empty())
                registerFolderFiles(url, base, item.dcim, listing);
            if (!m_flags.contains(CollectFilesFlag::collectRecursively))
                continue;
            for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it)
                pending.push_back({getChild(url, it->encoded), StorageNode(), item.dcim || it->encoded == "DCIM"});
        }
    }

    // Every listed file of the folder is reached: all its stems are marked.
    void registerFolderFiles(URLNode folder, URLNode base, bool dcim, const Listing& listing)
    {
        const std::vector<ListedFile>& files = listing.files;
        auto [entry, added] = m_table.try_emplace(folder);
        auto& stems = entry->second;
        if (added) {
            addFolderFiles(folder, dcim ? URLPath() : relativePath(base, folder), listing, stems);
            for (auto& [stem, group] : stems)
                group.import_ = true;
            return;
        }
        for (const ListedFile& file : files)
            if (auto it = stems.find(std::string(fileStem(file.name))); it != stems.end())
                it->second.import_ = true;
    }

    void registerFile(URLNode file, URLNode base, bool dcim)
    {
        const URLNode folder = file.parent();
        auto [entry, added] = m_table.try_emplace(folder);
        auto& stems = entry->second;
        if (added) {
            Listing listing = list(folder, StorageNode());
            if (!includeHidden())
                std::erase_if(listing.files, [](const ListedFile& f) { return f.hidden; });
            addFolderFiles(folder, dcim ? URLPath() : relativePath(base, folder), listing, stems);
        }
        const std::string name = decodePercent(file.encodedName());
        if (auto it = stems.find(std::string(fileStem(name))); it != stems.end())
            it->second.import_ = true;
    }

    void addFolderFiles(URLNode folder, const URLPath& subFolder, const Listing& listing,
                        std::map<std::string, InternalFileGroup>& stems)
    {
        const std::vector<ListedFile>& files = listing.files;
        std::size_t nativeFolder = SIZE_MAX;
        if (!listing.native.empty()) {
            nativeFolder = m_nativeFolders.size();
            m_nativeFolders.push_back(listing.native);
        }
        for (const ListedFile& file : files) {
            auto [it, made] = stems.try_emplace(std::string(fileStem(file.name)));
            if (made)
                it->second.subFolder = subFolder;
            if (!file.sized)
                it->second.unsized.emplace_back(nativeFolder, file.raw);
            it->second.files.push_back(getChild(folder, file.encoded));
            it->second.size += file.size;
        }
    }

    CollectFilesFlags m_flags;
    std::vector<FileGroup> m_result;
    std::unordered_map<URLNode, std::map<std::string, InternalFileGroup>> m_table;
    LibraryPartCheck m_libraryParts;
    unsigned m_visited = 0;
    struct Item {
        URLNode url;
        StorageNode node; // null for a folder found by a listing
        bool dcim;
    };
    std::vector<Item> m_pending;
    std::vector<std::filesystem::path> m_nativeFolders;
    // Listings read ahead in a batch, until the walk reaches their folder.
    std::unordered_map<URLNode, Listing> m_listed;
};

// A card path relative to "M4ROOT": plain segments only, nothing above the
// folder, and no link on the way.
URLNode resolveCardPath(URLNode root, std::string_view uri)
{
    if (uri.empty() || uri.front() == '/' || uri.find('\\') != std::string_view::npos)
        throw std::runtime_error("Clip path outside the card folder: " + std::string(uri));
    URLNode node = root;
    std::size_t start = 0;
    while (start <= uri.size()) {
        const std::size_t end = std::min(uri.find('/', start), uri.size());
        const std::string_view segment = uri.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..")
            throw std::runtime_error("Clip path outside the card folder: " + std::string(uri));
        node = getChild(node, encodePathSegment(segment));
        const StorageNode step = lookupStorageNode(node.url());
        if (step && step.info().isSymlink)
            throw std::runtime_error("Clip path through a link: " + std::string(uri));
    }
    return node;
}

std::string withoutExtension(std::string_view name) { return std::string(fileStem(name)); }

} // namespace

std::string_view fileStem(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name;
    return name.substr(0, dot);
}

URLNode representativeNode(std::span<const URLNode> files)
{
    if (files.empty())
        throw std::logic_error("Empty clique passed to representativeNode.");
    for (URLNode file : files) {
        const std::string_view name = file.encodedName();
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos)
            continue;
        std::string extension(name.substr(dot));
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".jpg" || extension == ".jpeg")
            return file;
    }
    for (URLNode file : files)
        if (isMediaFile(file.encodedName()))
            return file;
    return {};
}

bool collectXAVCFiles(const StorageNode& dir, std::vector<FileGroup>& groups)
{
    const URLNode folder = urlNode(dir.url());
    if (folder.encodedName() != "M4ROOT" || !folder.parent() || folder.parent().encodedName() != "PRIVATE")
        return false;
    const StorageNode list = lookupFileNode((folder / "MEDIAPRO.XML").url());
    if (!list)
        return false;
    // The groups name "quillo-xavc" files: make sure they can be read.
    registerXAVCStorageHandler();
    const std::size_t firstNew = groups.size();
    try {
        XMLDocument document;
        if (!parseXMLString(document, list.readUTF8(), list.url().toString())) {
            logger.warn("Failed to parse MEDIAPRO.XML.");
            return false;
        }
        const XMLNode* contents = nullptr;
        document.rootNode().opApply([&](const XMLNode& child) {
            if (child.name() == "Contents") {
                contents = &child;
                return 1;
            }
            return 0;
        });
        if (!contents)
            return false;
        contents->opApply([&](const XMLNode& material) {
            if (material.name() != "Material")
                return 0;
            const std::string_view uri = material.getAttribute("uri");
            if (uri.empty())
                return 0;
            const URLNode clipURL = resolveCardPath(folder, uri);
            const StorageNode clip = lookupFileNode(clipURL.url());
            if (!clip)
                return 0;
            FileGroup group{{clipURL}, {}, clipURL, clip.size()};
            material.opApply([&](const XMLNode& info) {
                if (info.name() != "RelevantInfo")
                    return 0;
                const std::string_view infoURI = info.getAttribute("uri");
                if (infoURI.empty())
                    return 0;
                const URLNode fileURL = resolveCardPath(folder, infoURI);
                const StorageNode file = lookupFileNode(fileURL.url());
                if (!file)
                    return 0;
                const std::string name = file.name();
                if (name.ends_with(".JPG"))
                    return 0;
                if (name.ends_with(".XML")) {
                    const URL xmp = wrapToXAVC(file.url(), withoutExtension(clip.name()) + ".xmp");
                    group.files.push_back(urlNode(xmp));
                    group.size += XAVCStorageHandler::generateXMP(xmp).size();
                    return 0;
                }
                group.files.push_back(fileURL);
                group.size += file.size();
                return 0;
            });
            groups.push_back(std::move(group));
            return 0;
        });
    } catch (const std::exception& e) {
        logger.warn("Path recognized as a sony card cannot be read. {}", e.what());
        groups.resize(firstNew);
        return false;
    }
    return true;
}

bool collectAVCHDFiles(const StorageNode& dir, std::vector<FileGroup>& groups)
{
    const URLNode folder = urlNode(dir.url());
    if (folder.encodedName() != "AVCHD" || !folder.parent() || folder.parent().encodedName() != "PRIVATE")
        return false;
    const StorageNode stream = lookupDirectoryNode((folder / "BDMV" / "STREAM").url());
    if (!stream)
        return true;
    stream.enumerateChildren([&](const StorageNode& child) {
        if (!child.info().isFile || child.info().isSymlink)
            return true;
        const URLNode file = urlNode(child.url());
        if (getFileType(file.encodedName()) == FileType::image)
            return true;
        groups.push_back({{file}, {}, file, child.size()});
        return true;
    });
    return true;
}

std::vector<FileGroup> collectFiles(std::span<const URLNode> sources, URLNode baseDirectory, CollectFilesFlags flags)
{
    Collector collector(flags);
    for (URLNode source : sources)
        collector.collectSource(source, baseDirectory);
    return collector.finish();
}

} // namespace quillo
