/*
 * Tests the revision interface of a local library against a folder store of revisions.
 * RevisionFixture loads library A, stores three head revisions in a row and keeps their ids; the
 * tests ask for them by direct calls and, for some operations, through the REST routes as the
 * member device. The expected values follow from what the fixture put in, such as the order of the
 * revisions, the cached file sizes and the member's host id.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/sync/LocalRevisionAPI.h"
#include "tests/librarystorage/sync/LocalLibraryAPIFixture.h"
#include "tests/support/LoopTest.h"

namespace quillo::sync {
namespace {

using registry::fakes::FakePayload;
using peerapi::Caller;
using peerapi::PeerAPIFixture;
using peerapi::refusalOf;

// Library A with three revisions: an empty catalog, then three files (two
// of them copies with one checksum), then a fourth file. The image cache
// knows each file's size. Device 9 holds an instance.
struct RevisionFixture {
    // The order is fixed: the hook must be set before loadLibrary(), which runs it, and addFile()
    // needs both the payload in a and the event in trip, which exist only after the load. Each
    // storeNewHeadRevision() takes the library as it stands at that moment, so the files added
    // between the calls make the difference between the revisions.
    RevisionFixture()
    {
        x.pair(member);
        x.f.prepare = [&](FakePayload& payload) {
            payload.revisions = openRevStorage(x.temp.path() / ".revs");
            payload.cache = std::make_unique<ImageCache>(std::filesystem::path{}, nullptr, 1);
            payload.addInstance(member.id);
            Library& library = payload.library();
            library.rootNode().loadURL(urlNode(x.temp.path() / "lib"));
            EventNodeData eventData;
            eventData.localPath = NodePath(Text("Trip"));
            trip = library.create(std::move(eventData));
            library.rootNode().events().add(trip);
        };
        a = std::static_pointer_cast<FakePayload>(x.f.registry.loadLibrary("/libs/A", false));
        instance = a->identity().instanceID;
        empty = a->revisions->storeNewHeadRevision(a->library()).info.hash;
        addFile("a.jpg", 1, 100);
        addFile("b.jpg", 1, 100);
        addFile("c.jpg", 2, 250);
        threeFiles = a->revisions->storeNewHeadRevision(a->library()).info.hash;
        addFile("d.jpg", 3, 4000);
        head = a->revisions->storeNewHeadRevision(a->library()).info.hash;
        // Called once all three revisions are stored; the tests look them up in the registry's
        // record of the instance.
        x.f.registry.updateLibrary(a);
    }
    // Runs before the members are destroyed, so the cache is shut down while a still holds the
    // payload, even in the test that unloads the library. The fixture x, declared first, goes
    // last.
    ~RevisionFixture() { a->cache->shutdown(); }

    void addFile(const std::string& name, std::uint8_t checksum, std::uint64_t size)
    {
        Library& library = a->library();
        FileNodeData data;
        data.path = NodePath(Text(name));
        data.checksum.fill(checksum);
        auto file = library.create(std::move(data));
        file.localFlags().missing(true); // only the cache is asked
        trip.files().add(file);
        Metadata metadata;
        metadata.fileSize = size;
        // Sizes are kept per node, not per checksum: a.jpg and b.jpg have an entry of 100 each
        // although they share one checksum.
        a->cache->setMetadata(library.getNodeID(file.runtimeID()).id, metadata, {});
    }

    BramoRevisionAPI& revisions() { return x.api.revisions(instance); }

    PeerAPIFixture x;
    Caller member{9};
    Node<EventNodeData> trip;
    std::shared_ptr<FakePayload> a;
    NodeID instance;
    RevisionID empty, threeFiles, head;
};

TEST(LocalRevisionAPITest, RevisionsAreListedAndDescribedFromTheRegistrysRecord)
{
    quillo::test::runOnVirtualTime([] {
        RevisionFixture r;
        BramoRevisionAPI& api = r.revisions();
        std::vector<RevisionID> stored;
        for (const RevisionInfo& revision : r.x.f.registry.getLibraryInstanceInfo(r.instance).revisions)
            stored.push_back(revision.hash);
        EXPECT_EQ(api.getAll(r.instance), stored);
        // Compared as sets, since this check is about which revisions exist; the one above already
        // holds getAll() to the order of the record.
        EXPECT_EQ(std::set<RevisionID>(stored.begin(), stored.end()),
                  (std::set<RevisionID>{r.empty, r.threeFiles, r.head}));
        EXPECT_EQ(api.getHead(r.instance).hash, r.head);
        RevisionInfo info = api.getInfo(r.instance, r.threeFiles);
        EXPECT_EQ(info.hash, r.threeFiles);
        // The empty revision was stored just before this one, and so is its single parent.
        EXPECT_EQ(info.parents.toVector(), std::vector<RevisionID>{r.empty});
        EXPECT_EQ(api.get(r.instance, r.threeFiles).info, info);

        // Library B has no revision history; its revisions are unknown to A.
        r.x.f.prepare = nullptr;
        // With the hook cleared, B gets no revision store. Left in place, the hook would open A's
        // .revs folder again and make trip an event of B.
        const NodeID b = r.x.f.registry.loadLibrary("/libs/B", false)->identity().instanceID;
        struct Case {
            const char* name;
            std::function<void()> call;
            std::string answer;
        };
        const NodeID unknown = NodeID::generate();
        // The interface was obtained for A's instance, yet each call goes by the instance passed
        // to it: r.head exists in A and is still unknown when asked of B. The last text has no
        // status because that failure is not an HttpStatusError.
        const Case cases[] = {
            {"all of an instance without revisions",
             [&] { EXPECT_TRUE(api.getAll(b).empty()); }, "ok"},
            {"head of an instance without revisions", [&] { api.getHead(b); }, "500 Failed to find HEAD revision"},
            {"info of another instance's revision", [&] { api.getInfo(b, r.head); }, "404 Unknown revision ID."},
            {"info of an unknown revision", [&] { api.getInfo(r.instance, RevisionID{}); }, "404 Unknown revision ID."},
            {"head of an unknown instance", [&] { api.getHead(unknown); },
             "Unknown library instance ID: " + unknown.toString()},
        };
        for (const Case& c : cases)
            EXPECT_EQ(refusalOf(c.call), c.answer) << c.name;
    });
}

TEST(LocalRevisionAPITest, DiffsTurnTheBaseIntoTheRevision)
{
    quillo::test::runOnVirtualTime([] {
        RevisionFixture r;
        BramoRevisionAPI& api = r.revisions();
        // The revision comes first and the base last; info describes the revision. The second diff
        // has the newer revision as its base, so a base need not be an ancestor.
        RevisionDiff forward = api.diffWithBase(r.instance, r.head, r.empty);
        EXPECT_EQ(forward.info.hash, r.head);
        EXPECT_EQ(forward.baseRevision, r.empty);
        EXPECT_FALSE(forward.empty());
        RevisionDiff backward = api.diffWithBase(r.instance, r.empty, r.head);
        EXPECT_EQ(backward.info.hash, r.empty);
        EXPECT_EQ(backward.baseRevision, r.head);

        // The same through the REST route, for a member.
        nlohmann::json body{{"library_instance", r.instance.toString()},
                            {"revision", nlohmann::json::parse(r.x.bytesJson(r.head.bytes))},
                            {"base_revision", nlohmann::json::parse(r.x.bytesJson(r.empty.bytes))}};
        HttpResponse reply = r.x.dispatch(&r.member, "POST", "/libraries/revisions/diff_with_base", body.dump());
        EXPECT_EQ(reply.status, 200) << reply.body;
    });
}

TEST(LocalRevisionAPITest, FileSizesAreTheCachedSizesOfTheRevisionsChecksumsEachOnce)
{
    quillo::test::runOnVirtualTime([] {
        RevisionFixture r;
        struct Case {
            const char* name;
            RevisionID revision;
            std::uint64_t total;
        };
        // The files a.jpg and b.jpg share a checksum, so their 100 counts once: 100 + 250 = 350,
        // not 450. Then d.jpg adds 4000.
        const Case cases[] = {
            {"no file nodes", r.empty, 0},
            {"two copies and one file", r.threeFiles, 350},
            {"and one more", r.head, 4350},
        };
        for (const Case& c : cases)
            EXPECT_EQ(r.revisions().countFileSizes(r.instance, c.revision), c.total) << c.name;
        nlohmann::json body{{"library_instance", r.instance.toString()},
                            {"revision", nlohmann::json::parse(r.x.bytesJson(r.head.bytes))}};
        EXPECT_EQ(quillo::test::answerOf(
                      r.x.dispatch(&r.member, "POST", "/libraries/revisions/count_file_sizes", body.dump())),
                  "200 4350");
    });
}

TEST(LocalRevisionAPITest, ANewRevisionOfAMembersInstanceSchedulesASynchronisation)
{
    quillo::test::runOnVirtualTime([] {
        RevisionFixture r;
        r.x.f.registry.makeActive(r.a, true, false);
        nlohmann::json body{{"library_instance", r.instance.toString()},
                            {"new_revision", nlohmann::json::parse(r.x.bytesJson(r.head.bytes))}};
        EXPECT_EQ(quillo::test::answerOf(
                      r.x.dispatch(&r.member, "POST", "/libraries/revisions/notify_new_revision", body.dump())),
                  "204 ");
        const std::set<NodeID>& pending = r.x.f.registry.pendingSyncInstances();
        ASSERT_EQ(pending.size(), 1u);
        // The instance to synchronise with is the sender's, not this device's own. The size check
        // above makes begin() valid to read.
        EXPECT_EQ(r.a->instance(*pending.begin()).hostID(), r.member.id);

        // A library that is not loaded here is not synchronised, and the notice still succeeds.
        r.x.f.registry.forceUnloadLibrary(r.a);
        // Copied after the unload, so that only a change made by the notice would show.
        const std::set<NodeID> before = pending;
        // The direct call bypasses the routes, so the caller's identity is filled in by hand.
        BramoAPIAuthInfo caller;
        caller.hostID = r.member.id;
        EXPECT_EQ(refusalOf([&] { r.revisions().notifyNewRevision(r.instance, r.head, caller); }), "ok");
        EXPECT_EQ(r.x.f.registry.pendingSyncInstances(), before);
    });
}

} // namespace
} // namespace quillo::sync
