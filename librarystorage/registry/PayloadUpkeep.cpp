/*
 * Runs over the files and shoe-box folders of a loaded library to repair stored paths and to bring
 * image cache data up to date. The metadata pass first collects the files the cache lacks, sorts
 * them by container and name, then loads them one by one inside an activity. The checksum passes
 * walk the same containers but copy values from the cache into the file nodes. A failure on a
 * single item is logged and the pass goes on, and the long loops yield between items so that other
 * tasks can run.
 */
#include "librarystorage/registry/PayloadUpkeep.h"

#include <algorithm>

#include "cache/imagecache/ImageCache.h"
#include "core/activity/Activity.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/WorkerPool.h"
#include "core/text/PathText.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/ActivityTexts.h"

namespace quillo::registry {

namespace {

constexpr LogChannel logger("bramo.library.locallibrary");

// Every file of every event and shoe-box folder. Between containers other
// tasks get a turn: a pass over a million files would hold the loop for long.
template <class F>
void forEachContainerFile(Library& library, F&& visit)
{
    auto root = library.rootNode();
    // The containers are copied into vectors first, so no walk over the root's sets is open while
    // another task has its turn.
    std::vector<Node<EventNodeData>> events;
    root.events().get().forEach([&](Node<EventNodeData> event) { events.push_back(event); });
    std::vector<Node<ShoeBoxFolderNodeData>> folders;
    if (auto shoeBox = root.shoeBox())
        shoeBox.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) { folders.push_back(folder); });
    AutoYielder yielder = autoYielder();
    // The file sets are fetched after each turn: a turn may move them.
    for (Node<EventNodeData> event : events) {
        event.files().get().forEach([&](Node<FileNodeData> f) { visit(f); });
        yielder.checkpointUninterruptible();
    }
    for (Node<ShoeBoxFolderNodeData> folder : folders) {
        folder.files().get().forEach([&](Node<FileNodeData> f) { visit(f); });
        yielder.checkpointUninterruptible();
    }
}

} // namespace

void fixAbsoluteShoeBoxPaths(Library& library)
{
    auto shoeBox = library.rootNode().shoeBox();
    if (!shoeBox)
        return;
    shoeBox.folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
        try {
            // A folder whose path is already relative is left untouched, so a repeated run does
            // not rewrite it.
            if (!folder.localPath().absolute())
                return;
            // The location is set anew from the folder's own URL; a folder without one keeps its
            // path.
            if (URLNode url = folder.tryGetURL())
                setLocation(folder, url);
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to fix absolute referenced shoe box path", e);
        }
    });
}

// A strict ordering over ids, including ids the library does not know. An unknown a is never less,
// so two unknown ids count as equal, while a known a comes before an unknown b.
// filesWithoutMetadata sorts by the same container and name order, with keys taken beforehand.
bool cacheOrderSimplePred(Library& library, const ULID& a, const ULID& b)
{
    auto fileA = library.getNode<FileNodeData>(NodeID(a));
    if (!fileA)
        return false;
    auto fileB = library.getNode<FileNodeData>(NodeID(b));
    if (!fileB)
        return true;
    RuntimeNodeID ownerA = library.getOwner(fileA).runtimeID();
    RuntimeNodeID ownerB = library.getOwner(fileB).runtimeID();
    if (ownerA == ownerB)
        return lastSegment(fileA.path().view()) < lastSegment(fileB.path().view());
    // A file without an owner compares with a default NodeID in place of its container's.
    NodeID idA = ownerA ? library.getNodeID(ownerA) : NodeID();
    NodeID idB = ownerB ? library.getNodeID(ownerB) : NodeID();
    return idA.id < idB.id;
}

