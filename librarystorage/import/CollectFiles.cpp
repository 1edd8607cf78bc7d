#include "librarystorage/import/CollectFiles.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <optional>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLNode.h"
#include "base/xml/XMLParser.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "filesystem/FileType.h"
#include "librarystorage/import/XAVCStorageHandler.h"
#include "librarystorage/storage/CatalogFiles.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.importer");
constexpr unsigned yieldEvery = 512;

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

class Collector {
public:
    explicit Collector(CollectFilesFlags flags) : m_flags(flags) {}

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
        for (auto& [folder, stems] : m_table) {
            for (auto& [stem, group] : stems) {
                if (group.files.empty() || !group.import_)
                    continue;
                const URLNode rep = representativeNode(group.files);
                if (!rep && !m_flags.contains(CollectFilesFlag::allowGroupsWithoutRepresentation))
                    continue;
                m_result.push_back({std::move(group.files), std::move(group.subFolder), rep, group.size});
            }
        }
        return std::move(m_result);
    }

private:
    bool skipHidden(const StorageNode& node) const
    {
        return !m_flags.contains(CollectFilesFlag::includeHidden) && isHiddenItem(node);
    }

    void pace()
    {
        if (++m_visited % yieldEvery == 0 && inTask())
            yield();
    }

    // Depth-first without recursion; links met below the source are passed over.
    void walk(const StorageNode& start, URLNode base, bool dcim)
    {
        struct Item {
            StorageNode node;
            bool dcim;
        };
        std::vector<Item> pending{{start, dcim}};
        while (!pending.empty()) {
            Item item = std::move(pending.back());
            pending.pop_back();
            pace();
            const StorageNode& n = item.node;
            if (skipHidden(n))
                continue;
            const URLNode url = urlNode(n.url());
            if (!n.isDirectory()) {
                registerFile(url, base, item.dcim);
                continue;
            }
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
            if (collectXAVCFiles(n, m_result) || collectAVCHDFiles(n, m_result))
                continue;
            // One listing serves both the walk and the grouping of the folder's files.
            std::vector<Item> children;
            std::vector<StorageNode> files;
            n.enumerateChildren([&](const StorageNode& child) {
                pace();
                if (skipHidden(child) || child.info().isSymlink)
                    return true;
                if (!child.isDirectory())
                    files.push_back(child);
                else if (m_flags.contains(CollectFilesFlag::collectRecursively))
                    children.push_back({child, item.dcim || encodedLastName(child) == "DCIM"});
                return true;
            });
            if (!files.empty())
                registerFolderFiles(url, base, item.dcim, files);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.push_back(std::move(*it));
        }
    }

    // Every listed file of the folder is reached: all its stems are marked.
    void registerFolderFiles(URLNode folder, URLNode base, bool dcim, const std::vector<StorageNode>& files)
    {
        auto [entry, added] = m_table.try_emplace(folder);
        auto& stems = entry->second;
        if (added) {
            const URLPath subFolder = dcim ? URLPath() : relativePath(base, folder);
            for (const StorageNode& child : files) {
                const std::string name = decodePercent(encodedLastName(child));
                auto [it, made] = stems.try_emplace(std::string(fileStem(name)));
                if (made)
                    it->second.subFolder = subFolder;
                it->second.files.push_back(getChild(folder, encodedLastName(child)));
                it->second.size += child.size();
                it->second.import_ = true;
            }
            return;
        }
        for (const StorageNode& child : files) {
            const std::string name = decodePercent(encodedLastName(child));
            if (auto it = stems.find(std::string(fileStem(name))); it != stems.end())
                it->second.import_ = true;
        }
    }

    void registerFile(URLNode file, URLNode base, bool dcim)
    {
        const URLNode folder = file.parent();
        auto [entry, added] = m_table.try_emplace(folder);
        auto& stems = entry->second;
        if (added)
            scanFolder(folder, dcim ? URLPath() : relativePath(base, folder), stems);
        const std::string name = decodePercent(file.encodedName());
        if (auto it = stems.find(std::string(fileStem(name))); it != stems.end())
            it->second.import_ = true;
    }

    void scanFolder(URLNode folder, const URLPath& subFolder, std::map<std::string, InternalFileGroup>& stems)
    {
        const StorageNode dir = lookupDirectoryNode(folder.url());
        if (!dir)
            return;
        dir.enumerateChildren([&](const StorageNode& child) {
            pace();
            if (child.isDirectory() || skipHidden(child) || child.info().isSymlink)
                return true;
            const std::string name = decodePercent(encodedLastName(child));
            auto [it, added] = stems.try_emplace(std::string(fileStem(name)));
            if (added)
                it->second.subFolder = subFolder;
            it->second.files.push_back(getChild(folder, encodedLastName(child)));
            it->second.size += child.size();
            return true;
        });
    }

    CollectFilesFlags m_flags;
    std::vector<FileGroup> m_result;
    std::unordered_map<URLNode, std::map<std::string, InternalFileGroup>> m_table;
    LibraryPartCheck m_libraryParts;
    unsigned m_visited = 0;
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
