/*
 * Turns the library calls of paired devices into calls on the registry. File hashes arrive as byte
 * strings and are checked and converted before the registry sees them. Calls that act for a
 * particular device take its host ID from the authenticated caller's information, not from a
 * separate argument. Requests refused here throw HttpStatusError with the status to send. The
 * revision interface is built once over the same registry, pairing store and tracker, so its calls
 * and these are ended together.
 */
#include "librarystorage/sync/LocalLibraryAPI.h"

#include <algorithm>

#include "base/net/Http.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarystorage/registry/BramoLibraryRegistry.h"
#include "librarystorage/sync/LocalLibraryCaller.h"
#include "librarystorage/sync/LocalLibraryFileStream.h"
#include "librarystorage/sync/LocalLibraryReauthorization.h"
#include "librarystorage/sync/LocalRevisionAPI.h"

namespace quillo::sync {

namespace {

// The peer-API form of a library's size; not measured.
constexpr std::uint64_t reportedCatalogSize = 100 * 1024 * 1024;

StrongChecksum fileHashOf(const PeerBytes& bytes)
{
    // The size is checked before copying: a longer input would write past the end of the
    // fixed-size hash, and a shorter one would leave a zero tail and so name a different file.
    StrongChecksum hash{};
    if (bytes.size() != hash.size())
        throw HttpStatusError(400, "Invalid file hash size");
    std::copy(bytes.begin(), bytes.end(), hash.begin());
    return hash;
}

} // namespace

LocalLibraryAPI::LocalLibraryAPI(registry::BramoLibraryRegistry& registry, PairingStore& pairingStore,
                                 ConnectionTracker& tracker)
    : m_registry(registry), m_revisions(std::make_unique<LocalRevisionAPI>(registry, pairingStore, tracker)),
      m_pairingStore(pairingStore), m_connections(tracker)
{
}
// Defined where LocalRevisionAPI is complete, as the unique_ptr's deleter requires.
LocalLibraryAPI::~LocalLibraryAPI() = default;

NodeID LocalLibraryAPI::id(const NodeID& library_instance) { return m_registry.getLibraryInstanceInfo(library_instance).id; }

std::vector<InstanceStatus> LocalLibraryAPI::getInstanceStatus(const BramoAPIAuthInfo& auth_info)
{
    std::vector<InstanceStatus> statuses;
    // Without a membership test no instance can be shown to belong to the caller, so the answer is
    // an empty list rather than an error.
    if (!auth_info.isMemberOfInstance)
        return statuses;
    for (const registry::LocalLibraryInfo& library : m_registry.libraries()) {
        if (!auth_info.isMemberOfInstance(library.instanceID, auth_info.hostID))
            continue;
        // Instances in a state other than ok are listed too, with the flag false, so the caller
        // can tell an unavailable library from one it does not belong to.
        statuses.push_back(InstanceStatus{library.instanceID, library.id, library.state == registry::LibraryState::ok,
                                          library.volumeName, library.driveKind});
    }
    return statuses;
}

std::string LocalLibraryAPI::getName(const NodeID& library_instance)
{
    return m_registry.getLibraryInstanceInfo(library_instance).name;
}

// Totals come from a walk over the instance's files on each call, so the cost grows with the
// library; nothing is cached here.
LibraryInformation LocalLibraryAPI::collectInformation(const NodeID& library_instance)
{
    const registry::LocalLibraryInfo info = m_registry.getLibraryInstanceInfo(library_instance);
    LibraryInformation result;
    result.id = info.id;
    result.name = info.name;
    result.catalogSize = reportedCatalogSize;
    const FileTime unset{};
    m_registry.iterateAllFiles(library_instance, 0, [&](const StrongChecksum&, const FileInformation& file) {
        ++result.fileCount;
        result.totalFileSize += file.fileSize;
        // The default time stands for "no file seen yet", so the first file sets both ends of the
        // range. With times 50, 20 and 70, the first gives 50 to 50, the second lowers the start
        // to 20, and the third raises the end to 70.
        if (result.startDate == unset || result.startDate > file.timeModified)
            result.startDate = file.timeModified;
        if (result.endDate == unset || result.endDate < file.timeModified)
            result.endDate = file.timeModified;
    });
    return result;
}

FileInformation LocalLibraryAPI::getFileInformation(const NodeID& library_instance, const PeerBytes& file_hash,
                                                    std::int32_t desired_thumbnail_resolution,
                                                    FileAccessMode access_mode, bool load_full_metadata)
{
    const StrongChecksum hash = fileHashOf(file_hash);
    return m_registry.getFileInformation(library_instance, hash, desired_thumbnail_resolution, access_mode,
                                         load_full_metadata);
}

PeerInputStream LocalLibraryAPI::getFileData(const NodeID& library_instance, const PeerBytes& file_hash,
                                             FileAccessMode access_mode)
{
    const StrongChecksum hash = fileHashOf(file_hash);
    // The content is read through the returned stream after this method is done, so the stream
    // gets the tracker as well.
    return trackedFileStream(m_registry.getFileData(library_instance, hash, access_mode), m_connections);
}

FileStorageState LocalLibraryAPI::getFileStorageState(const NodeID& library_instance,
                                                      const std::vector<PeerBytes>& file_hashes)
{
    std::vector<StrongChecksum> hashes;
    hashes.reserve(file_hashes.size());
    // A single hash of the wrong size rejects the whole request before the registry is asked.
    // Order and duplicates are kept as received.
    for (const PeerBytes& bytes : file_hashes)
        hashes.push_back(fileHashOf(bytes));
    return m_registry.getFileStorageState(library_instance, hashes);
}

// One object serves all instances, so the argument is ignored. The reference is valid as long as
// this object lives.
BramoRevisionAPI& LocalLibraryAPI::revisions(const NodeID&) { return *m_revisions; }

void LocalLibraryAPI::invite(const NodeID& source_instance, const std::string& library_name,
                             const BramoAPIAuthInfo& auth_info)
{
    m_registry.notifyInviteToLibrary(source_instance, library_name, auth_info.hostID);
}

// Resolves the caller to its paired device, asks for a source instance to offer, and then creates
// a new instance of that library for the device. The caller gets the library's ID and name
// together with both instance IDs, source before target.
LibraryCloneInformation LocalLibraryAPI::requestClone(const BramoAPIAuthInfo& auth_info)
{
    const PairedDevice device = m_pairingStore.getDevice(auth_info.hostID);
    const NodeID source = m_registry.notifyRequestInvitation(device);
    // An empty ID is the refusal. It is tested before createNewInstance, so a denied request adds
    // no instance.
    if (source.empty())
        throw HttpStatusError(403, "Cloning denied");
    // Looked up before the new instance is made, so a lookup that throws leaves none behind.
    const registry::LocalLibraryInfo info = m_registry.getLibraryInstanceInfo(source);
    const NodeID target = m_registry.createNewInstance(source, device);
    return LibraryCloneInformation{info.id, info.name, source, target};
}

void LocalLibraryAPI::requestReauthorization(const NodeID& library_instance, const NodeID& unauthorized_instance,
                                             const BramoAPIAuthInfo& auth_info)
{
    // An empty ID names no instance to admit, so it is refused before the device lookup.
    if (unauthorized_instance.empty())
        throw HttpStatusError(400, "Null node ID passed as unauthorized_instance");
    const PairedDevice device = m_pairingStore.getDevice(auth_info.hostID);
    reauthorizeInstance(m_registry, library_instance, unauthorized_instance, device);
}

NodeID LocalLibraryAPI::acceptInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info)
{
    // Unlike a dismissal, acceptance also passes on the caller's public key hash.
    return m_registry.notifyInvitationAccepted(source_instance, auth_info.hostID, auth_info.publicKeyHash);
}

void LocalLibraryAPI::dismissInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info)
{
    m_registry.notifyInvitationDismissed(source_instance, auth_info.hostID);
}

// Only the connection identifies the caller; the rest of the request is not consulted, so both
// overloads give the same result for the same peer.
BramoAPIAuthInfo LocalLibraryAPI::authenticate(const HttpRequest& request) { return authenticate(request.connection); }

BramoAPIAuthInfo LocalLibraryAPI::authenticate(const ConnectionInfo& rpcPeer)
{
    // Registers the call with the tracker as well as identifying the caller, so an entry point
    // that skipped it would not be covered by shutdown.
    return authenticateTrackedCaller(m_connections, m_pairingStore, m_registry, rpcPeer);
}

} // namespace quillo::sync
