/*
 * Drives a registry built on the shared fakes through the calls that answer for a library by
 * instance ID, URL or device: lookups, revisions, membership, invitations and creation from a
 * template. Apart from the URL table, the tests build a Fixture inside a loop, set f.prepare
 * before loading where the payload needs extra content, and dispose the registry as the last step.
 * Several tests unload the library first, because the registry keeps its record and has to answer
 * from that record, from the folder's catalog or by loading again. f.loads and the guard's running
 * count then show what a call cost and whether it let go of the guard.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/drives/DriveList.h"
#include "base/net/Http.h"
#include "librarystorage/storage/CatalogFiles.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

using namespace fakes;
using test::runOnVirtualTime;

TEST(RegistryPeerTest, LookupsAnswerFromTheRecordsWithTheirOwnMessages)
{
    runOnVirtualTime([] {
        Fixture f;
        f.prepare = [](FakePayload& payload) {
            // Device 9 is added twice and ahead of 5, so the expected list 5, 7, 9 shows that
            // hosts come back sorted and without duplicates. The 7 is not added here: it belongs
            // to the payload's own instance.
            for (std::uint8_t device : {9, 5, 9})
                payload.addInstance(host(device));
        };
        auto a = f.registry.loadLibrary("/libs/A", false);
        f.registry.forceUnloadLibrary(a);  // lookups never load
        // The payload can still be asked for its identity after the unload because the test holds
        // a reference to it.
        LibraryIdentity identity = a->identity();
        EXPECT_EQ(f.registry.getLibraryInfo(identity.id).url, "file:///libs/A");
        EXPECT_EQ(f.registry.getLibraryInstanceInfo(identity.instanceID).url, "file:///libs/A");
        // A trailing slash and the file URL both lead to the same record, since the spelling is
        // normalised before the comparison.
        EXPECT_EQ(f.registry.getLibraryInfoByURL("/libs/A/").instanceID, identity.instanceID);
        EXPECT_EQ(f.registry.getLibraryInfoByURL("file:///libs/A").instanceID, identity.instanceID);
        EXPECT_EQ(f.registry.getLibraryInfo(identity.id).authorizedDevices,
                  (std::vector<HostID>{host(5), host(7), host(9)}));
        // Still the one load made at the start: the five lookups above were served from the record
        // that outlived the unload.
        EXPECT_EQ(f.loads, 1);

        NodeID unknown = NodeID::generate();
        // Failed lookups by library ID and by URL have fixed texts, while a failed lookup by
        // instance names the ID. Loading by instance ID fails with the same text as the instance
        // lookup.
        EXPECT_EQ(messageOf([&] { f.registry.getLibraryInfo(unknown); }), "Unknown library ID.");
        EXPECT_EQ(messageOf([&] { f.registry.getLibraryInstanceInfo(unknown); }),
                  "Unknown library instance ID: " + unknown.toString());
        EXPECT_EQ(messageOf([&] { f.registry.getLibraryInfoByURL("/libs/B"); }), "Unknown library URL.");
        EXPECT_EQ(messageOf([&] { f.registry.loadLibrary(unknown, false); }),
                  "Unknown library instance ID: " + unknown.toString());
        f.registry.dispose();
    });
}

TEST(RegistryPeerTest, OfTwoRecordsHoldingOneInstanceTheFirstRegisteredAnswers)
{
    runOnVirtualTime([] {
        Fixture f;
        PayloadRef original = f.registry.loadLibrary("/libs/B", false);
        // The next payload takes over B's instance ID, so loading A gives a second record with the
        // same instance. B is registered first although A sorts before it, so an answer of B
        // follows from the order of registration and not from the order of the paths.
        f.nextInstance = original->identity().instanceID;
        f.registry.loadLibrary("/libs/A", false);  // a copy: both records stay
        ASSERT_EQ(f.registry.libraries().size(), 2u);
        EXPECT_EQ(f.registry.getLibraryInstanceInfo(original->identity().instanceID).url, "file:///libs/B");
        f.registry.dispose();
    });
}

TEST(RegistryPeerTest, InstancesWithoutADeviceAuthoriseNobody)
{
    runOnVirtualTime([] {
        Fixture f;
        f.prepare = [](FakePayload& payload) {
            // An empty device node replaces the device of every instance, the payload's own
            // included. Otherwise device 7 would still be listed.
            payload.library().rootNode().instances().get().forEach(
                [](Node<InstanceNodeData> instance) { instance.device(Node<DeviceNodeData>{}); });
        };
        PayloadRef a = f.registry.loadLibrary("/libs/A", false);
        EXPECT_TRUE(f.registry.getLibraryInfo(a->identity().id).authorizedDevices.empty());
        f.registry.dispose();
    });
}

TEST(RegistryPeerTest, LibraryURLsResolveToLocalFolders)
{
    test::runInLoopWithDrives([] {
        struct Case {
            const char* url;
            const char* path;
            const char* failure;
        };
        const Case cases[] = {
            {"/libs/A", "/libs/A", nullptr},
            {"file:///libs/A", "/libs/A", nullptr},
            {"http://example.org/libs/A", nullptr, "Unsupported library URL schema: http"},
            {"quillo-volume:/no-such-volume/A", nullptr,
             "Library URL is not accessible: quillo-volume:/no-such-volume/A"},
        };
        for (const Case& c : cases) {
            if (c.path)
                EXPECT_EQ(LocalLibraryRegistry::pathFromURL(c.url), c.path) << c.url;
            else
                EXPECT_EQ(messageOf([&] { LocalLibraryRegistry::pathFromURL(c.url); }), c.failure) << c.url;
        }
    });
}

TEST(RegistryPeerTest, RevisionRequestsLoadTheLibraryWithoutActivatingItAndAreRefusedAtShutdown)
{
    runOnVirtualTime([] {
        // Declared before the fixture, so the folder is removed only after the registry and its
        // open revision storage are gone.
        test::TempDir temp;
        Fixture f;
        // Each load builds a new payload, and each one opens the same folder. That is how the
        // second load finds the revisions stored through the first.
        f.prepare = [&](FakePayload& payload) { payload.revisions = openRevStorage(temp.path() / ".revs"); };
        auto a = std::static_pointer_cast<FakePayload>(f.registry.loadLibrary("/libs/A", false));
        // The name changes between the two stores so that base and head stand for different
        // content.
        a->library().rootNode().name(Text("first"));
        RevisionID base = a->revisions->storeNewHeadRevision(a->library()).info.hash;
        a->library().rootNode().name(Text("second"));
        RevisionID head = a->revisions->storeNewHeadRevision(a->library()).info.hash;
        NodeID instance = a->identity().instanceID;
        // With the library unloaded, the revision request below has to load it itself, which takes
        // f.loads from 1 to 2.
        f.registry.forceUnloadLibrary(a);

        LibraryRevision revision = f.registry.loadLibraryRevision(instance, head);
        EXPECT_EQ(revision.info.hash, head);
        EXPECT_EQ(f.loads, 2);
        // A request from a peer leaves the library loaded but inactive.
        EXPECT_FALSE(f.registry.loadedPayloads().at(0)->isActive());
        RevisionDiff diff = f.registry.loadLibraryRevisionDiff(instance, base, head);
        EXPECT_EQ(diff.info.hash, head);
        // Back at zero: both calls have given up their hold on the guard, which matters because a
        // hold left behind would count as a running call at shutdown.
        EXPECT_EQ(f.registry.apiGuard().running(), 0);

        // The library is still loaded and head still exists, so the refusal can come from nothing
        // but the suspended guard. A refused call must not stay counted as running either.
        f.registry.apiGuard().suspend();
        EXPECT_EQ(messageOf([&] { f.registry.loadLibraryRevision(instance, head); }), "Library not available");
        EXPECT_EQ(f.registry.apiGuard().running(), 0);
        f.registry.dispose();
    });
}

// Beside this device's own instance: device 9 authorised with an instance,
// 5 authorised without one, 6 with an instance but not authorised.
void addMembershipDevices(Library& library)
{
    addNewInstance(library, deviceOf(9), NodeID::generate());
    getOrCreateDevice(library, deviceOf(5));
    // Adding an instance also authorises its device, so device 6 is taken off the list again while
    // its instance stays.
    auto unlisted = addNewInstance(library, deviceOf(6), NodeID::generate());
    library.rootNode().authorizedDevices().remove(unlisted.device());
}

struct MembershipCase {
    std::uint8_t device;
    bool member;
};
// Used for loaded and unloaded libraries alike, so both ways of deciding are held to the same
// answers. Device 7 is this device with its own instance, and 4 appears nowhere in the library.
const MembershipCase membershipCases[] = {{9, true}, {7, true}, {5, false}, {6, false}, {4, false}};

TEST(RegistryPeerTest, MembershipNeedsAnAuthorisedDeviceWithAnInstance)
{
    runOnVirtualTime([] {
        test::LogCapture log;
        Fixture f;
        f.prepare = [](FakePayload& payload) { addMembershipDevices(payload.library()); };
        auto a = f.registry.loadLibrary("/libs/A", false);
        NodeID instance = a->identity().instanceID;
        // The cast to int keeps failure messages readable, as a std::uint8_t would be streamed as
        // a character.
        for (MembershipCase c : membershipCases)
            EXPECT_EQ(f.registry.isMemberOfInstance(instance, host(c.device)), c.member) << int(c.device);

        // Unlike the lookups, this call does not throw for an unknown instance: it answers false
        // and leaves the reason in the log.
        EXPECT_FALSE(f.registry.isMemberOfInstance(NodeID::generate(), host(9)));
        EXPECT_TRUE(log.contains("Failed to test library instance membership: Unknown library instance ID: "));

        // Device 9 was a member a moment ago. With the guard suspended the answer is false, again
        // without an exception.
        f.registry.apiGuard().suspend();
        EXPECT_FALSE(f.registry.isMemberOfInstance(instance, host(9)));
        f.registry.dispose();
    });
}

// A library that is not loaded is judged by the same rule, read from the
// catalog in its folder, and checking loads nothing.
TEST(RegistryPeerTest, MembershipOfALibraryNotLoadedFollowsTheSameRuleFromItsCatalog)
{
    test::TempDir temp;
    const std::filesystem::path folder = temp.path() / "A";
    // This first loop does nothing but write a catalog into the folder. The temporary folder lives
    // outside both loops because the second one reads that catalog.
    test::runInLoopWithDrives([&] {
        auto library = test::sampleLibrary(folder);
        auto own = addNewInstance(*library, deviceOf(7), NodeID::generate());
        library->rootNode().instance(own);
        addMembershipDevices(*library);
        BramoLibraryStorageFolder storage(urlNode(folder));
        // The storage takes over the library here, so the pointer must not be used after this
        // line.
        storage.assignLibrary(std::move(library));
        storage.dispose(false);
    });
    runOnVirtualTime([&] {
        Fixture f;
        f.prepare = [](FakePayload& payload) { addMembershipDevices(payload.library()); };
        auto a = f.registry.loadLibrary(folder, false);
        NodeID instance = a->identity().instanceID;
        // The record stays behind, so the instance ID still leads to the folder whose catalog is
        // then read.
        f.registry.forceUnloadLibrary(a);
        for (MembershipCase c : membershipCases)
            EXPECT_EQ(f.registry.isMemberOfInstance(instance, host(c.device)), c.member) << int(c.device);
        EXPECT_EQ(f.loads, 1);
        EXPECT_EQ(f.registry.apiGuard().running(), 0);
        f.registry.dispose();
    });
}

TEST(RegistryPeerTest, ANewInstanceForAnInvitedDeviceIsStoredInARevisionAtOnce)
{
    runOnVirtualTime([] {
        test::TempDir temp;
        Fixture f;
        f.prepare = [&](FakePayload& payload) { payload.revisions = openRevStorage(temp.path() / ".revs"); };
        auto a = std::static_pointer_cast<FakePayload>(f.registry.loadLibrary("/libs/A", false));
        PairedDevice invited;
        invited.id = host(9);
        invited.name = "phone";
        NodeID created = f.registry.createNewInstance(a->identity().instanceID, invited);
        EXPECT_NE(created, a->identity().instanceID);
        auto instance = a->instance(created);
        ASSERT_TRUE(instance);
        EXPECT_EQ(instance.hostID(), host(9));
        // No wait is needed between the call and this check: the revision exists when
        // createNewInstance returns, and both sync marks of the new instance already hold its
        // hash.
        RevisionID head = a->revisions->head();
        EXPECT_FALSE(head.isZero());
        EXPECT_EQ(instance.lastSyncRev(), head.bytes);
        EXPECT_EQ(instance.lastSyncMergeRev(), head.bytes);
        EXPECT_EQ(f.count("A: revision"), 1);

        // An explicit request stores a further revision, so the count goes from 1 to 2.
        f.registry.createRevision(a->identity().instanceID);
        EXPECT_EQ(f.count("A: revision"), 2);
        NodeID unknown = NodeID::generate();
        EXPECT_EQ(messageOf([&] { f.registry.createNewInstance(unknown, invited); }),
                  "Unknown library instance ID: " + unknown.toString());
        f.registry.dispose();
    });
}

TEST(RegistryPeerTest, InvitationsAndRequestsGoToTheServerAndTheUser)
{
    runOnVirtualTime([] {
        Fixture f;
        // Both rounds share one fixture, so the list of questions is cleared each time. Accepting
        // gives "invitation Photos" and then "clone Photos"; declining replaces the second entry
        // with "error dismissed".
        for (bool accept : {true, false}) {
            f.ui.asked.clear();
            f.ui.acceptInvitation = accept;
            f.registry.notifyInviteToLibrary(NodeID::generate(), "Photos", host(9));
            std::vector<std::string> expected{"invitation Photos", accept ? "clone Photos" : "error dismissed"};
            EXPECT_EQ(f.ui.asked, expected);
        }
        f.registry.notifyInvitationDismissed(NodeID::generate(), host(9));
        // The count is 1 although the user declined an invitation in the loop above: only the
        // peer's dismissal is passed to the server.
        EXPECT_EQ(f.server->dismissals, 1);
        // Caught by hand because the HTTP status is what counts here, and messageOf would return
        // just the text. ADD_FAILURE covers the case that nothing is thrown.
        try {
            f.registry.notifyInvitationAccepted(NodeID::generate(), host(9), KeyHash{});
            ADD_FAILURE() << "accepted an invitation nobody sent";
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(e.status(), 403);
        }
        PairedDevice device;
        f.ui.cloneAnswer = NodeID::generate();
        // The user's answer goes back to the caller unchanged, here as an ID and below as a yes or
        // no.
        EXPECT_EQ(f.registry.notifyRequestInvitation(device), f.ui.cloneAnswer);
        Library library;
        for (bool grant : {true, false}) {
            f.ui.reauthorize = grant;
            EXPECT_EQ(f.registry.notifyRequestReauthorization(library, device), grant);
        }
        f.registry.dispose();
    });
}

TEST(RegistryPeerTest, ALibraryIsCreatedFromATemplateOnlyWhereNoneIsYet)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        // Creating a library takes ownership of the template, so every call needs a new one.
        auto makeTemplate = [] {
            auto library = std::make_unique<Library>();
            library->initializeRootNode(RootNodeData{}, NodeID::generate());
            library->rootNode().name(Text("Cloned"));
            return library;
        };
        Fixture f;
        std::filesystem::path old = temp.path() / "old";
        std::filesystem::create_directories(old);
        // One file of plain text is enough for the folder to count as taken; it does not have to
        // be a readable catalog. The temporary stream closes at the end of this statement, so the
        // content is on disk before the call.
        std::ofstream(old / "library.sdl") << "library";
        EXPECT_EQ(messageOf([&] { f.registry.createLibraryFromTemplate(old, makeTemplate(), false); }),
                  "A library or parts of a library already exist in the target path " + old.string() +
                      ": remove that folder, or its catalog (" + std::string(libraryFilename) +
                      ") and its .revs folder, or choose another folder");
        // A refusal must leave the folder as it was: the one file is still there and nothing has
        // been added.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(old), std::filesystem::directory_iterator()), 1);

        // Neither "new" nor "Cloned" exists yet, so the parent folder has to be created as well.
        std::filesystem::path fresh = temp.path() / "new" / "Cloned";
        PayloadRef payload = f.registry.createLibraryFromTemplate(fresh, makeTemplate(), true);
        EXPECT_FALSE(existsAnyFile(fresh, libraryFilename, {}).empty());
        EXPECT_EQ(payload->path(), fresh);
        EXPECT_TRUE(payload->isActive());
        f.registry.dispose();
    });
}

} // namespace
} // namespace quillo::registry
