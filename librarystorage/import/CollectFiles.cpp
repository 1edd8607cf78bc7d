/*
 * Walks the sources of an import and sorts the files it meets into groups. One Collector serves a
 * whole call: its walk takes folders depth-first from a stack, passes over library parts when
 * asked, offers folders named like a card's to the card readers, and groups the rest by stem from
 * a folder scan. While the walking thread groups, a queue scans folders further down the stack.
 * Card groups and a table with one entry per folder are shared by the sources, so a folder reached
 * twice is not handed out twice. finish() comes last, because it moves the results out.
 */
#include "librarystorage/import/CollectFiles.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLNode.h"
#include "base/xml/XMLParser.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/FileType.h"
#include "librarystorage/import/FolderScan.h"
#include "librarystorage/import/FolderScanQueue.h"
#include "librarystorage/import/XAVCStorageHandler.h"
#include "librarystorage/storage/CatalogFiles.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.importer");

// Folders scanned ahead of the walk, and pool threads scanning at a time:
// enough to keep this thread busy (a scan reads the size of every file)
// without taking the whole pool where it has more threads.
constexpr std::size_t scansAhead = 16;
constexpr unsigned scanners = 6;

// The storage's own flag counts first, then a leading dot. The URL's name stands in when the info
// carries no name.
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
    // Collected from the folder upwards, then reversed. With base /a and folder /a/b/c the chain
    // is c, b and the result "b/c". A base that is not above the folder would give the whole chain
    // up to the root, so collectSource picks one that is.
    std::vector<URLNode> chain;
    for (URLNode n = folder; n && n != base; n = n.parent())
        chain.push_back(n);
    std::vector<URLPathSegment> segments;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        segments.push_back({std::string(it->encodedName()), '/'});
    // The last segment loses its separator: "b/c", not "b/c/".
    if (!segments.empty())
        segments.back().separator = 0;
    return URLPath(std::move(segments));
}

// Looks at the source and the folders above it; folders below the source are tested by name as the
// walk lists them. Under such a folder the groups get an empty sub folder, so the card's own
// folder layout is not repeated in the target.
bool pathHasDCIM(URLNode node)
{
    for (URLNode n = node; n && n.isURL(); n = n.parent())
        if (n.encodedName() == "DCIM")
            return true;
    return false;
}

