/*
 * Carries out the library and revision interfaces by RPC calls to one peer. Each forwarding method
 * hands its interface's member pointer to a helper, which finds the matching route; callRoute then
 * writes the arguments into one BSON document, makes the call and decodes the result. Wire names
 * are assigned by position, so arguments must be passed in the order the interface declares them.
 * The authenticate overloads and revisions make no call.
 */
#include "librarybase/peer/RpcLibraryClient.h"

#include "librarybase/peer/BramoRoutes.h"
#include "librarybase/peer/RestClientBinding.h"
#include "librarybase/peer/RpcClientBinding.h"

namespace quillo {

namespace {

// The member pointer selects the route and also fixes the return type. An operation missing from
// the table throws std::logic_error before anything is sent.
template <class Method, class... Args>
auto rpcCallRevision(const WebRPCPeer& peer, Method method, const Args&... args)
{
    return rpc::callRoute(peer, routeOf(revisionRoutes, method), args...);
}

// Searches the library table only. A BramoRevisionAPI pointer passed here would still compile, but
// fail with std::logic_error when called.
template <class Method, class... Args>
auto rpcCallLibrary(const WebRPCPeer& peer, Method method, const Args&... args)
{
    return rpc::callRoute(peer, routeOf(libraryRoutes, method), args...);
}

} // namespace

// The revision is decoded completely before this returns, so a large one is held in memory as a
// whole.
LibraryRevision RpcRevisionClient::get(const NodeID& library_instance, const RevisionID& revision)
{
    return rpcCallRevision(m_peer, &BramoRevisionAPI::get, library_instance, revision);
}

std::vector<RevisionID> RpcRevisionClient::getAll(const NodeID& library_instance)
{
    return rpcCallRevision(m_peer, &BramoRevisionAPI::getAll, library_instance);
}

RevisionInfo RpcRevisionClient::getHead(const NodeID& library_instance)
{
    return rpcCallRevision(m_peer, &BramoRevisionAPI::getHead, library_instance);
}

RevisionInfo RpcRevisionClient::getInfo(const NodeID& library_instance, const RevisionID& revision)
{
    return rpcCallRevision(m_peer, &BramoRevisionAPI::getInfo, library_instance, revision);
}

// Both revisions have the same type, so the compiler would accept them swapped and the peer would
// get each under the other's name.
RevisionDiff RpcRevisionClient::diffWithBase(const NodeID& library_instance, const RevisionID& revision,
                                              const RevisionID& base_revision)
{
    return rpcCallRevision(m_peer, &BramoRevisionAPI::diffWithBase, library_instance, revision, base_revision);
}

std::uint64_t RpcRevisionClient::countFileSizes(const NodeID& library_instance, const RevisionID& revision)
{
    return rpcCallRevision(m_peer, &BramoRevisionAPI::countFileSizes, library_instance, revision);
}

// auth_info is passed on although it is not sent: callRoute requires one argument per route
// parameter and steps through the names by position.
void RpcRevisionClient::notifyNewRevision(const NodeID& library_instance, const RevisionID& new_revision,
                                           const BramoAPIAuthInfo& auth_info)
{
    rpcCallRevision(m_peer, &BramoRevisionAPI::notifyNewRevision, library_instance, new_revision, auth_info);
}

// Callers are identified on the serving side, so a client refuses both overloads.
BramoAPIAuthInfo RpcRevisionClient::authenticate(const HttpRequest&) { rest::refuseClientAuthenticate(); }
BramoAPIAuthInfo RpcRevisionClient::authenticate(const ConnectionInfo&) { rest::refuseClientAuthenticate(); }

NodeID RpcLibraryClient::id(const NodeID& library_instance)
{
    return rpcCallLibrary(m_peer, &BramoLibraryAPI::id, library_instance);
}

// The only argument is auth_info, so nothing is written into the document.
std::vector<InstanceStatus> RpcLibraryClient::getInstanceStatus(const BramoAPIAuthInfo& auth_info)
{
    return rpcCallLibrary(m_peer, &BramoLibraryAPI::getInstanceStatus, auth_info);
}

std::string RpcLibraryClient::getName(const NodeID& library_instance)
{
    return rpcCallLibrary(m_peer, &BramoLibraryAPI::getName, library_instance);
}

LibraryInformation RpcLibraryClient::collectInformation(const NodeID& library_instance)
{
    return rpcCallLibrary(m_peer, &BramoLibraryAPI::collectInformation, library_instance);
}

// Arguments equal to a default in the route table are sent too; callRoute does not look at
// defaults.
FileInformation RpcLibraryClient::getFileInformation(const NodeID& library_instance, const PeerBytes& file_hash,
                                                      std::int32_t desired_thumbnail_resolution,
                                                      FileAccessMode access_mode, bool load_full_metadata)
{
    return rpcCallLibrary(m_peer, &BramoLibraryAPI::getFileInformation, library_instance, file_hash,
                       desired_thumbnail_resolution, access_mode, load_full_metadata);
}

// Never returns a stream. The call goes out first, so a refusal by the peer surfaces as its
// HttpStatusError; after a successful call, refuseStreamResult throws.
PeerInputStream RpcLibraryClient::getFileData(const NodeID& library_instance, const PeerBytes& file_hash,
                                               FileAccessMode access_mode)
{
    return rpcCallLibrary(m_peer, &BramoLibraryAPI::getFileData, library_instance, file_hash, access_mode);
}

// All hashes travel as one value under one wire name, so a single call covers the list.
FileStorageState RpcLibraryClient::getFileStorageState(const NodeID& library_instance,
                                                        const std::vector<PeerBytes>& file_hashes)
{
    return rpcCallLibrary(m_peer, &BramoLibraryAPI::getFileStorageState, library_instance, file_hashes);
}

// One client serves every instance, because each revision call carries its own library_instance.
BramoRevisionAPI& RpcLibraryClient::revisions(const NodeID&) { return m_revisions; }

void RpcLibraryClient::invite(const NodeID& source_instance, const std::string& library_name,
                               const BramoAPIAuthInfo& auth_info)
{
    rpcCallLibrary(m_peer, &BramoLibraryAPI::invite, source_instance, library_name, auth_info);
}

LibraryCloneInformation RpcLibraryClient::requestClone(const BramoAPIAuthInfo& auth_info)
{
    return rpcCallLibrary(m_peer, &BramoLibraryAPI::requestClone, auth_info);
}

// For a void operation callRoute ignores the answer's result; returning normally means only that
// the call did not throw.
void RpcLibraryClient::requestReauthorization(const NodeID& library_instance, const NodeID& unauthorized_instance,
                                               const BramoAPIAuthInfo& auth_info)
{
    rpcCallLibrary(m_peer, &BramoLibraryAPI::requestReauthorization, library_instance, unauthorized_instance,
                auth_info);
}

// Needs a result, unlike dismissInvitation: an answer without one throws std::runtime_error from
// resultOf.
NodeID RpcLibraryClient::acceptInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info)
{
    return rpcCallLibrary(m_peer, &BramoLibraryAPI::acceptInvitation, source_instance, auth_info);
}

void RpcLibraryClient::dismissInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info)
{
    rpcCallLibrary(m_peer, &BramoLibraryAPI::dismissInvitation, source_instance, auth_info);
}

BramoAPIAuthInfo RpcLibraryClient::authenticate(const HttpRequest&) { rest::refuseClientAuthenticate(); }
BramoAPIAuthInfo RpcLibraryClient::authenticate(const ConnectionInfo&) { rest::refuseClientAuthenticate(); }

} // namespace quillo
