/*
 * Answers what the library features ask about files from the image cache, keyed by the ULID of
 * each file's node id. Most readers go through extended(), which hands the cache a getter for the
 * file's URL along with the key. stateOf differs: it uses only metadata the cache already has and
 * compares it with the file on disk.
 */
#include "librarystorage/registry/LibraryCacheSources.h"

#include <sys/stat.h>

#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/Library.h"

namespace quillo::registry {

namespace {

// 100-nanosecond ticks from 0001-01-01 to 1970-01-01.
constexpr std::int64_t unixEpochTicks = 621'355'968'000'000'000;

ULID idOf(Library& library, Node<FileNodeData> file) { return library.getNodeID(file.runtimeID()).id; }

ImageCache::URLGetter readURL(Node<FileNodeData> file)
{
    // The node is captured by value, so the getter stays usable after this function returns, and
    // the URL is worked out only when the getter is called.
    return [file] { return getReadURLNode(file); };
}

} // namespace

LibraryCacheSources::LibraryCacheSources(Library& library, DuplicateDetector& duplicates, ImageCache& cache)
    : m_library(library), m_duplicates(duplicates), m_cache(cache)
{
}

ExtendedMetadataFields LibraryCacheSources::extended(Node<FileNodeData> file)
{
    return m_cache.loadExtendedMetadata(idOf(m_library, file), readURL(file));
}

std::uint32_t LibraryCacheSources::loadWeakImageID(Node<FileNodeData> file) { return extended(file).weakImageID; }

CachedDocumentIDs LibraryCacheSources::loadDocumentIDs(Node<FileNodeData> file)
{
    ExtendedMetadataFields fields = extended(file);
    return {fields.documentID, fields.originalDocumentID};
}

MetadataBytes16 LibraryCacheSources::loadOriginalDocumentIDWithSidecar(Node<FileNodeData> file)
{
    return extended(file).originalDocumentID;
}

EditIdentity LibraryCacheSources::loadEditIdentityWithSidecar(Node<FileNodeData> file)
{
    ExtendedMetadataFields fields = extended(file);
    return {fields.documentID, fields.instanceID, fields.derivedFrom, fields.renditionClass};
}

Metadata LibraryCacheSources::loadMetadataWithSidecar(Node<FileNodeData> file)
{
    return m_cache.loadMetadata(idOf(m_library, file), readURL(file));
}

std::vector<NodeID> LibraryCacheSources::cachedFileIDs()
{
    std::vector<NodeID> ids;
    for (const ULID& id : m_cache.getAllIDs())
        ids.emplace_back(id);
    return ids;
}

std::string LibraryCacheSources::loadKeywordsWithSidecar(Node<FileNodeData> file) { return extended(file).keywords; }

std::string LibraryCacheSources::loadCachedKeywords(Node<FileNodeData> file) { return extended(file).keywords; }

void LibraryCacheSources::updateCachedKeywords(Node<FileNodeData> file, std::string keywords)
{
    const ULID id = idOf(m_library, file);
    ExtendedMetadataFields fields = m_cache.loadExtendedMetadata(id, readURL(file));
    // Unchanged keywords end here, which spares a write to the cache.
    if (fields.keywords == keywords)
        return;
    fields.keywords = std::move(keywords);
    // setMetadata takes both records together, so the plain metadata is loaded and handed back as
    // it was, and the other extended fields keep their loaded values.
    m_cache.setMetadata(id, m_cache.loadMetadata(id, readURL(file)), fields);
}

void LibraryCacheSources::computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode)
{
    // The qualification is needed: the unqualified name would find this member, which hides the
    // free function.
    quillo::computeFileRelations(*this, container, mode);
}

std::optional<KnownFileState> LibraryCacheSources::stateOf(Node<FileNodeData> file) const
{
    const ULID id = m_library.getNodeID(file.runtimeID()).id;
    // Without a cached record there is no known state, and none is loaded for the purpose.
    if (!m_cache.hasMetadata(id))
        return std::nullopt;
    const Metadata cached = m_cache.getMetadata(id);
    const URLNode url = file.tryGetURL();
    if (!url)
        return std::nullopt;
    struct stat info {};
    // lstat does not follow symbolic links, so a link is judged by its own time. A file that
    // cannot be examined has no known state.
    if (::lstat(url.toNativePath().c_str(), &info) != 0)
        return std::nullopt;
    const std::int64_t nanoseconds =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    // Cached times are 100 ns ticks: 12 ticks past the Unix epoch give 1200 ns.
    const std::int64_t cachedNanoseconds = (cached.modifiedStdTime - unixEpochTicks) * 100;
    KnownFileState state{cached.fileSize, cachedNanoseconds};
    // The disk time is cut to the cache's precision before comparing. A disk time of 1234 ns
    // becomes 1200 and matches, so the state carries the exact 1234; at 1300 it would keep the
    // cached 1200 and differ from the disk. The size is the cached one in both cases.
    if (nanoseconds / 100 * 100 == cachedNanoseconds)
        state.modifiedNanoseconds = nanoseconds;
    return state;
}

} // namespace quillo::registry
