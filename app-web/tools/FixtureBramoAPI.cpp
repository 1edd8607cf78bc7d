/*
 * Answers the peer API from a fixture held in memory by the caller instead of from real library
 * folders. Calls that name a library go through instanceOf(), which turns an unknown instance into
 * a 404, and revision calls go on to the instance's revision storage. The authenticate() overloads
 * share one helper, which adds a membership test over the fixture to what the pairing store knows.
 * That test travels in the BramoAPIAuthInfo, and getInstanceStatus() uses it to decide what a
 * caller may see.
 */
#include "FixtureBramoAPI.h"

#include <stdexcept>

#include "core/log/Log.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/pairing/PeerAuthentication.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.peer.fixture");

// The returned test looks the instance up each time it is called, so it follows the fixture's
// current members. It keeps the plain pointer, so the fixture must outlive the authentication
// result. Without a fixture, or for an unknown instance, it answers false.
BramoAPIAuthInfo::MembershipTest membershipOf(PeerFixture* fixture)
{
    return [fixture](const NodeID& instance, const FixedBytes<32>& host) {
        const FixtureInstance* found = fixture ? fixture->find(instance) : nullptr;
        return found && found->hasMember(host);
    };
}

// A template, so that HTTP requests and RPC connections, which are unrelated argument types, take
// the same path.
template <class Caller>
BramoAPIAuthInfo authenticateCaller(const Caller& caller, const PairingStore& store, PeerFixture* fixture)
{
    return authenticate(caller, store, membershipOf(fixture));
}

// Having no fixture and not finding the instance end in the same 404, so callers can use the
// reference without a test. It points into the fixture and is not a copy.
FixtureInstance& instanceOf(PeerFixture* fixture, const NodeID& instance)
{
    FixtureInstance* found = fixture ? fixture->find(instance) : nullptr;
    if (!found)
        throw HttpStatusError(404, "Unknown library instance " + instance.toString());
    return *found;
}

LibraryRevStorage& storageOf(PeerFixture* fixture, const NodeID& instance)
{
    return *instanceOf(fixture, instance).revisions;
}

// Also called for its check alone: several methods drop the result and only want the 404 for an
// unknown revision before they ask the storage for more.
RevisionInfo infoOf(LibraryRevStorage& storage, const RevisionID& revision)
{
    std::optional<RevisionInfo> info = storage.getRevision(revision);
    if (!info)
        throw HttpStatusError(404, "Unknown revision");
    return *info;
}

// Marked as never returning, so the methods below that promise a value need no return statement
// after it.
[[noreturn]] void notOnThisPeer() { throw HttpStatusError(404, "Not available on this test peer"); }

} // namespace

// ---- revisions ------------------------------------------------------------------

LibraryRevision FixtureRevisionAPI::get(const NodeID& library_instance, const RevisionID& revision)
{
    LibraryRevStorage& storage = storageOf(m_fixture, library_instance);
    // Checked first, so an unknown revision is answered with 404 rather than with whatever loading
    // it would raise.
    infoOf(storage, revision);
    return storage.loadFullRevision(revision);
}

std::vector<RevisionID> FixtureRevisionAPI::getAll(const NodeID& library_instance)
{
    std::vector<RevisionID> ids;
    for (const RevisionInfo& info : storageOf(m_fixture, library_instance).getRevisions())
        ids.push_back(info.hash);
    return ids;
}

RevisionInfo FixtureRevisionAPI::getHead(const NodeID& library_instance)
{
    LibraryRevStorage& storage = storageOf(m_fixture, library_instance);
    // The head goes through the same lookup as a named revision, so a head the storage has no
    // record of is a 404 too.
    return infoOf(storage, storage.head());
}

RevisionInfo FixtureRevisionAPI::getInfo(const NodeID& library_instance, const RevisionID& revision)
{
    return infoOf(storageOf(m_fixture, library_instance), revision);
}

RevisionDiff FixtureRevisionAPI::diffWithBase(const NodeID& library_instance, const RevisionID& revision,
                                              const RevisionID& base_revision)
{
    LibraryRevStorage& storage = storageOf(m_fixture, library_instance);
    infoOf(storage, revision);
    infoOf(storage, base_revision);
    // The order turns round here: the API takes the revision and then its base, while the storage
    // takes the base first. Swapping them would give the diff in the wrong direction.
    return storage.diffRevisions(base_revision, revision);
}

std::uint64_t FixtureRevisionAPI::countFileSizes(const NodeID& library_instance, const RevisionID& revision)
{
    LibraryRevStorage& storage = storageOf(m_fixture, library_instance);
    infoOf(storage, revision);
    return storage.countFileSizes(revision);
}

void FixtureRevisionAPI::notifyNewRevision(const NodeID& library_instance, const RevisionID&, const BramoAPIAuthInfo&)
{
    // Nothing synchronises here; the notice is only checked and logged.
    instanceOf(m_fixture, library_instance);
    logger.info("A peer announced a new revision of {}", library_instance.toString());
}

BramoAPIAuthInfo FixtureRevisionAPI::authenticate(const HttpRequest& request)
{
    return authenticateCaller(request, m_store, m_fixture);
}

