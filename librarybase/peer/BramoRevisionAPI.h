#pragma once
// The revisions of one library instance, as a peer reaches them. The
// library instance and the revision are plain arguments of each operation.
#include <cstdint>
#include <vector>

#include "base/net/Http.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/peer/PeerRecords.h"
#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

class BramoRevisionAPI {
public:
    virtual ~BramoRevisionAPI() = default;

    virtual LibraryRevision get(const NodeID& library_instance, const RevisionID& revision) = 0;
    virtual std::vector<RevisionID> getAll(const NodeID& library_instance) = 0;
    virtual RevisionInfo getHead(const NodeID& library_instance) = 0;
    virtual RevisionInfo getInfo(const NodeID& library_instance, const RevisionID& revision) = 0;
    virtual RevisionDiff diffWithBase(const NodeID& library_instance, const RevisionID& revision,
                                      const RevisionID& base_revision) = 0;
    virtual std::uint64_t countFileSizes(const NodeID& library_instance, const RevisionID& revision) = 0;
    virtual void notifyNewRevision(const NodeID& library_instance, const RevisionID& new_revision,
                                   const BramoAPIAuthInfo& auth_info) = 0;

    // The caller of a request or of an RPC connection. Only served objects
    // answer; clients fail at once.
    virtual BramoAPIAuthInfo authenticate(const HttpRequest& request) = 0;
    virtual BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) = 0;
};

// The revision interface bound to one library instance and, indexed, to one
// revision: revisions[id].getInfo().
class BramoRevisions {
public:
    class Revision {
    public:
        Revision(BramoRevisionAPI& api, NodeID instance, RevisionID revision)
            : m_api(&api), m_instance(instance), m_revision(revision)
        {
        }
        LibraryRevision get() const { return m_api->get(m_instance, m_revision); }
        RevisionInfo getInfo() const { return m_api->getInfo(m_instance, m_revision); }
        RevisionDiff diffWithBase(const RevisionID& base) const { return m_api->diffWithBase(m_instance, m_revision, base); }
        std::uint64_t countFileSizes() const { return m_api->countFileSizes(m_instance, m_revision); }

    private:
        BramoRevisionAPI* m_api;
        NodeID m_instance;
        RevisionID m_revision;
    };

    BramoRevisions(BramoRevisionAPI& api, NodeID instance) : m_api(&api), m_instance(instance) {}

    Revision operator[](const RevisionID& revision) const { return Revision(*m_api, m_instance, revision); }
    std::vector<RevisionID> getAll() const { return m_api->getAll(m_instance); }
    RevisionInfo getHead() const { return m_api->getHead(m_instance); }
    // The auth argument never travels; a client sends nothing for it.
    void notifyNewRevision(const RevisionID& revision, const BramoAPIAuthInfo& auth = {}) const
    {
        m_api->notifyNewRevision(m_instance, revision, auth);
    }
    BramoRevisionAPI& api() const { return *m_api; }
    const NodeID& instance() const { return m_instance; }

private:
    BramoRevisionAPI* m_api;
    NodeID m_instance;
};

} // namespace quillo