// Which folders belong to a library: a library root, an event or shoe-box
// folder and everything inside one, and a folder below a library root that
// encloses an event or shoe-box folder of that library (scaffold). Answers
// are kept for the call.
class LibraryPartCheck {
public:
    bool isPartOfLibrary(URLNode folder)
    {
        // isLibraryPart catches this and counts the folder as a library part, so one that vanished
        // since its listing is passed over.
        if (!lookupDirectoryNode(folder.url()))
            throw std::runtime_error("Cannot determine characteristic because the folder does not exist");
        if (existsAnyFile(folder, libraryFilename, libraryLegacyFilenames))
            return true;
        if (insideContainer(folder))
            return true;
        // Asked last, as it may read the whole tree below the folder, while the tests above look
        // at the folder and its ancestors.
        return isScaffold(folder);
    }

private:
    bool insideContainer(URLNode folder)
    {
        // The folders visited on the way up share one answer: a container found above holds them
        // all, and reaching the top without one clears them all. If /p/e is an event folder,
        // asking for /p/e/a/b stores true for b, a and e; asking for /p/e/a/c then looks at c
        // alone and takes the answer kept for a.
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
                // A library file without a readable summary still ends the search, with a default
                // id. isScaffold then goes on, but matches just those folders whose library id is
                // the default too.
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
        // The search below uses native paths, so folders of other schemas are answered with false.
        const auto library = folder.schema() == "file" ? enclosingLibrary(folder) : std::nullopt;
        if (library) {
            std::vector<std::filesystem::path> pending{folder.toNativePath()};
            while (!pending.empty() && !answer) {
                const std::filesystem::path dir = std::move(pending.back());
                pending.pop_back();
                std::error_code error;
                // A folder that cannot be listed ends its own loop, and the search goes on with
                // the rest of the stack.
                for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
                    // is_directory follows links, so a link to a folder needs the second test.
                    // Without it a link pointing back up could keep the search going round.
                    if (!it->is_directory(error) || it->is_symlink(error))
                        continue;
                    const auto event = readFolderSummary(it->path(), CatalogKind::event);
                    const auto shoeBox = readFolderSummary(it->path(), CatalogKind::shoeBoxFolder);
                    // The ids must match: an event folder of some other library does not make this
                    // one a scaffold, though the search still goes on below it.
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
    // Kept apart from m_memo, because the answers spread differently: being inside a container
    // holds for everything below a folder, being a scaffold for that folder alone.
    std::unordered_map<URLNode, bool> m_scaffold;
};

// A camera card's folder of that name: it sits in a folder "PRIVATE".
bool isCardFolder(URLNode folder, std::string_view name)
{
    // The comparison is case-sensitive, and a folder without a parent is refused before the
    // parent's name is read.
    return folder.encodedName() == name && folder.parent() && folder.parent().encodedName() == "PRIVATE";
}

bool isCardFolderName(URLNode folder) { return isCardFolder(folder, "M4ROOT") || isCardFolder(folder, "AVCHD"); }

// The grouping table's entry of one folder.
struct FolderGroups {
    // An entry has two lives. Made by a folder walk, it is complete at once. Made by a single
    // file, it keeps its scan and `reached` marks until finish(), because later sources may reach
    // more stems of the same folder.
    URLNode folder;
    URLPath subFolder;
    FolderScan scan;
    std::vector<bool> reached; // per stem group; empty when all are reached
    bool complete = false;     // every group reached and handed out; the scan is dropped
    std::vector<FileGroup> groups; // handed out
};

class Collector {
public:
    // The scan queue gets its thread limit from the smaller of `scanners` and the shared pool's
    // size: a pool of 4 gives 4, a pool of 16 gives 6.
    explicit Collector(CollectFilesFlags flags)
        : m_flags(flags),
          m_scans(flags.contains(CollectFilesFlag::includeHidden),
                  flags.contains(CollectFilesFlag::allowGroupsWithoutRepresentation),
                  std::min(scanners, WorkerPool::shared().threadCount()))
    {
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    void collectSource(URLNode source, URLNode baseDirectory)
    {
        checkpoint();
        const StorageNode node = lookupStorageNode(source.url());
        if (!node)
            return;
        // A base that is neither the source nor above it is replaced by the source's parent, so
        // that the sub folder starts with the source's own name. For source /x/trip without a
        // base, files in /x/trip/day1 get "trip/day1"; with base /x/trip they get "day1".
        const URLNode base = baseDirectory && (baseDirectory == source || baseDirectory.isAncestorOf(source))
            ? baseDirectory
            : source.parent();
        walk(node, base, pathHasDCIM(source));
    }

    // Each folder's groups are made as the walk completes it and gathered
    // here, in the table's order, into a list of the right size: one list
    // grown by doubling touched twice the memory.
    std::vector<FileGroup> finish()
    {
        std::size_t count = m_cardGroups.size();
        // Entries begun by single files are handed out here, when no further source can mark their
        // stems. Counting in the same pass gives the exact size to reserve.
        for (FolderGroups& entry : m_folders) {
            if (!entry.complete)
                handOutReached(entry);
            count += entry.groups.size();
        }
        std::vector<FileGroup> groups = std::move(m_cardGroups);
        groups.reserve(count);
        for (FolderGroups& entry : m_folders)
            std::move(entry.groups.begin(), entry.groups.end(), std::back_inserter(groups));
        return groups;
    }

private:
    struct Item {
        URLNode url;
        StorageNode node; // null for a folder found by a listing
        bool dcim = false;
        std::optional<bool> libraryPart; // once asked
    };

    bool includeHidden() const { return m_flags.contains(CollectFilesFlag::includeHidden); }
    bool skipHidden(const StorageNode& node) const { return !includeHidden() && isHiddenItem(node); }

    void checkpoint()
    {
        // Outside a task there is nothing to yield to, so the call does nothing there.
        if (inTask())
            m_yielder.checkpoint();
    }

    // The answer stays in the item: scanAhead asks while the item is still on the stack, and walk
    // finds it there after taking the item off.
    bool isLibraryPart(Item& item)
    {
        if (!m_flags.contains(CollectFilesFlag::ignoreLibraryParts))
            return false;
        if (!item.libraryPart) {
            try {
                item.libraryPart = m_libraryParts.isPartOfLibrary(item.url);
            } catch (const std::exception& e) {
                logger.warn("Failed to check if folder is a library part. {}", e.what());
                // A failed check counts as a library part: the folder is left out rather than
                // risking an import of a library's own files.
                item.libraryPart = true;
            }
        }
        return *item.libraryPart;
    }

    // Starts the scans of the folders the walk reaches next, so the workers
    // read them while this thread groups.
    void scanAhead()
    {
        std::size_t looked = 0;
        // Goes from the back of the stack, where the walk takes its next folder. `looked` stops it
        // after 32 items even if few scans start; otherwise a long stack of folders already
        // started or passed over would be gone through again at every step.
        for (std::size_t i = m_pending.size(); i > 0 && m_scans.waiting() < scansAhead && looked < 2 * scansAhead; --i) {
            Item& next = m_pending[i - 1];
            ++looked;
            // Card folders are left to the card readers, which need no scan; if they refuse one,
            // walk scans it then. The library check comes last because it reads the disk.
            if (m_scans.started(next.url) || isCardFolderName(next.url) || isLibraryPart(next))
                continue;
            m_scans.start(next.url);
        }
    }

    FolderScan scan(URLNode folder, const StorageNode& known)
    {
        // Folders that were not started ahead come here too, such as a source folder itself or the
        // parent of a single file.
        if (folder.schema() == "file")
            return m_scans.take(folder);
        // Any other storage: through its handler.
        const StorageNode dir = known ? known : lookupDirectoryNode(folder.url());
        FolderScanBuilder builder(includeHidden());
        // A folder that cannot be looked up gives a scan without members, and so no groups.
        if (dir) {
            dir.enumerateChildren([&](const StorageNode& child) {
                if (child.info().isSymlink)
                    return true;
                if (child.isDirectory())
                    builder.addEncodedFolder(encodedLastName(child), isHiddenItem(child));
                else
                    builder.addEncodedFile(encodedLastName(child), child.size(), isHiddenItem(child));
                return true;
            });
        }
        return builder.finish(-1, true);
    }

    // Depth-first without recursion; links met below the source are passed over.
    void walk(const StorageNode& start, URLNode base, bool dcim)
    {
        // Tests the source itself, so a hidden file or folder named as a source is passed over too
        // unless hidden items are included.
        if (skipHidden(start))
            return;
        const URLNode startURL = urlNode(start.url());
        if (!start.isDirectory()) {
            registerFile(startURL, base, dcim);
            return;
        }
        m_pending.push_back({startURL, start, dcim, std::nullopt});
        while (!m_pending.empty()) {
            // Moved out before anything is pushed, since a push may reallocate the stack.
            Item item = std::move(m_pending.back());
            m_pending.pop_back();
            checkpoint();
            const URLNode url = item.url;
            // Its children are not pushed, so everything below a library part is passed over with
            // it.
            if (isLibraryPart(item))
                continue;
            // A card reader that returns true has dealt with the whole folder, and the walk does
            // not enter it. On false the folder is walked like any other.
            if (isCardFolderName(url)) {
                const StorageNode n = item.node ? item.node : lookupDirectoryNode(url.url());
                if (n && (collectXAVCFiles(n, m_cardGroups) || collectAVCHDFiles(n, m_cardGroups)))
                    continue;
            }
            // One scan serves both the walk and the grouping of the folder's files.
            FolderScan scan = this->scan(url, item.node);
            if (m_flags.contains(CollectFilesFlag::collectRecursively)) {
                // Pushed in reverse, so that folders are walked in the scan's order: a, b, c go on
                // as c, b, a, and a comes off first, with everything below it before b.
                for (auto it = scan.folders.rbegin(); it != scan.folders.rend(); ++it) {
                    const std::string_view name = scan.name(*it);
                    m_pending.push_back({getChild(url, name), StorageNode(), item.dcim || name == "DCIM", std::nullopt});
                }
            }
            // Called after the pushes, so that the new folders are seen, and before the grouping,
            // so that the workers read while it runs.
            scanAhead();
            if (!scan.members.empty())
                registerFolderFiles(url, base, item.dcim, std::move(scan));
        }
    }

    // Every file of the folder is reached: all its stems are.
    void registerFolderFiles(URLNode folder, URLNode base, bool dcim, FolderScan&& scan)
    {
        // The folder was met before. If complete, its groups are already handed out and adding
        // them again would duplicate them. Otherwise a single file made the entry, and the stems
        // of this scan are marked in the earlier one, matched by name because the two scans'
        // indexes may differ.
        if (auto it = m_folderIndex.find(folder); it != m_folderIndex.end()) {
            FolderGroups& entry = m_folders[it->second];
            if (entry.complete)
                return;
            for (const FolderScan::Group& group : scan.groups)
                if (const std::size_t g = entry.scan.findGroup(scan.name(group.stem)); g < entry.reached.size())
                    entry.reached[g] = true;
            return;
        }
        FolderGroups entry{folder, dcim ? URLPath() : relativePath(base, folder), std::move(scan), {}, true, {}};
        // Handed out at once so that the scan can be dropped on the next line: a long walk then
        // holds the groups but not the scans of finished folders.
        handOutReached(entry);
        entry.scan = FolderScan();
        m_folderIndex.emplace(folder, m_folders.size());
        m_folders.push_back(std::move(entry));
    }

    // A single file brings in its whole stem group: the source IMG_1.CR2 beside IMG_1.JPG marks
    // the stem IMG_1, and both become one group. The folder is scanned for the first such file and
    // the entry reused for later ones; its sub folder stays as the first source set it.
    void registerFile(URLNode file, URLNode base, bool dcim)
    {
        const URLNode folder = file.parent();
        auto it = m_folderIndex.find(folder);
        if (it == m_folderIndex.end()) {
            FolderScan scan = this->scan(folder, StorageNode());
            std::vector<bool> reached(scan.groups.size(), false);
            it = m_folderIndex.emplace(folder, m_folders.size()).first;
            m_folders.push_back(
                {folder, dcim ? URLPath() : relativePath(base, folder), std::move(scan), std::move(reached), false, {}});
        }
        FolderGroups& entry = m_folders[it->second];
        if (entry.complete)
            return;
        // A file whose stem has no group in the scan falls outside `reached` and is ignored.
        if (const std::size_t g = entry.scan.findGroup(encodedStem(file.encodedName())); g < entry.reached.size())
            entry.reached[g] = true;
    }

    // A stem group of a folder becomes a result unless it has no representative.
    void handOut(FolderGroups& entry, std::size_t index)
    {
        const FolderScan::Group& group = entry.scan.groups[index];
        const bool represented = entry.scan.hasRepresentative(group);
        if (!represented && !m_flags.contains(CollectFilesFlag::allowGroupsWithoutRepresentation))
            return;
        FileGroup& out = entry.groups.emplace_back();
        out.files.reserve(group.count);
        // A group's members lie side by side in the scan: first 4 and count 3 mean members 4, 5
        // and 6. `representative` counts from the group's start, so it also indexes `files`, which
        // is filled in the same order.
        for (std::uint32_t i = 0; i < group.count; ++i)
            out.files.push_back(getChild(entry.folder, entry.scan.member(group.first + i)));
        out.subFolder = entry.subFolder;
        if (represented)
            out.representativeNode = out.files[group.representative];
        out.size = group.size;
    }

    // Hands out the groups the walk reached (all of them when `reached` is
    // empty), with a checkpoint every 64 groups.
    void handOutReached(FolderGroups& entry)
    {
        entry.groups.reserve(entry.scan.groups.size());
        for (std::size_t g = 0; g < entry.scan.groups.size(); ++g) {
            if (entry.reached.empty() || entry.reached[g])
                handOut(entry, g);
            if (g % 64 == 63)
                checkpoint();
        }
    }

    CollectFilesFlags m_flags;
    FolderScanQueue m_scans;
    AutoYielder m_yielder = autoYielder();
    std::vector<FileGroup> m_cardGroups;
    // The grouping table, in the order folders were met.
    std::vector<FolderGroups> m_folders;
    // Holds positions rather than pointers, which stay valid as m_folders grows, since entries are
    // appended and not removed.
    std::unordered_map<URLNode, std::size_t> m_folderIndex;
    // Lives as long as the collector, so what one source learned about a folder serves the next.
    LibraryPartCheck m_libraryParts;
    // The walk's stack, with the next folder at the back.
    std::vector<Item> m_pending;
};

// A card path relative to "M4ROOT": plain segments only, nothing above the
// folder, and no link on the way.
URLNode resolveCardPath(URLNode root, std::string_view uri)
{
    // The path comes from the card's own XML, so it is checked before use. A throw here ends the
    // reading of the whole card, through the catch in collectXAVCFiles.
    if (uri.empty() || uri.front() == '/' || uri.find('\\') != std::string_view::npos)
        throw std::runtime_error("Clip path outside the card folder: " + std::string(uri));
    URLNode node = root;
    std::size_t start = 0;
    while (start <= uri.size()) {
        // Without a further slash the end is the uri's size, and the next start lies past it and
        // ends the loop. "./CLIP/A.MP4" gives ".", "CLIP" and "A.MP4", of which the first is
        // passed over.
        const std::size_t end = std::min(uri.find('/', start), uri.size());
        const std::string_view segment = uri.substr(start, end - start);
        start = end + 1;
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..")
            throw std::runtime_error("Clip path outside the card folder: " + std::string(uri));
        node = getChild(node, encodePathSegment(segment));
        const StorageNode step = lookupStorageNode(node.url());
        // A step that does not exist is no error here; the caller's file lookup then finds nothing
        // and skips the entry.
        if (step && step.info().isSymlink)
            throw std::runtime_error("Clip path through a link: " + std::string(uri));
    }
    return node;
}

} // namespace

// "a.tar.gz" gives "a.tar"; ".profile" and "README" come back whole. The result is a view into
// `name` and must not outlive it.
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
    const std::size_t index = representativeIndex(files.size(), [&](std::size_t i) { return files[i].encodedName(); });
    // An index past the end means that no file can represent the group, hence the null node.
    return index < files.size() ? files[index] : URLNode();
}

bool collectXAVCFiles(const StorageNode& dir, std::vector<FileGroup>& groups)
{
    const URLNode folder = urlNode(dir.url());
    if (!isCardFolder(folder, "M4ROOT"))
        return false;
    const StorageNode list = lookupFileNode((folder / "MEDIAPRO.XML").url());
    if (!list)
        return false;
    // The groups name "quillo-xavc" files: make sure they can be read.
    registerXAVCStorageHandler();
    // The list may already hold the groups of earlier cards. On a failure the catch cuts it back
    // to this size, so a card is taken whole or not at all; the other returns of false come before
    // the first group is added.
    const std::size_t firstNew = groups.size();
    try {
        const std::optional<std::string> text = readCardXML(list);
        if (!text)
            return false;
        XMLDocument document;
        if (!parseXMLString(document, *text, list.url().toString())) {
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
            // The clip is the first file and the representative, and the empty sub folder puts the
            // group directly in the target folder.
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
                // The XML file itself does not join the group; a generated one named after the
                // clip takes its place, so C0001.MP4 gets C0001.xmp. It is generated here for its
                // size, as the group's total must count that text and not the XML file.
                if (name.ends_with(".XML")) {
                    const URL xmp = wrapToXAVC(file.url(), std::string(fileStem(clip.name())) + ".xmp");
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
    if (!isCardFolder(folder, "AVCHD"))
        return false;
    const StorageNode stream = lookupDirectoryNode((folder / "BDMV" / "STREAM").url());
    // Unlike the other card reader, this one claims the folder by its name alone: without a stream
    // folder it adds nothing, yet still returns true, and the walk does not enter it.
    if (!stream)
        return true;
    stream.enumerateChildren([&](const StorageNode& child) {
        if (!child.info().isFile || child.info().isSymlink)
            return true;
        const URLNode file = urlNode(child.url());
        // Images are passed over; any other plain file becomes a group of its own, with itself as
        // representative.
        if (getFileType(file.encodedName()) == FileType::image)
            return true;
        groups.push_back({{file}, {}, file, child.size()});
        return true;
    });
    return true;
}

std::vector<FileGroup> collectFiles(std::span<const URLNode> sources, URLNode baseDirectory, CollectFilesFlags flags)
{
    // One collector for all sources, so that a folder and a file inside it, both given as sources,
    // do not yield the same group twice.
    Collector collector(flags);
    for (URLNode source : sources)
        collector.collectSource(source, baseDirectory);
    return collector.finish();
}

} // namespace quillo
