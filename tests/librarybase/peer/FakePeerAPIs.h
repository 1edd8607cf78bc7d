/*
 * Stands in for a device's API behind a server under test, answering from plain fields that a test
 * can change beforehand. Requests enter through root, which leads to the libraries, their
 * revisions and an optional file interface; the nested classes hold a reference back to the one
 * FakePeer and share its counters and notices. Authentication in all of them ends in the caller
 * function, so a test picks the identity in one place. Operations not overridden here fall to the
 * Refusing base classes.
 */
#pragma once
// A served peer API for tests: fixed answers, a count of the operations
// that ran, and a caller the test chooses.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RefusingPeerAPIs.h"
#include "base/net/Http.h"
#include "core/runtime/Task.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"

namespace quillo::test {

// The nested APIs refer back to this object, so it must stay where it was built and outlive the
// requests and file streams that use it. The counters are plain integers without a lock, so
// operations must not run on several threads at once.
class FakePeer {
public:
    // Who calls; by default a member of every instance.
    std::function<BramoAPIAuthInfo(const HttpRequest&)> caller = [](const HttpRequest&) { return memberCaller(); };
    // Counted on entry, so an operation that then throws counts too. Authentication and the
    // accessors that merely lead to another API do not count.
    int calls = 0; // operations that ran
    BramoFileAPI* files = nullptr; // none: the device has no file interface
    std::vector<std::string> notices;

    NodeID instance = rid(1);
    NodeID libraryID = rid(2);
    LibraryRevision revision = makeRevision({makeNode("library", rid(3), {{Text("name"), SerializedValue("Holiday")}})},
                                            {{Text("Date"), Text("Tue, 15 Dec 2026 15:18:59 +0100")}});
    // 300,003 bytes, enough to need several reads with ordinary buffers; the different ending
    // shows whether the last piece arrived.
    std::string fileData = std::string(300000, 'q') + "end";
    // getFileInformation waits (a while at most) until this many have run at once.
    int fileInformationTogether = 1;
    int fileInformationRunning = 0;
    // The highest value fileInformationRunning has reached; it does not go down when operations
    // finish.
    int mostFileInformationRunning = 0;

    // A fixed, recognizable hash, which is the one that Revisions::get accepts.
    FakePeer() { revision.info.hash.bytes.fill(7); }

    // The caller of an RPC connection: as of a request over it.
    BramoAPIAuthInfo callerOf(const ConnectionInfo& connection) const
    {
        // Just the connection is filled in, so a caller function that looks at other parts of the
        // request sees their defaults here.
        HttpRequest request;
        request.connection = connection;
        return caller(request);
    }

    // The identity is nonzero, which makes it an authenticated peer, and the membership test
    // accepts whatever instance it is asked about.
    static BramoAPIAuthInfo memberCaller()
    {
        BramoAPIAuthInfo caller;
        caller.hostID.fill(1);
        caller.publicKeyHash.fill(2);
        caller.isMemberOfInstance = [](const NodeID&, const FixedBytes<32>&) { return true; };
        return caller;
    }
    // The same identity as memberCaller but a member of nothing, so a different outcome between
    // the two comes from membership alone.
    static BramoAPIAuthInfo peerCaller()
    {
        BramoAPIAuthInfo caller = memberCaller();
        caller.isMemberOfInstance = [](const NodeID&, const FixedBytes<32>&) { return false; };
        return caller;
    }

    class Revisions final : public RefusingRevisionAPI {
    public:
        explicit Revisions(FakePeer& peer) : m_peer(peer) {}
        LibraryRevision get(const NodeID&, const RevisionID& id) override
        {
            ++m_peer.calls;
            if (id != m_peer.revision.info.hash)
                throw HttpStatusError(404, "No such revision");
            return m_peer.revision;
        }
        std::vector<RevisionID> getAll(const NodeID&) override
        {
            ++m_peer.calls;
            // A second ID that get does not know: asking for it afterwards gives the 404.
            RevisionID other;
            other.bytes.fill(255);
            return {m_peer.revision.info.hash, other};
        }
        RevisionInfo getHead(const NodeID&) override
        {
            ++m_peer.calls;
            return m_peer.revision.info;
        }
        // Goes through get, so it adds one call and refuses an unknown ID with the same 404.
        RevisionInfo getInfo(const NodeID& instance, const RevisionID& id) override { return get(instance, id).info; }
        RevisionDiff diffWithBase(const NodeID&, const RevisionID& id, const RevisionID& base) override
        {
            ++m_peer.calls;
            RevisionDiff diff;
            diff.info = m_peer.revision.info;
            // The requested ID and base are echoed unchecked, so a test can see that both arrived
            // and in the right places.
            diff.info.hash = id;
            diff.baseRevision = base;
            diff.nodes = {ChangedNode(rid(4))};
            return diff;
        }
        std::uint64_t countFileSizes(const NodeID&, const RevisionID&) override
        {
            ++m_peer.calls;
            // The largest 64-bit unsigned value, 2^64 - 1. It shows whether the number survives
            // the transport, as neither a signed 64-bit integer nor a double can hold it exactly.
            return 18446744073709551615ull;
        }
        void notifyNewRevision(const NodeID& instance, const RevisionID&, const BramoAPIAuthInfo& caller) override
        {
            ++m_peer.calls;
            m_peer.notices.push_back(instance.toString() + (caller.isAuthenticatedPeer() ? " from a peer" : ""));
        }
        BramoAPIAuthInfo authenticate(const HttpRequest& request) override { return m_peer.caller(request); }
        BramoAPIAuthInfo authenticate(const ConnectionInfo& connection) override { return m_peer.callerOf(connection); }

