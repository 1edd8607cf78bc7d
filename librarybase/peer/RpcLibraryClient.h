/*
 * Client side of the library and revision interfaces: code written against them can work on a
 * remote peer through a WebRPCPeer handle. The library client holds a revision client built from
 * the same peer, so both kinds of call use one connection. Beyond those handles the classes
 * declare no state. The instance an operation concerns is passed as an argument where one is
 * needed, so one client can serve several instances.
 */
#pragma once
// The RPC proxies of a peer's library and revision interfaces: one call
// on the peer's connection per operation, the peer's refusals as
// HttpStatusError with its status and message. Stream results fail with
// "Stream type results are not yet supported" once the answer arrived.
// Loop thread, in a task.
#include "base/net/RpcPeer.h"
#include "librarybase/peer/BramoLibraryAPI.h"

namespace quillo {

class RpcRevisionClient final : public BramoRevisionAPI {
public:
    explicit RpcRevisionClient(WebRPCPeer peer) : m_peer(std::move(peer)) {}

    LibraryRevision get(const NodeID& library_instance, const RevisionID& revision) override;
    std::vector<RevisionID> getAll(const NodeID& library_instance) override;
    RevisionInfo getHead(const NodeID& library_instance) override;
    RevisionInfo getInfo(const NodeID& library_instance, const RevisionID& revision) override;
    // Both revisions have the same type, so swapping them compiles and asks for another diff. The
    // base comes last.
    RevisionDiff diffWithBase(const NodeID& library_instance, const RevisionID& revision,
                              const RevisionID& base_revision) override;
    std::uint64_t countFileSizes(const NodeID& library_instance, const RevisionID& revision) override;
    // A peer serving through the binding in RpcServerBinding.h fills a parameter of the caller's
    // type from its own authentication of the connection, not from the call. What is passed here
    // therefore does not decide which rights that peer grants.
    void notifyNewRevision(const NodeID& library_instance, const RevisionID& new_revision,
                           const BramoAPIAuthInfo& auth_info) override;
    // Programming errors: nothing is sent.
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    // Naming a caller is the job of the serving side, which does it before checking roles. A proxy
    // sits on the calling side.
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    WebRPCPeer m_peer;
};

class RpcLibraryClient final : public BramoLibraryAPI {
public:
    // The peer is copied into m_peer first and only then moved into m_revisions.
    explicit RpcLibraryClient(WebRPCPeer peer)
        : m_peer(peer), m_revisions(std::move(peer))
    {
    }

    NodeID id(const NodeID& library_instance) override;
    std::vector<InstanceStatus> getInstanceStatus(const BramoAPIAuthInfo& auth_info) override;
    std::string getName(const NodeID& library_instance) override;
    LibraryInformation collectInformation(const NodeID& library_instance) override;
    FileInformation getFileInformation(const NodeID& library_instance, const PeerBytes& file_hash,
                                       std::int32_t desired_thumbnail_resolution, FileAccessMode access_mode,
                                       bool load_full_metadata) override;
    // A peer using the binding in RpcServerBinding.h still runs the operation, then drops the
    // stream and answers BSON undefined, so the failure costs a full round trip.
    PeerInputStream getFileData(const NodeID& library_instance, const PeerBytes& file_hash,
                                FileAccessMode access_mode) override;
    FileStorageState getFileStorageState(const NodeID& library_instance,
                                         const std::vector<PeerBytes>& file_hashes) override;
    // Sends nothing.
    BramoRevisionAPI& revisions(const NodeID& library_instance) override;
    void invite(const NodeID& source_instance, const std::string& library_name,
                const BramoAPIAuthInfo& auth_info) override;
    LibraryCloneInformation requestClone(const BramoAPIAuthInfo& auth_info) override;
    void requestReauthorization(const NodeID& library_instance, const NodeID& unauthorized_instance,
                                const BramoAPIAuthInfo& auth_info) override;
    NodeID acceptInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info) override;
    void dismissInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info) override;
    // Programming errors: nothing is sent.
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    // Must stay declared before m_revisions: members are initialised in declaration order, and the
    // other order would copy from a peer already moved from.
    WebRPCPeer m_peer;
    RpcRevisionClient m_revisions;
};

} // namespace quillo
