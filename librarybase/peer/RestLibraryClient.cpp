/*
 * Implements the revision and library interfaces by turning their methods into REST calls. A
 * method passes its own member pointer and arguments to callRevision or callLibrary, which look up
 * the route in the matching table and let callRoute send the request, check the status and decode
 * the result. A refused call therefore leaves these methods as an HttpStatusError. The exceptions
 * are revisions, which hands out a member, and the authenticate overloads, which throw.
 */
#include "librarybase/peer/RestLibraryClient.h"

#include "librarybase/peer/BramoRoutes.h"
#include "librarybase/peer/RestClientBinding.h"

namespace quillo {

namespace {

// The method pointer selects the route, and the route fixes the return type. Method is deduced
// from that pointer, so an overloaded interface method cannot be passed as it stands. callRoute
// pairs arguments with route parameters by position and checks their number at compile time, so
// their order here must follow the route.
template <class Method, class... Args>
auto callRevision(RestTransport& transport, Method method, const Args&... args)
{
    return rest::callRoute(transport, revisionBasePath, rest::routeOf(revisionRoutes, method), args...);
}

template <class Method, class... Args>
auto callLibrary(RestTransport& transport, Method method, const Args&... args)
{
    return rest::callRoute(transport, libraryBasePath, rest::routeOf(libraryRoutes, method), args...);
}

} // namespace

// A LibraryRevision result makes callRoute open a stream instead of buffering the reply, so a BSON
// revision is decoded while it arrives.
LibraryRevision RestRevisionClient::get(const NodeID& library_instance, const RevisionID& revision)
{
    return callRevision(*m_transport, &BramoRevisionAPI::get, library_instance, revision);
}

std::vector<RevisionID> RestRevisionClient::getAll(const NodeID& library_instance)
{
    return callRevision(*m_transport, &BramoRevisionAPI::getAll, library_instance);
}

RevisionInfo RestRevisionClient::getHead(const NodeID& library_instance)
{
    return callRevision(*m_transport, &BramoRevisionAPI::getHead, library_instance);
}

RevisionInfo RestRevisionClient::getInfo(const NodeID& library_instance, const RevisionID& revision)
{
    return callRevision(*m_transport, &BramoRevisionAPI::getInfo, library_instance, revision);
}

// Both revisions have the same type, so swapping them would still compile; the base goes last.
RevisionDiff RestRevisionClient::diffWithBase(const NodeID& library_instance, const RevisionID& revision,
                                              const RevisionID& base_revision)
{
    return callRevision(*m_transport, &BramoRevisionAPI::diffWithBase, library_instance, revision, base_revision);
}

std::uint64_t RestRevisionClient::countFileSizes(const NodeID& library_instance, const RevisionID& revision)
{
    return callRevision(*m_transport, &BramoRevisionAPI::countFileSizes, library_instance, revision);
}

// auth_info is passed to fill its place in the route, but callRoute skips it by type: of the three
// arguments, only the first two can reach the request. With a void result the reply's body is not
// decoded, and a normal return means a 2xx status.
void RestRevisionClient::notifyNewRevision(const NodeID& library_instance, const RevisionID& new_revision,
                                           const BramoAPIAuthInfo& auth_info)
{
    callRevision(*m_transport, &BramoRevisionAPI::notifyNewRevision, library_instance, new_revision, auth_info);
}

// There is no return statement because refuseClientAuthenticate is declared noreturn and throws
// std::logic_error.
BramoAPIAuthInfo RestRevisionClient::authenticate(const HttpRequest&) { rest::refuseClientAuthenticate(); }
BramoAPIAuthInfo RestRevisionClient::authenticate(const ConnectionInfo&) { rest::refuseClientAuthenticate(); }

NodeID RestLibraryClient::id(const NodeID& library_instance)
{
    return callLibrary(*m_transport, &BramoLibraryAPI::id, library_instance);
}

// The only argument is the auth info, which is never sent, so the request target carries no query.
std::vector<InstanceStatus> RestLibraryClient::getInstanceStatus(const BramoAPIAuthInfo& auth_info)
{
    return callLibrary(*m_transport, &BramoLibraryAPI::getInstanceStatus, auth_info);
}

std::string RestLibraryClient::getName(const NodeID& library_instance)
{
    return callLibrary(*m_transport, &BramoLibraryAPI::getName, library_instance);
}

LibraryInformation RestLibraryClient::collectInformation(const NodeID& library_instance)
{
    return callLibrary(*m_transport, &BramoLibraryAPI::collectInformation, library_instance);
}

FileInformation RestLibraryClient::getFileInformation(const NodeID& library_instance, const PeerBytes& file_hash,
                                                      std::int32_t desired_thumbnail_resolution,
                                                      FileAccessMode access_mode, bool load_full_metadata)
{
    return callLibrary(*m_transport, &BramoLibraryAPI::getFileInformation, library_instance, file_hash,
                       desired_thumbnail_resolution, access_mode, load_full_metadata);
}

// The status is checked before this returns, so a refusal is thrown here and not at the first
// read. The body is then pulled from the connection as the caller reads, without being collected
// in memory first.
PeerInputStream RestLibraryClient::getFileData(const NodeID& library_instance, const PeerBytes& file_hash,
                                               FileAccessMode access_mode)
{
    return callLibrary(*m_transport, &BramoLibraryAPI::getFileData, library_instance, file_hash, access_mode);
}

// The whole vector fills one route parameter, however many hashes it holds.
FileStorageState RestLibraryClient::getFileStorageState(const NodeID& library_instance,
                                                        const std::vector<PeerBytes>& file_hashes)
{
    return callLibrary(*m_transport, &BramoLibraryAPI::getFileStorageState, library_instance, file_hashes);
}

// The same object serves every library instance: the id can be ignored because the revision calls
// that go to the peer take library_instance themselves. The reference points into this client and
// must not outlive it.
BramoRevisionAPI& RestLibraryClient::revisions(const NodeID&) { return m_revisions; }

void RestLibraryClient::invite(const NodeID& source_instance, const std::string& library_name,
                               const BramoAPIAuthInfo& auth_info)
{
    callLibrary(*m_transport, &BramoLibraryAPI::invite, source_instance, library_name, auth_info);
}

LibraryCloneInformation RestLibraryClient::requestClone(const BramoAPIAuthInfo& auth_info)
{
    return callLibrary(*m_transport, &BramoLibraryAPI::requestClone, auth_info);
}

// Two NodeIDs in a row: the library comes first, then the instance that lacks authorization, and
// the compiler would not notice an exchange.
void RestLibraryClient::requestReauthorization(const NodeID& library_instance, const NodeID& unauthorized_instance,
                                               const BramoAPIAuthInfo& auth_info)
{
    callLibrary(*m_transport, &BramoLibraryAPI::requestReauthorization, library_instance, unauthorized_instance,
                auth_info);
}

NodeID RestLibraryClient::acceptInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info)
{
    return callLibrary(*m_transport, &BramoLibraryAPI::acceptInvitation, source_instance, auth_info);
}

void RestLibraryClient::dismissInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info)
{
    callLibrary(*m_transport, &BramoLibraryAPI::dismissInvitation, source_instance, auth_info);
}

BramoAPIAuthInfo RestLibraryClient::authenticate(const HttpRequest&) { rest::refuseClientAuthenticate(); }
BramoAPIAuthInfo RestLibraryClient::authenticate(const ConnectionInfo&) { rest::refuseClientAuthenticate(); }

} // namespace quillo
