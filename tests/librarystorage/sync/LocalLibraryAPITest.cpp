/*
 * Runs the local library interface against a registry of fake payloads, partly by direct calls and
 * partly through the REST routes, where the caller's certificate decides what is allowed. Each
 * test builds its own PeerAPIFixture inside the loop. A hook put in f.prepare fills a library
 * while loadLibrary() runs, so it has to be set before the load; what the person at the device
 * would answer is set in f.ui before the request. Results are compared as status and body from
 * answer(), or as the text that refusalOf() makes of an exception.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/librarystorage/sync/LocalLibraryAPIFixture.h"
#include "tests/support/LoopTest.h"

namespace quillo::sync {
namespace {

using registry::fakes::FakePayload;
using registry::fakes::host;
using peerapi::Caller;
using peerapi::PeerAPIFixture;
using peerapi::refusalOf;
using registry::PayloadRef;

// Sent both for an unknown instance and for a known one the caller has no part in, so the text
// does not tell a caller whether an instance exists.
const std::string refused = "403 Not allowed to access this resource.";

TEST(LocalLibraryAPITest, RolesFollowTheRegistrysMembership)
{
    quillo::test::runOnVirtualTime([] {
        PeerAPIFixture x;
        const Caller member(9), pairedOnly(5), stranger(6);
        x.pair(member);
        x.pair(pairedOnly);
        x.f.prepare = [&](FakePayload& payload) { payload.addInstance(member.id); };
        const NodeID own = x.f.registry.loadLibrary("/libs/A", false)->identity().instanceID;
        const NodeID unknown = NodeID::generate();
        const RevisionID revision{};
        const std::string noCertificate = "403 Need to authenticate with client certificate";

        struct Case {
            const char* name;
            const Caller* caller;
            NodeID instance;
            std::string getName, notify, dismiss;
            int statusEntries; // -1: refused
        };
        // Dismissing an invitation asks only for pairing, so an unknown instance and a non-member
        // both pass, while the name and the notice need membership of the very instance named. The
        // status request takes no instance; it lists the libraries the caller is a member of,
        // which gives 1 for both member rows and 0 for the device that is only paired.
        const Case cases[] = {
            {"member", &member, own, "200 \"A\"", "204 ", "204 ", 1},
            {"member, unknown instance", &member, unknown, refused, refused, "204 ", 1},
            {"paired, not a member", &pairedOnly, own, refused, refused, "204 ", 0},
            {"certificate of no paired device", &stranger, own, refused, refused, refused, -1},
            {"no certificate", nullptr, own, noCertificate, noCertificate, noCertificate, -1},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(x.answer(c.caller, "GET", "/libraries/name?" + x.instanceQuery(c.instance)), c.getName);
            nlohmann::json notice{{"library_instance", c.instance.toString()},
                                  {"new_revision", nlohmann::json::parse(x.bytesJson(revision.bytes))}};
            EXPECT_EQ(x.answer(c.caller, "POST", "/libraries/revisions/notify_new_revision", notice.dump()), c.notify);
            nlohmann::json dismissal{{"source_instance", c.instance.toString()}};
            EXPECT_EQ(x.answer(c.caller, "POST", "/libraries/dismiss_invitation", dismissal.dump()), c.dismiss);
            HttpResponse status = x.dispatch(c.caller, "GET", "/libraries/instance_status");
            if (c.statusEntries < 0) {
                EXPECT_EQ(status.status, 403);
                continue;
            }
            ASSERT_EQ(status.status, 200);
            nlohmann::json entries = nlohmann::json::parse(status.body);
            ASSERT_EQ(entries.size(), std::size_t(c.statusEntries));
            if (c.statusEntries == 1) {
                EXPECT_EQ(entries[0].at("id"), own.toString());
                EXPECT_EQ(entries[0].at("available"), true);
            }
        }
        // One for each row that got 204: both member rows and the paired device. The two refused
        // rows are not counted.
        EXPECT_EQ(x.f.server->dismissals, 3);
    });
}

TEST(LocalLibraryAPITest, LibraryAnswersComeFromTheRegistrysRecord)
{
    quillo::test::runOnVirtualTime([] {
        PeerAPIFixture x;
        PayloadRef a = x.f.registry.loadLibrary("/libs/A", false);
        const NodeID own = a->identity().instanceID;
        EXPECT_EQ(x.api.id(own), a->identity().id);
        EXPECT_EQ(x.api.getName(own), "A");

        LibraryInformation empty = x.api.collectInformation(own);
        EXPECT_EQ(empty.id, a->identity().id);
        EXPECT_EQ(empty.name, "A");
        EXPECT_EQ(empty.fileCount, 0u);
        EXPECT_EQ(empty.totalFileSize, 0u);
        // This is 100 * 1024 * 1024. The library with three files in the next test gives the same
        // figure, so it does not follow the content.
        EXPECT_EQ(empty.catalogSize, 104857600u);
        EXPECT_EQ(empty.startDate, FileTime{});
        EXPECT_EQ(empty.endDate, FileTime{});

        const NodeID unknown = NodeID::generate();
        // No status leads this text: refusalOf() writes one only for an HttpStatusError, so this
        // failure is an exception of another type.
        EXPECT_EQ(refusalOf([&] { x.api.getName(unknown); }), "Unknown library instance ID: " + unknown.toString());
        // An empty list of hashes counts as available; no hash is there to be found missing.
        EXPECT_EQ(x.api.getFileStorageState(own, {}), FileStorageState::available);

        // Hashes are checked before the registry is asked, which would not know the instance.
        const PeerBytes good(28, 1), shorter(27, 1), longer(29, 1);
        struct Case {
            const char* name;
            std::function<void()> call;
        };
        // 27 and 29 lie on either side of the valid 28. In the last call the first hash is good,
        // so a check of the first one alone would let the list through to the registry.
        const Case cases[] = {
            {"file information, 27 bytes",
             [&] { x.api.getFileInformation(unknown, shorter, 0, FileAccessMode::default_, false); }},
            {"file data, 29 bytes", [&] { x.api.getFileData(unknown, longer, FileAccessMode::default_); }},
            {"storage state, one wrong hash of three",
             [&] { x.api.getFileStorageState(unknown, {good, shorter, good}); }},
        };
        for (const Case& c : cases)
            EXPECT_EQ(refusalOf(c.call), "400 Invalid file hash size") << c.name;
    });
}

TEST(LocalLibraryAPITest, FilesAreCountedAndDatedForTheLibraryInformation)
{
    quillo::test::runOnVirtualTime([] {
        PeerAPIFixture x;
        const std::filesystem::path folder = x.temp.path() / "lib";
        x.f.prepare = [&](FakePayload& payload) {
            Library& library = payload.library();
            library.rootNode().loadURL(urlNode(folder));
            EventNodeData eventData;
            eventData.localPath = NodePath(Text("Trip"));
            auto trip = library.create(std::move(eventData));
            trip.runtimeFlags().storeLocally(true);
            library.rootNode().events().add(trip);
            for (std::uint8_t n : {1, 2, 3}) {
                FileNodeData data;
                data.path = NodePath(Text("f" + std::to_string(n) + ".jpg"));
                data.checksum.fill(n);
                trip.files().add(library.create(std::move(data)));
            }
        };
        const auto now = std::filesystem::file_time_type::clock::now();
        struct File {
            const char* name;
            std::size_t size;
            std::chrono::hours age;
        };
        // The newest file is f2, in the middle, so taking the last file for the end date would
        // fail. The sizes add up to 10 + 200 + 3000 = 3210, where a file left out or counted twice
        // would show in its own digit.
        for (File file : {File{"f1.jpg", 10, std::chrono::hours(48)}, File{"f2.jpg", 200, std::chrono::hours(1)},
                          File{"f3.jpg", 3000, std::chrono::hours(24)}}) {
            const auto path = x.temp.write(std::string("lib/Trip/") + file.name, std::string(file.size, 'x'));
            // Writing the file sets its time to the present, so the age can only be given
            // afterwards.
            std::filesystem::last_write_time(path, now - file.age);
        }
        auto timeOf = [&](const char* name) {
            // Read back from the disk instead of taken as now - age, because a file system may
            // store times more coarsely than the clock gives them; the cast then brings the value
            // to the precision of FileTime.
            return std::chrono::time_point_cast<FileTime::duration>(std::chrono::file_clock::to_sys(
                std::filesystem::last_write_time(folder / "Trip" / name)));
        };
        const NodeID own = x.f.registry.loadLibrary(folder, false)->identity().instanceID;
        LibraryInformation information = x.api.collectInformation(own);
        EXPECT_EQ(information.fileCount, 3u);
        EXPECT_EQ(information.totalFileSize, 3210u);
        EXPECT_EQ(information.startDate, timeOf("f1.jpg"));
        EXPECT_EQ(information.endDate, timeOf("f2.jpg"));
        EXPECT_EQ(information.catalogSize, 104857600u);
    });
}

TEST(LocalLibraryAPITest, ACloneIsOfferedOnlyWhenThePersonChoosesALibrary)
{
    quillo::test::runOnVirtualTime([] {
        PeerAPIFixture x;
        const Caller asking(5);
        x.pair(asking);
        auto a = std::static_pointer_cast<FakePayload>(x.f.registry.loadLibrary("/libs/A", false));
        const NodeID own = a->identity().instanceID;

        // A null id stands for no library chosen. The refusal must also leave A without a new
        // instance.
        x.f.ui.cloneAnswer = NodeID{};
        EXPECT_EQ(x.answer(&asking, "POST", "/libraries/request_clone", "{}"), "403 Cloning denied");
        EXPECT_EQ(a->otherInstances().size(), 0u);

        x.f.ui.cloneAnswer = own;
        HttpResponse offered = x.dispatch(&asking, "POST", "/libraries/request_clone", "{}");
        ASSERT_EQ(offered.status, 200) << offered.body;
        nlohmann::json clone = nlohmann::json::parse(offered.body);
        EXPECT_EQ(clone.at("libraryID"), a->identity().id.toString());
        EXPECT_EQ(clone.at("libraryName"), "A");
        EXPECT_EQ(clone.at("sourceInstanceID"), own.toString());
        // The id in the offer is already in use: A holds an instance under it that belongs to the
        // device that asked.
        auto target = a->instance(NodeID::fromString(clone.at("targetInstanceID").get<std::string>()));
        ASSERT_TRUE(target);
        EXPECT_EQ(target.hostID(), asking.id);
    });
}

TEST(LocalLibraryAPITest, ReauthorizationAdmitsAnInstanceOfThePairedDevice)
{
    quillo::test::runOnVirtualTime([] {
        PeerAPIFixture x;
        const Caller member(9), other(5);
        x.pair(member);
        x.pair(other);
        PayloadRef b = x.f.registry.loadLibrary("/libs/B", false);
        const NodeID notLoaded = b->identity().instanceID; // known, but not loaded
        x.f.registry.forceUnloadLibrary(b);
        NodeID memberInstance;
        // Set only after B is loaded, so that the member's instance goes into A alone. The id is
        // known once A is loaded, and the cases below need it.
        x.f.prepare = [&](FakePayload& payload) { memberInstance = payload.addInstance(member.id); };
        auto a = std::static_pointer_cast<FakePayload>(x.f.registry.loadLibrary("/libs/A", false));
        const NodeID own = a->identity().instanceID;
        const NodeID rootID = a->identity().id;
        const std::string inUse = "403 Instance node ID is already in use by another node";

        struct Case {
            const char* name;
            const Caller* caller;
            NodeID library;
            NodeID unauthorized;
            bool personAdmits;
            std::string answer;
            bool revisionStored;
        };
        // The rows work on one library in turn, and their order counts. Device 5 must be refused
        // before the row that admits it: afterwards it holds an instance, and an authorised device
        // is not put to the person. When memberInstance changes hands, device 9 still has the
        // instance it got two rows earlier. The last two rows have a willing person, which shows
        // that the conflict of ids alone refuses them.
        const Case cases[] = {
            {"null id", &other, own, NodeID{}, true, "400 Null node ID passed as unauthorized_instance", false},
            {"library not loaded", &other, notLoaded, memberInstance, true, "403 Library instance is not active",
             false},
            {"the person refuses", &other, own, NodeID::generate(), false, "403 Re-authorization denied", false},
            {"an authorised device is not asked about", &member, own, NodeID::generate(), false, "204 ", true},
            {"the person admits a new instance", &other, own, NodeID::generate(), true, "204 ", true},
            {"an existing instance changes hands", &other, own, memberInstance, true, "204 ", true},
            {"this device's own instance", &member, own, own, true, inUse, false},
            {"the id of another node", &member, own, rootID, true, inUse, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            x.f.ui.reauthorize = c.personAdmits;
            // Earlier rows have stored revisions too, so only the difference counts: one when the
            // instance was admitted, none when it was refused.
            const int revisionsBefore = x.f.count("A: revision");
            nlohmann::json body{{"library_instance", c.library.toString()},
                                {"unauthorized_instance", c.unauthorized.toString()}};
            EXPECT_EQ(x.answer(c.caller, "POST", "/libraries/request_reauthorization", body.dump()), c.answer);
            EXPECT_EQ(x.f.count("A: revision"), revisionsBefore + (c.revisionStored ? 1 : 0));
            if (c.answer == "204 ") {
                auto instance = a->instance(c.unauthorized);
                ASSERT_TRUE(instance);
                // The instance takes host id, key hash and device type from the caller, phone
                // being the type that Caller::device() puts in the pairing record. For
                // memberInstance this shows that the former holder was replaced.
                EXPECT_EQ(instance.hostID(), c.caller->id);
                EXPECT_EQ(instance.publicKeyHash(), c.caller->connection.certificateKeyHash);
                EXPECT_EQ(instance.deviceType(), DeviceType::phone);
                ASSERT_TRUE(instance.device());
                EXPECT_EQ(instance.device().hostID(), c.caller->id);
            }
        }
        // This device keeps its own instance.
        EXPECT_EQ(a->instance(own).hostID(), host(7));
    });
}

} // namespace
} // namespace quillo::sync
