/*
 * Brings groups of source files into the library in two phases: first the catalog, then the bytes.
 * importGroups reads cached data, chooses a target folder per group, and asks the transfers for
 * one lazy operation per file. The new nodes then receive their cache data, relations and an
 * Import node, and only afterwards is each operation waited for. The vectors of files and
 * operations share one index throughout, which ties a source to its node. importFiles collects
 * groups for this run, and importRootMediaFile wraps it for a single file.
 */
#include "librarystorage/import/ImportFiles.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <vector>

#include "core/Assert.h"
#include "library/relations/WorkspacePrefill.h"
#include "librarystorage/import/CacheBridge.h"
#include "core/log/Log.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/import/ShoeBoxTarget.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.importer");

struct SourceFileInfo {
    URLNode sourceURL;
    URLPath subFolder;
    Node<ShoeBoxFolderNodeData> targetFolder;
    Metadata metadata;
    WeakChecksum weakChecksum{};
};

// Lowers the lock counters raised by the run, however it ends.
class FolderLocks {
public:
    ~FolderLocks()
    {
        // Runs on early returns and exceptions too, so no folder keeps a raised counter after the
        // run.
        for (auto folder : m_folders)
            folder.lockCounter(folder.lockCounter() - 1);
    }
    void lock(Node<ShoeBoxFolderNodeData> folder)
    {
        // Several groups may share a folder; it is raised once per run, to match the single
        // decrement in the destructor.
        if (std::find(m_folders.begin(), m_folders.end(), folder) != m_folders.end())
            return;
        folder.lockCounter(folder.lockCounter() + 1);
        m_folders.push_back(folder);
    }

private:
    std::vector<Node<ShoeBoxFolderNodeData>> m_folders;
};

} // namespace

void transferCacheData(GlobalCache& sourceCache, URLNode sourceFile, ImageCache& targetCache,
                       Node<FileNodeData> targetFile, FileImportFlags mode)
{
    // The target cache is addressed by the node's library id, not by its runtime id.
    const ULID id = Library::forNode(targetFile.runtimeID()).getNodeID(targetFile.runtimeID()).id;
    copySourceCacheData(sourceCache, sourceFile, targetCache, id, mode.keepImportSource);
}

std::uint64_t importFiles(ImportDestination& destination, std::span<const URLNode> sources, URLNode baseDirectory,
                          FileImportFlags mode, GlobalCache& globalCache, Node<AutoImportNodeData> autoImport,
                          const ImportCallbacks& callbacks)
{
    const auto groups = collectFiles(sources, baseDirectory, {CollectFilesFlag::collectRecursively});
    return importGroups(destination, groups, baseDirectory, mode, globalCache, autoImport, callbacks);
}

