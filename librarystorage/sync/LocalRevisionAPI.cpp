/*
 * Answers revision queries from the registry, which holds the data; this class keeps nothing but
 * references to the registry, the pairing store and the tracker, so those three must outlive it.
 * Queries about stored revisions take a fresh copy of the instance's info and search it, while
 * contents and diffs are loaded by the registry. Both authentication overloads end in the same
 * tracked check of the connection.
 */
#include "librarystorage/sync/LocalRevisionAPI.h"

#include <algorithm>
#include <set>

#include "librarystorage/registry/BramoLibraryRegistry.h"
#include "librarystorage/sync/LocalLibraryCaller.h"
#include "librarystorage/sync/SanitizeNodes.h"

namespace quillo::sync {

namespace {

// The result points into `info`, so the caller must keep that object alive while using it. Null
// means that no revision has this hash.
const RevisionInfo* findRevision(const registry::LocalLibraryInfo& info, const RevisionID& id)
{
    auto found = std::find_if(info.revisions.begin(), info.revisions.end(),
                              [&](const RevisionInfo& revision) { return revision.hash == id; });
    return found == info.revisions.end() ? nullptr : &*found;
}

// The strong checksums of the revision's file nodes; a checksum of another
// form names no file and is left out.
std::set<StrongChecksum> fileChecksumsOf(const LibraryRevision& revision)
{
    // A set, because several file nodes can carry the same checksum and their content is to count
    // once.
    std::set<StrongChecksum> checksums;
    for (const SerializedNode& node : revision.nodes) {
        if (node.type.view() != "file")
            continue;
        if (const auto checksum = strongChecksumOf(node))
            checksums.insert(*checksum);
    }
    return checksums;
}

} // namespace

LocalRevisionAPI::LocalRevisionAPI(registry::BramoLibraryRegistry& registry, PairingStore& pairingStore,
                                   ConnectionTracker& tracker)
    : m_registry(registry), m_pairedDevices(pairingStore), m_connections(tracker)
{
}

LibraryRevision LocalRevisionAPI::get(const NodeID& library_instance, const RevisionID& revision)
{
    return m_registry.loadLibraryRevision(library_instance, revision);
}

std::vector<RevisionID> LocalRevisionAPI::getAll(const NodeID& library_instance)
{
    const registry::LocalLibraryInfo info = m_registry.getLibraryInstanceInfo(library_instance);
    std::vector<RevisionID> ids;
    ids.reserve(info.revisions.size());
    for (const RevisionInfo& revision : info.revisions)
        ids.push_back(revision.hash);
    return ids;
}

RevisionInfo LocalRevisionAPI::getHead(const NodeID& library_instance)
{
    const registry::LocalLibraryInfo info = m_registry.getLibraryInstanceInfo(library_instance);
    // `info` is a local and `head` points into it; returning by value copies the record out before
    // the local is destroyed.
    if (const RevisionInfo* head = findRevision(info, info.head))
        return *head;
    throw HttpStatusError(500, "Failed to find HEAD revision");
}

RevisionInfo LocalRevisionAPI::getInfo(const NodeID& library_instance, const RevisionID& revision)
{
    const registry::LocalLibraryInfo info = m_registry.getLibraryInstanceInfo(library_instance);
    if (const RevisionInfo* found = findRevision(info, revision))
        return *found;
    throw HttpStatusError(404, "Unknown revision ID.");
}

RevisionDiff LocalRevisionAPI::diffWithBase(const NodeID& library_instance, const RevisionID& revision,
                                            const RevisionID& base_revision)
{
    // The registry takes the base first, the reverse of this method's parameter order.
    return m_registry.loadLibraryRevisionDiff(library_instance, base_revision, revision);
}

std::uint64_t LocalRevisionAPI::countFileSizes(const NodeID& library_instance, const RevisionID& revision)
{
    // Holds the checksums still to be found. With nodes of checksums A, A and B it starts as {A,
    // B}.
    std::set<StrongChecksum> uncounted = fileChecksumsOf(m_registry.loadLibraryRevision(library_instance, revision));
    if (uncounted.empty())
        return 0;
    std::uint64_t total = 0;
    m_registry.iterateAllFiles(library_instance, 0, [&](const StrongChecksum& hash, const FileInformation& file) {
        // Erasing doubles as the test: it yields 1 the first time a wanted checksum comes up and 0
        // for an unwanted or already counted one. If A (10 bytes) is reported twice and B (5
        // bytes) once, the total is 15. A checksum the registry does not report adds nothing.
        if (uncounted.erase(hash) != 0)
            total += file.cachedMetadata.fileSize;
    });
    return total;
}

void LocalRevisionAPI::notifyNewRevision(const NodeID& library_instance, const RevisionID& new_revision,
                                         const BramoAPIAuthInfo& auth_info)
{
    // The host named as the sender comes from the authenticated caller, not from an argument of
    // the notification.
    m_registry.notifyNewRevision(library_instance, new_revision, auth_info.hostID);
}

BramoAPIAuthInfo LocalRevisionAPI::authenticate(const HttpRequest& request)
{
    return authenticate(request.connection);
}

BramoAPIAuthInfo LocalRevisionAPI::authenticate(const ConnectionInfo& rpcPeer)
{
    return authenticateTrackedCaller(m_connections, m_pairedDevices, m_registry, rpcPeer);
}

} // namespace quillo::sync
