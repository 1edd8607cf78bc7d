/*
 * Three classes form a chain: FixtureBramoAPI owns a FixtureLibraryAPI, which in turn owns a
 * FixtureRevisionAPI, and a caller reaches each through the one before. All of them borrow the
 * pairing store by reference, and the two lower ones borrow the fixture by pointer. Neither is
 * owned, so both must outlive the whole chain. The instance is passed with each call instead of
 * being kept, so one object of each class serves all the instances.
 */
#pragma once
// The peer API of the test peer: the root calls answered from the pairing
// store, and the library and revision interfaces over the instances of a
// fixture (none without one). Instance membership is the fixture's member
// list. Files are not served: file operations answer 404, file storage
// states "notAvailable".
#include "PeerFixture.h"
#include "librarybase/peer/BramoAPI.h"

namespace quillo {

// A forward declaration is enough, since this header only holds references to the store.
class PairingStore;

class FixtureRevisionAPI final : public BramoRevisionAPI {
public:
    // The fixture may be null; each call that names an instance then answers 404.
    FixtureRevisionAPI(const PairingStore& store, PeerFixture* fixture) : m_store(store), m_fixture(fixture) {}

    LibraryRevision get(const NodeID& library_instance, const RevisionID& revision) override;
    std::vector<RevisionID> getAll(const NodeID& library_instance) override;
    RevisionInfo getHead(const NodeID& library_instance) override;
    RevisionInfo getInfo(const NodeID& library_instance, const RevisionID& revision) override;
    RevisionDiff diffWithBase(const NodeID& library_instance, const RevisionID& revision,
                              const RevisionID& base_revision) override;
    std::uint64_t countFileSizes(const NodeID& library_instance, const RevisionID& revision) override;
    void notifyNewRevision(const NodeID& library_instance, const RevisionID& new_revision,
                           const BramoAPIAuthInfo& auth_info) override;
    // The two overloads differ only in how the caller arrived, by HTTP request or by RPC
    // connection, and lead to the same check.
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    const PairingStore& m_store;
    // Null for a device without libraries, so it must be tested before use; the helpers in the
    // source file do that.
    PeerFixture* m_fixture;
};

class FixtureLibraryAPI final : public BramoLibraryAPI {
public:
    // Hands the same store and fixture on to the revision interface, so both judge membership by
    // the same list.
    FixtureLibraryAPI(const PairingStore& store, PeerFixture* fixture)
        : m_store(store), m_fixture(fixture), m_revisions(store, fixture)
    {
    }

    NodeID id(const NodeID& library_instance) override;
    std::vector<InstanceStatus> getInstanceStatus(const BramoAPIAuthInfo& auth_info) override;
    std::string getName(const NodeID& library_instance) override;
    LibraryInformation collectInformation(const NodeID& library_instance) override;
    FileInformation getFileInformation(const NodeID& library_instance, const PeerBytes& file_hash,
                                       std::int32_t desired_thumbnail_resolution, FileAccessMode access_mode,
                                       bool load_full_metadata) override;
    PeerInputStream getFileData(const NodeID& library_instance, const PeerBytes& file_hash,
                                FileAccessMode access_mode) override;
    FileStorageState getFileStorageState(const NodeID& library_instance,
                                         const std::vector<PeerBytes>& file_hashes) override;
    // The instance is ignored here and no 404 is raised: the revision methods take it again as an
    // argument and check it themselves.
    BramoRevisionAPI& revisions(const NodeID&) override { return m_revisions; }
    void invite(const NodeID& source_instance, const std::string& library_name,
                const BramoAPIAuthInfo& auth_info) override;
    LibraryCloneInformation requestClone(const BramoAPIAuthInfo& auth_info) override;
    void requestReauthorization(const NodeID& library_instance, const NodeID& unauthorized_instance,
                                const BramoAPIAuthInfo& auth_info) override;
    NodeID acceptInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info) override;
    void dismissInvitation(const NodeID& source_instance, const BramoAPIAuthInfo& auth_info) override;
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    const PairingStore& m_store;
    PeerFixture* m_fixture;
    // Held by value, so the reference from revisions() is good only as long as this object lives.
    FixtureRevisionAPI m_revisions;
};

class FixtureBramoAPI final : public BramoAPI {
public:
    // "fixture" may be none: a device without library instances.
    FixtureBramoAPI(const PairingStore& store, PeerFixture* fixture) : m_store(store), m_libraries(store, fixture) {}

    // The pairing routes are registered apart; this throws a programming error.
    PairingAPI& pairing() override;
    // Wraps the member below, so the libraries seen through it are those of the fixture given to
    // the constructor.
    BramoLibraries libraries() override { return BramoLibraries(m_libraries); }
    // Throws 404: the test peer browses no files.
    BramoFileAPI& files() override;
    BramoAPIInformation get() override;
    std::string status(const BramoAPIAuthInfo& auth_info) override;
    BramoAPIAuthInfo authenticate(const HttpRequest& request) override;
    BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) override;

private:
    // The root keeps only the store; the fixture is passed on to the library interface and not
    // held here.
    const PairingStore& m_store;
    FixtureLibraryAPI m_libraries;
};

} // namespace quillo