std::uint64_t importGroups(ImportDestination& destination, std::span<const FileGroup> groups, URLNode baseDirectory,
                           FileImportFlags mode, GlobalCache& globalCache, Node<AutoImportNodeData> autoImport,
                           const ImportCallbacks& callbacks)
{
    auto report = [&](ImportStage stage, std::uint64_t count, std::uint64_t done) {
        if (callbacks.progress)
            callbacks.progress(ImportProgress{stage, count, done});
    };
    Library& library = destination.library;

    // Metadata and weak checksums of every source, through the global cache.
    std::uint64_t total = 0;
    // Counted up front because the progress reports need the total before the first file is read.
    for (const auto& group : groups)
        total += group.files.size();
    std::vector<SourceFileInfo> files;
    files.reserve(total);
    report(ImportStage::collectMetadata, total, 0);
    for (const auto& group : groups) {
        for (URLNode file : group.files) {
            SourceFileInfo info;
            info.sourceURL = file;
            info.subFolder = group.subFolder;
            const SourceCacheData cached = readSourceCacheData(globalCache, file);
            info.metadata = cached.metadata;
            info.weakChecksum = cached.weakChecksum;
            files.push_back(std::move(info));
        }
        report(ImportStage::collectMetadata, total, files.size());
    }

    // Each group goes whole where its representative's date places it.
    FolderLocks locks;
    report(ImportStage::addToLibrary, 0, 0);
    std::size_t position = 0;
    for (const auto& group : groups) {
        const Metadata metadata = loadMetadataWithSidecar(globalCache, group.representativeNode);
        // The date comes from the representative alone, so a raw file and its JPEG cannot end up
        // in different folders even if their own dates differ.
        const auto folder = getShoeBoxTargetFolder(library, destination.libraryFolder, metadata, true);
        QUILLO_ASSERT(folder.url(), "A shoe-box target folder without URL.");
        locks.lock(folder);
        // The position runs on across groups. This works only because files was filled by walking
        // the same groups in the same order.
        for (std::size_t i = 0; i < group.files.size(); ++i)
            files[position++].targetFolder = folder;
    }
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Brings files of one target folder together, so that each folder is handed over in a single
    // run, ordered by sub-folder within it. The sort is stable, so ties keep the order in which
    // they were collected.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const NodeID& fa = library.getNodeID(files[a].targetFolder.runtimeID());
        const NodeID& fb = library.getNodeID(files[b].targetFolder.runtimeID());
        if (!(fa == fb))
            return fa.id < fb.id;
        return files[a].subFolder.toString() < files[b].subFolder.toString();
    });
    std::vector<LazyFileOperation> operations(files.size());
    for (std::size_t start = 0; start < order.size();) {
        std::size_t end = start;
        const auto folder = files[order[start]].targetFolder;
        std::vector<ImportedFileInfo> run;
        // Takes in files as long as the folder stays the same. If files 0 and 2 go to folder A and
        // file 1 to B, with A sorting first, the order is 0, 2, 1 and the runs are {0, 2} and {1}.
        for (; end < order.size() && files[order[end]].targetFolder == folder; ++end) {
            const SourceFileInfo& f = files[order[end]];
            run.push_back({f.sourceURL, f.subFolder, {}, f.weakChecksum, f.metadata});
        }
        auto results = destination.transfers.importFiles(folder, run, mode);
        // Results come in run order and are put back at the file's own index: in that example the
        // second result of the first run belongs to file 2.
        for (std::size_t i = 0; i < results.size(); ++i)
            operations[order[start + i]] = std::move(results[i]);
        start = end;
    }

    // The cached metadata and thumbnails follow the new nodes.
    report(ImportStage::transferMetadata, total, 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // An empty operation means no node was made for this source, so there is nothing to attach
        // cache data to.
        if (!operations[i])
            continue;
        transferCacheData(globalCache, files[i].sourceURL, destination.imageCache, operations[i].node(), mode);
        report(ImportStage::transferMetadata, total, i + 1);
    }

    report(ImportStage::fileRelations, 0, 0);
    std::vector<Node<FileNodeData>> nodes;
    for (const auto& op : operations)
        if (op)
            nodes.push_back(op.node());
    // Leaves before an Import node is created, so an import that added nothing leaves no entry
    // behind and the ready callback is not called.
    if (nodes.empty())
        return 0;
    if (destination.features) {
        // A set, so relations are computed once per owner however many new files it holds.
        std::set<RuntimeNodeID> owners;
        for (auto node : nodes)
            owners.insert(library.getOwner(node).runtimeID());
        for (RuntimeNodeID owner : owners)
            destination.features->computeFileRelations(owner, FileRelationComputationMode::determineSidecars);
    }
    const auto root = library.rootNode();
    prefillWorkspace(nodes, root);
    ImportNodeData data;
    data.autoImport = autoImport;
    data.date = LocalDateTime::currTime();
    data.instance = root.instance();
    data.sourceDirectory = baseDirectory;
    data.flags.set(ImportFlags::keepImportSource, mode.keepImportSource);
    data.flags.set(ImportFlags::keepDuplicates, mode.allowDuplicates);
    for (auto node : nodes)
        data.files.add(node);
    const auto importNode = library.create(std::move(data), NodeID::generate());
    root.imports().append(importNode);
    // Called on this thread before the first wait, so the receiver sees the nodes while their
    // transfers are still to come.
    if (callbacks.ready)
        callbacks.ready(importNode);

    // Only now the bytes, one file after another.
    report(ImportStage::transferFiles, nodes.size(), 0);
    bool failed = false;
    std::uint64_t done = 0;
    for (auto& op : operations) {
        if (!op)
            continue;
        // A failure is recorded and the loop goes on, so one unreadable source does not keep the
        // remaining files from being transferred.
        try {
            op.wait();
        } catch (const std::exception& e) {
            URLNode url;
            // Asking for the URL may throw as well; the message then falls back to a placeholder
            // and the original error is still logged.
            try {
                url = op.node().url();
            } catch (const std::exception&) {
            }
            logger.error("Failed to import file {}: {}", url ? url.toString() : std::string("<no url>"), e.what());
            failed = true;
            if (callbacks.failed)
                callbacks.failed(op.node(), e.what());
        }
        // Failed files count as done too, so the progress still reaches the full number of nodes.
        report(ImportStage::transferFiles, nodes.size(), ++done);
    }
    // A single failure leaves the whole import unfinished, though the other files are in place.
    if (!failed)
        importNode.flags().finished(true);
    // Counts the sources given, including those for which no node was made.
    return total;
}

Node<FileNodeData> importRootMediaFile(ImportDestination& destination, GlobalCache& globalCache, URLNode file)
{
    Node<FileNodeData> imported;
    ImportCallbacks callbacks;
    // The callback runs inside importFiles below, so capturing the local by reference is sound. It
    // keeps the first file of the import; if it is not called, the result stays null.
    callbacks.ready = [&](Node<ImportNodeData> node) {
        node.files().get().forEach([&](Node<FileNodeData> f) {
            if (!imported)
                imported = f;
        });
    };
    const URLNode sources[] = {file};
    // Returns only after the transfer was waited for. No failed callback is set, so a failed
    // transfer is just logged and the node is returned all the same.
    importFiles(destination, sources, file.parent(), {}, globalCache, {}, callbacks);
    return imported;
}

} // namespace quillo