std::vector<Node<FileNodeData>> filesWithoutMetadata(Library& library, ImageCache& cache)
{
    // The store's own index answers which ids it holds; no copy of them is made.
    const MetadataStore* store = cache.metadataStore();
    // The name is a view into the file's path text, not a copy of it.
    struct Keyed {
        NodeID owner;
        std::string_view name;
        Node<FileNodeData> file;
    };
    // The sort keys are taken once per file instead of once per comparison.
    std::vector<Keyed> keyed;
    forEachContainerFile(library, [&](Node<FileNodeData> file) {
        // Without a metadata store nothing counts as cached, so every file walked is returned.
        if (store && store->contains(library.getNodeID(file.runtimeID()).id))
            return;
        RuntimeNodeID owner = library.getOwner(file).runtimeID();
        keyed.push_back({owner ? library.getNodeID(owner) : NodeID(), lastSegment(file.path().view()), file});
    });
    // The keys are plain values and immutable texts: a worker sorts them.
    runInWorker([&] {
        // The sort replaces the walk order: events and shoe-box folders end up mixed by owner id,
        // with each container's files side by side in name order. For owners 1 and 2, the files
        // 2/a, 1/b, 1/a come out as 1/a, 1/b, 2/a.
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            if (a.owner != b.owner)
                return a.owner.id < b.owner.id;
            return a.name < b.name;
        });
    });
    std::vector<Node<FileNodeData>> files;
    files.reserve(keyed.size());
    for (const Keyed& entry : keyed)
        files.push_back(entry.file);
    return files;
}

void loadMissingMetadata(Library& library, ImageCache& cache, const std::filesystem::path& libraryPath)
{
    std::vector<Node<FileNodeData>> files = filesWithoutMetadata(library, cache);
    auto activity = runActivity([&](Activity::Context& context) {
        auto checkpoint = [&] {
            // A cancel request is only logged; the loop does not look at the result and carries
            // on.
            if (context.checkpoint().canceled)
                logger.error("Ignoring attempt to cancel missing metadata load");
        };
        context.title = libraryText<"Loading Missing Metadata\u2026">();
        context.message = libraryText<"The metadata of some images is still missing and is being loaded from disk.">();
        context.libraryPath = libraryPath;
        context.totalAmount = static_cast<std::int64_t>(files.size());
        context.amountDone = 0;
        checkpoint();
        for (std::size_t i = 0; i < files.size(); ++i) {
            Node<FileNodeData> file = files[i];
            URLNode url = getReadURLNode(file);
            // Files without a readable URL, and those whose URL has the quillo file scheme, are
            // passed over without asking the cache.
            if (!url || getURLParts(url).scheme == quilloFileScheme)
                continue;
            NodeID id = library.getNodeID(file.runtimeID());
            try {
                cache.loadMetadata(id.id, [url] { return url; });
            } catch (const std::exception& e) {
                // The error stays with this file, which still counts as done below: after index 2
                // the amount is 3, whether or not its load succeeded.
                logger.diagnostic("Failed to load metadata for {}: {}", id.toString(), e.what());
            }
            context.amountDone = static_cast<std::int64_t>(i + 1);
            checkpoint();
        }
    });
    // The task uses this function's locals by reference, so the function must not return before
    // the activity has ended, even if the waiting task is interrupted.
    activity->joinUninterruptible();
}

void loadWeakChecksums(Library& library, ImageCache& cache)
{
    // The list is built once and shared by both passes, so they visit the same files in the same
    // order.
    std::vector<Node<FileNodeData>> files;
    forEachContainerFile(library, [&](Node<FileNodeData> file) {
        if (file.tryGetURL())
            files.push_back(file);
    });
    // Each pass reads its one field of the cached row, not the whole row.
    auto pass = [&]<ImageCache::FieldKind kind>(const char* failure, auto&& apply) {
        // The field kind is a template argument of the lambda and cannot be deduced from the call,
        // hence the explicit operator() calls below.
        AutoYielder yielder = autoYielder();
        for (Node<FileNodeData> file : files) {
            NodeID id = library.getNodeID(file.runtimeID());
            try {
                // When the load throws, apply is not reached and the node keeps the value it had.
                apply(file, cache.loadExtendedMetadata<kind>(id.id, [file] { return getReadURLNode(file); }));
            } catch (const std::exception&) {
                logger.error("{}{} at {}", failure, id.toString(), getReadURL(file).toString());
            }
            // Placed after the try block, so the loop yields after failed files too.
            yielder.checkpointUninterruptible();
        }
    };
    pass.operator()<ImageCache::FieldKind::weakChecksum>(
        "Failed to load weak checksum for ", [](Node<FileNodeData> file, const MetadataBytes16& value) {
            file.weakChecksum(value);
        });
    pass.operator()<ImageCache::FieldKind::weakImageID>(
        "Failed to load weak image ID for ", [](Node<FileNodeData> file, std::uint32_t value) {
            file.weakImageID(value);
        });
}

} // namespace quillo::registry