BramoAPIAuthInfo FixtureRevisionAPI::authenticate(const ConnectionInfo& rpcPeer)
{
    return authenticateCaller(rpcPeer, m_store, m_fixture);
}

// ---- libraries --------------------------------------------------------------------

NodeID FixtureLibraryAPI::id(const NodeID& library_instance) { return instanceOf(m_fixture, library_instance).library; }

std::vector<InstanceStatus> FixtureLibraryAPI::getInstanceStatus(const BramoAPIAuthInfo& auth_info)
{
    std::vector<InstanceStatus> list;
    // An empty list, not an error, is the answer when there is no fixture or when the caller's
    // information carries no membership test.
    if (!m_fixture || !auth_info.isMemberOfInstance)
        return list;
    // Only instances that count the caller as a member are listed. With two instances and a caller
    // who belongs to one, the list has one entry.
    for (const FixtureInstance& instance : m_fixture->instances())
        if (auth_info.isMemberOfInstance(instance.instance, auth_info.hostID))
            list.push_back({instance.instance, instance.library, true, "fixture", DriveKind::hardDisk});
    return list;
}

std::string FixtureLibraryAPI::getName(const NodeID& library_instance)
{
    return instanceOf(m_fixture, library_instance).name;
}

LibraryInformation FixtureLibraryAPI::collectInformation(const NodeID& library_instance)
{
    const FixtureInstance& instance = instanceOf(m_fixture, library_instance);
    LibraryInformation information;
    information.id = instance.library;
    information.name = instance.name;
    // A fixed figure, 104,857,600, which is not measured from the fixture.
    information.catalogSize = 100 * 1024 * 1024;
    return information;
}

FileInformation FixtureLibraryAPI::getFileInformation(const NodeID& library_instance, const PeerBytes&, std::int32_t,
                                                      FileAccessMode, bool)
{
    // Called for its check: an unknown library is reported as such, and only a known one gets the
    // answer that the file is missing.
    instanceOf(m_fixture, library_instance);
    throw HttpStatusError(404, "File not found");
}

PeerInputStream FixtureLibraryAPI::getFileData(const NodeID& library_instance, const PeerBytes&, FileAccessMode)
{
    instanceOf(m_fixture, library_instance);
    throw HttpStatusError(404, "File not found");
}

FileStorageState FixtureLibraryAPI::getFileStorageState(const NodeID& library_instance, const std::vector<PeerBytes>&)
{
    instanceOf(m_fixture, library_instance);
    // A single state answers for the whole list of hashes, which is not looked at.
    return FileStorageState::notAvailable;
}

void FixtureLibraryAPI::invite(const NodeID&, const std::string&, const BramoAPIAuthInfo&) { notOnThisPeer(); }
LibraryCloneInformation FixtureLibraryAPI::requestClone(const BramoAPIAuthInfo&) { notOnThisPeer(); }
void FixtureLibraryAPI::requestReauthorization(const NodeID&, const NodeID&, const BramoAPIAuthInfo&) { notOnThisPeer(); }
NodeID FixtureLibraryAPI::acceptInvitation(const NodeID&, const BramoAPIAuthInfo&) { notOnThisPeer(); }
void FixtureLibraryAPI::dismissInvitation(const NodeID&, const BramoAPIAuthInfo&) { notOnThisPeer(); }

BramoAPIAuthInfo FixtureLibraryAPI::authenticate(const HttpRequest& request)
{
    return authenticateCaller(request, m_store, m_fixture);
}

BramoAPIAuthInfo FixtureLibraryAPI::authenticate(const ConnectionInfo& rpcPeer)
{
    return authenticateCaller(rpcPeer, m_store, m_fixture);
}

// ---- root -------------------------------------------------------------------------

PairingAPI& FixtureBramoAPI::pairing()
{
    throw std::logic_error("The pairing routes of the test peer are registered apart");
}

BramoFileAPI& FixtureBramoAPI::files()
{
    throw HttpStatusError(404, "This device does not have file browsing capabillities");
}

BramoAPIInformation FixtureBramoAPI::get()
{
    BramoAPIInformation information;
    // Browsing is not named here, in keeping with files(), which refuses.
    information.features = {"sync"};
    information.name = m_store.hostName();
    information.deviceType = m_store.deviceType();
    return information;
}

std::string FixtureBramoAPI::status(const BramoAPIAuthInfo& auth_info)
{
    // This needs only the pairing, not membership in a library, so it works with the root's
    // authentication below.
    return auth_info.isAuthenticatedPeer() ? "paired" : "unpaired";
}

BramoAPIAuthInfo FixtureBramoAPI::authenticate(const HttpRequest& request)
{
    // No fixture is passed, so the membership test in this result is false for each instance.
    // Calls that depend on membership need the information from the library or revision interface
    // instead.
    return authenticateCaller(request, m_store, nullptr);
}

BramoAPIAuthInfo FixtureBramoAPI::authenticate(const ConnectionInfo& rpcPeer)
{
    return authenticateCaller(rpcPeer, m_store, nullptr);
}

} // namespace quillo