    private:
        FakePeer& m_peer;
    };

    class Libraries final : public RefusingLibraryAPI {
    public:
        explicit Libraries(FakePeer& peer) : m_peer(peer) {}
        NodeID id(const NodeID&) override
        {
            ++m_peer.calls;
            return m_peer.libraryID;
        }
        std::vector<InstanceStatus> getInstanceStatus(const BramoAPIAuthInfo&) override
        {
            ++m_peer.calls;
            // One entry with its fields filled, including a non-ASCII name, and one with an empty
            // library ID and name.
            return {InstanceStatus{m_peer.instance, m_peer.libraryID, true, "Card ü", DriveKind::cardReader},
                    InstanceStatus{rid(5), NodeID(), false, "", DriveKind::hardDisk}};
        }
        std::string getName(const NodeID&) override
        {
            ++m_peer.calls;
            // Quotes and a non-ASCII letter, so the name needs escaping in JSON and correct UTF-8.
            return "Holiday \"2026\" ü";
        }
        FileStorageState getFileStorageState(const NodeID&, const std::vector<PeerBytes>& hashes) override
        {
            ++m_peer.calls;
            // The answer depends on the number of hashes, so a list that lost or gained an element
            // changes the state returned.
            return hashes.size() == 2 ? FileStorageState::lingering : FileStorageState::notAvailable;
        }
        // The file size is the hash's first byte.
        FileInformation getFileInformation(const NodeID&, const PeerBytes& hash, std::int32_t, FileAccessMode,
                                           bool) override
        {
            ++m_peer.calls;
            // The running count is raised before the comparison, so the first operation already
            // sets the mark to 1.
            m_peer.mostFileInformationRunning =
                std::max(m_peer.mostFileInformationRunning, ++m_peer.fileInformationRunning);
            // Waits on the highest count, not the current one, so that operations still waiting go
            // on even after another has left. With the default of 1 it does not sleep; otherwise
            // it gives up after 2000 waits of a millisecond.
            for (int wait = 0; wait < 2000 && m_peer.mostFileInformationRunning < m_peer.fileInformationTogether;
                 ++wait)
                quillo::sleep(std::chrono::milliseconds(1));
            --m_peer.fileInformationRunning;
            FileInformation information;
            information.fileSize = hash.empty() ? 0 : hash[0];
            return information;
        }
        PeerInputStream getFileData(const NodeID&, const PeerBytes& hash, FileAccessMode) override
        {
            ++m_peer.calls;
            if (hash.size() != 28)
                throw HttpStatusError(400, "File hash must be 28 bytes long");
            // Shared so that copies of the returned function continue from one position.
            auto offset = std::make_shared<std::size_t>(0);
            return [this, offset](char* data, std::size_t size) {
                // With a 65,536-byte buffer, the default data comes as four full reads and one of
                // 37,859 bytes; the next read returns 0, which marks the end.
                std::size_t n = std::min(size, m_peer.fileData.size() - *offset);
                m_peer.fileData.copy(data, n, *offset);
                *offset += n;
                return n;
            };
        }
        BramoRevisionAPI& revisions(const NodeID&) override { return m_revisions; }
        void invite(const NodeID& source, const std::string& name, const BramoAPIAuthInfo&) override
        {
            ++m_peer.calls;
            m_peer.notices.push_back("invite " + source.toString() + " " + name);
        }
        NodeID acceptInvitation(const NodeID&, const BramoAPIAuthInfo&) override
        {
            ++m_peer.calls;
            // A plain exception without an HTTP status, unlike the refusals above, to exercise how
            // the server reports an unexpected failure.
            throw std::runtime_error("Registry gone");
        }
        BramoAPIAuthInfo authenticate(const HttpRequest& request) override { return m_peer.caller(request); }
        BramoAPIAuthInfo authenticate(const ConnectionInfo& connection) override { return m_peer.callerOf(connection); }

    private:
        FakePeer& m_peer;
        // Built from m_peer, which must therefore stay declared before it.
        Revisions m_revisions{m_peer};
    };

    class Root final : public RefusingBramoAPI {
    public:
        explicit Root(FakePeer& peer) : m_peer(peer) {}
        BramoLibraries libraries() override { return BramoLibraries(m_libraries); }
        BramoFileAPI& files() override
        {
            // Looked up at each call, so a test may set or clear the pointer after construction.
            if (!m_peer.files)
                throw HttpStatusError(404, "This device does not have file browsing capabillities");
            return *m_peer.files;
        }
        BramoAPIInformation get() override
        {
            ++m_peer.calls;
            return BramoAPIInformation{1, {"sync"}, "host", DeviceType::server};
        }
        std::string status(const BramoAPIAuthInfo& caller) override
        {
            ++m_peer.calls;
            return caller.isAuthenticatedPeer() ? "paired" : "unpaired";
        }
        BramoAPIAuthInfo authenticate(const HttpRequest& request) override { return m_peer.caller(request); }
        BramoAPIAuthInfo authenticate(const ConnectionInfo& connection) override { return m_peer.callerOf(connection); }

    private:
        FakePeer& m_peer;
        Libraries m_libraries{m_peer};
    };

    // Construction merely stores the reference, so passing the unfinished object is fine as long
    // as the nested constructors do not read from it.
    Root root{*this};
};

} // namespace quillo::test
