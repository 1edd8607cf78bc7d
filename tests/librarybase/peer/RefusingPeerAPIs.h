/*
 * Lets a test implement just the peer operations it needs. Each class fulfils one whole interface
 * by throwing from every method, so a subclass can be created at once and overrides only what the
 * test is about. A call the test did not foresee then fails with a fixed message instead of
 * returning an invented value.
 */
#pragma once
// Peer-API objects for tests: every operation fails until a test's subclass
// overrides it.
#include <stdexcept>

#include "librarybase/peer/BramoAPI.h"

namespace quillo::test {

// Being marked noreturn lets the methods below leave out a return statement, even those that
// return references, for which no sensible dummy object exists. The exception derives from
// std::exception, so code that catches that type broadly also swallows this signal.
[[noreturn]] inline void notInThisTest() { throw std::logic_error("Not used in this test"); }

// The authenticate overloads refuse too, so a test that serves this object through a router has to
// override the one its connection uses.
class RefusingRevisionAPI : public BramoRevisionAPI {
public:
    LibraryRevision get(const NodeID&, const RevisionID&) override { notInThisTest(); }
    std::vector<RevisionID> getAll(const NodeID&) override { notInThisTest(); }
    RevisionInfo getHead(const NodeID&) override { notInThisTest(); }
    RevisionInfo getInfo(const NodeID&, const RevisionID&) override { notInThisTest(); }
    RevisionDiff diffWithBase(const NodeID&, const RevisionID&, const RevisionID&) override { notInThisTest(); }
    std::uint64_t countFileSizes(const NodeID&, const RevisionID&) override { notInThisTest(); }
    void notifyNewRevision(const NodeID&, const RevisionID&, const BramoAPIAuthInfo&) override { notInThisTest(); }
    BramoAPIAuthInfo authenticate(const HttpRequest&) override { notInThisTest(); }
    BramoAPIAuthInfo authenticate(const ConnectionInfo&) override { notInThisTest(); }
};

class RefusingLibraryAPI : public BramoLibraryAPI {
public:
    NodeID id(const NodeID&) override { notInThisTest(); }
    std::vector<InstanceStatus> getInstanceStatus(const BramoAPIAuthInfo&) override { notInThisTest(); }
    std::string getName(const NodeID&) override { notInThisTest(); }
    LibraryInformation collectInformation(const NodeID&) override { notInThisTest(); }
    FileInformation getFileInformation(const NodeID&, const PeerBytes&, std::int32_t, FileAccessMode, bool) override
    {
        notInThisTest();
    }
    PeerInputStream getFileData(const NodeID&, const PeerBytes&, FileAccessMode) override { notInThisTest(); }
    FileStorageState getFileStorageState(const NodeID&, const std::vector<PeerBytes>&) override { notInThisTest(); }
    // Does not hand out a RefusingRevisionAPI by itself. A test that needs revisions overrides
    // this to return its own object, which has to live as long as the reference is used.
    BramoRevisionAPI& revisions(const NodeID&) override { notInThisTest(); }
    void invite(const NodeID&, const std::string&, const BramoAPIAuthInfo&) override { notInThisTest(); }
    LibraryCloneInformation requestClone(const BramoAPIAuthInfo&) override { notInThisTest(); }
    void requestReauthorization(const NodeID&, const NodeID&, const BramoAPIAuthInfo&) override { notInThisTest(); }
    NodeID acceptInvitation(const NodeID&, const BramoAPIAuthInfo&) override { notInThisTest(); }
    void dismissInvitation(const NodeID&, const BramoAPIAuthInfo&) override { notInThisTest(); }
    BramoAPIAuthInfo authenticate(const HttpRequest&) override { notInThisTest(); }
    BramoAPIAuthInfo authenticate(const ConnectionInfo&) override { notInThisTest(); }
};

// The entry point refuses to give access to its parts as well. A test overrides the accessor for
// the part it serves and usually returns a subclass of one of the classes above.
class RefusingBramoAPI : public BramoAPI {
public:
    PairingAPI& pairing() override { notInThisTest(); }
    BramoLibraries libraries() override { notInThisTest(); }
    BramoFileAPI& files() override { notInThisTest(); }
    BramoAPIInformation get() override { notInThisTest(); }
    std::string status(const BramoAPIAuthInfo&) override { notInThisTest(); }
    BramoAPIAuthInfo authenticate(const HttpRequest&) override { notInThisTest(); }
    BramoAPIAuthInfo authenticate(const ConnectionInfo&) override { notInThisTest(); }
};

} // namespace quillo::test
