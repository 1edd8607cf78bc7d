#include "librarystorage/sync/LocalLibraryAPI.h"

#include "base/net/Http.h"

namespace quillo::sync {

namespace {
[[noreturn]] void notYet() { throw HttpStatusError(501, "Not implemented"); }
} // namespace

LocalLibraryAPI::LocalLibraryAPI(registry::BramoLibraryRegistry& registry, PairingStore& pairingStore,
                                 ConnectionTracker& tracker)
    : m_registry(registry), m_pairingStore(pairingStore), m_connections(tracker)
{
}
LocalLibraryAPI::~LocalLibraryAPI() = default;

NodeID LocalLibraryAPI::id(const NodeID&) { notYet(); }
std::vector<InstanceStatus> LocalLibraryAPI::getInstanceStatus(const BramoAPIAuthInfo&) { notYet(); }
std::string LocalLibraryAPI::getName(const NodeID&) { notYet(); }
LibraryInformation LocalLibraryAPI::collectInformation(const NodeID&) { notYet(); }
FileInformation LocalLibraryAPI::getFileInformation(const NodeID&, const PeerBytes&, std::int32_t, FileAccessMode, bool)
{
    notYet();
}
PeerInputStream LocalLibraryAPI::getFileData(const NodeID&, const PeerBytes&, FileAccessMode) { notYet(); }
FileStorageState LocalLibraryAPI::getFileStorageState(const NodeID&, const std::vector<PeerBytes>&) { notYet(); }
BramoRevisionAPI& LocalLibraryAPI::revisions(const NodeID&) { notYet(); }
void LocalLibraryAPI::invite(const NodeID&, const std::string&, const BramoAPIAuthInfo&) { notYet(); }
LibraryCloneInformation LocalLibraryAPI::requestClone(const BramoAPIAuthInfo&) { notYet(); }
void LocalLibraryAPI::requestReauthorization(const NodeID&, const NodeID&, const BramoAPIAuthInfo&) { notYet(); }
NodeID LocalLibraryAPI::acceptInvitation(const NodeID&, const BramoAPIAuthInfo&) { notYet(); }
void LocalLibraryAPI::dismissInvitation(const NodeID&, const BramoAPIAuthInfo&) { notYet(); }
BramoAPIAuthInfo LocalLibraryAPI::authenticate(const HttpRequest&) { notYet(); }
BramoAPIAuthInfo LocalLibraryAPI::authenticate(const ConnectionInfo&) { notYet(); }

} // namespace quillo::sync
