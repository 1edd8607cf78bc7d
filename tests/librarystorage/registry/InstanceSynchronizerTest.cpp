/*
 * Runs InstanceSynchronizer against a fake server, with the access check and the pull replaced by
 * hooks. A synchronisation with another device first checks access and then pulls; a failure in
 * either step ends up in that device's error log and in the log. SyncFixture holds the library,
 * the remote instance and the default hooks, and a test overrides the hooks it needs before it
 * hands them to the synchronizer. Most runs happen inside an activity on virtual time, so waits of
 * several seconds order the events without delaying the test. The last two tests check the
 * progress texts alone.
 */
#include "librarystorage/registry/InstanceSynchronizer.h"

#include <gtest/gtest.h>

#include "librarybase/pairing/KeyHashText.h"
#include "librarystorage/registry/BramoAPIAccessor.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/ScopedLanguage.h"

namespace quillo::registry {
namespace {

using namespace fakes;
using test::runOnVirtualTime;

// A library of this device (7) listing an instance of device 9, which is
// connected, and hooks that let everybody in and count the pulls.
struct SyncFixture {
    SyncFixture() : server(&self)
    {
        library->initializeRootNode(RootNodeData{}, NodeID::generate());
        library->rootNode().instance(addNewInstance(*library, deviceOf(7), NodeID::generate()));
        remote = addNewInstance(*library, deviceOf(9), remoteID);
        server.addDevice(9, SyncDeviceState::connected);
        // Access is refused by throwing, so an empty body lets everybody in.
        hooks.checkInstanceAuthorization = [](const PeerAPIGetter&, const NodeID&, const NodeID&,
                                              const std::function<bool()>&) {};
        hooks.synchronizeFrom
            = [this](const SyncTarget&, const PeerAPIGetter&, const NodeID&, bool, const SyncProgressCallback&,
                  const SyncFileErrorCallback&, const std::function<void()>&) {
                  ++pulls;
                  // An empty RevisionID means that the pull took in no source HEAD.
                  return RevisionID{};
              };
    }

    // Starts a synchronisation with the instance in an activity of its own.
    std::shared_ptr<Activity> start(InstanceSynchronizer& sync, Node<InstanceNodeData> instance)
    {
        // The instance is captured by value, but the synchronizer and the fixture only by
        // reference: a test has to join the activity before either goes out of scope. The accessor
        // lives inside the activity and is made for the host of the given instance.
        return runActivity([this, &sync, instance](Activity::Context& context) {
            BramoAPIAccessor accessor(server, instance.hostID());
            sync.synchronize({*library}, instance, accessor, context);
        });
    }
    void run(InstanceSynchronizer& sync, Node<InstanceNodeData> instance) { start(sync, instance)->joinUninterruptible(); }

    // The order of the members matters: server is constructed with the address of self, and
    // remoteID must have its value before the constructor body passes it to addNewInstance.
    FixedSelf self;
    FakeSyncServer server;
    std::unique_ptr<Library> library = std::make_unique<Library>();
    NodeID remoteID = NodeID::generate();
    Node<InstanceNodeData> remote;
    InstanceSyncHooks hooks;
    int pulls = 0;
};

// Both instances belong to device 9, so the test also shows that the guard is per instance and not
// per device. The first pull lasts 10 s; a second run for the same instance after 1 s adds no
// pull, while one for the other instance starts beside it.
TEST(InstanceSynchronizerTest, ASecondSynchronisationWithAnInstanceStillBeingPulledReturnsAtOnce)
{
    runOnVirtualTime([] {
        SyncFixture f;
        NodeID otherID = NodeID::generate();
        auto other = addNewInstance(*f.library, deviceOf(9), otherID);
        std::vector<std::string> pulled;
        f.hooks.synchronizeFrom
            = [&](const SyncTarget&, const PeerAPIGetter&, const NodeID& id, bool, const SyncProgressCallback&,
                  const SyncFileErrorCallback&, const std::function<void()>&) {
                  pulled.push_back(id == f.remoteID ? "remote" : "other");
                  sleep(10s);
                  return RevisionID{};
              };
        InstanceSynchronizer sync(f.hooks);
        auto first = f.start(sync, f.remote);
        sleep(1s);
        EXPECT_TRUE(sync.isSynchronizing(f.remoteID));
        // Joins at once, while the first pull still has about 9 s to go. Were the run not turned
        // away, "remote" would be listed twice.
        f.run(sync, f.remote);
        EXPECT_EQ(pulled, std::vector<std::string>{"remote"});
        // Another instance is not held up by the running one.
        auto second = f.start(sync, other);
        sleep(1s);
        EXPECT_EQ(pulled, (std::vector<std::string>{"remote", "other"}));
        first->joinUninterruptible();
        second->joinUninterruptible();
        EXPECT_FALSE(sync.isSynchronizing(f.remoteID));
        // The mark of a running pull must be gone when the pull ends, otherwise the instance could
        // never be pulled again; this run is the third entry.
        f.run(sync, f.remote);
        EXPECT_EQ(pulled.size(), 3u);
    });
}

// Access can fail in two ways: the check itself throws, or the device cannot be reached through
// the server's list. Both take the same path: one error for the device, no pull, and no mark of a
// running synchronisation left behind.
TEST(InstanceSynchronizerTest, AFailedAccessCheckLeavesExactlyOneDeviceErrorAndFetchesNothing)
{
    struct Case {
        const char* name;
        std::optional<SyncDeviceState> listedAs;
        bool refused;
        std::string error;
    };
    const Case cases[] = {
        {"refused by the remote instance", SyncDeviceState::connected, true, "not allowed"},
        {"device not connected", SyncDeviceState::disconnected, false, "Device is not in connected state"},
        {"device not listed", std::nullopt, false, "Unknown device ID: " + keyHashToString(host(9))},
    };
    for (const Case& c : cases) {
        runOnVirtualTime([&] {
            test::LogCapture log;
            SyncFixture f;
            // Drops the connected device 9 that the fixture added. It comes back with the state of
            // the case, or not at all when listedAs is empty.
            f.server.list.clear();
            if (c.listedAs)
                f.server.addDevice(9, *c.listedAs);
            // Two old errors are put in first, so that the comparison shows the new one replacing
            // them and not being added to them.
            f.server.errorLogs[host(9)] = {"earlier error", "another earlier error"};
            f.hooks.checkInstanceAuthorization = [&](const PeerAPIGetter&, const NodeID&, const NodeID&,
                                                     const std::function<bool()>&) {
                if (c.refused)
                    throw std::runtime_error("not allowed");
            };
            InstanceSynchronizer sync(f.hooks);
            f.run(sync, f.remote);
            EXPECT_EQ(f.pulls, 0) << c.name;
            EXPECT_EQ(f.server.errorLogs[host(9)],
                      std::vector<std::string>{"Querying the remote library instance resulted in an error: " + c.error})
                << c.name;
            EXPECT_TRUE(log.contains("Remote instance authorization check failed: " + c.error)) << c.name;
            EXPECT_FALSE(sync.isSynchronizing(f.remoteID)) << c.name;
        });
    }
}

// A copy the other device has not loaded yet (its clone still running) is
// no fault: the refusal is told at info level, and nothing is fetched.
TEST(InstanceSynchronizerTest, AnInstanceNotLoadedThereYetIsNoError)
{
    runOnVirtualTime([&] {
        test::LogCapture log;
        SyncFixture f;
        f.hooks.checkInstanceAuthorization = [&](const PeerAPIGetter&, const NodeID&, const NodeID&,
                                                 const std::function<bool()>&) {
            // The error is thrown from the same hook as a refusal, so only its status and text
            // tell the two apart. A plain runtime_error from this place is reported as a failed
            // check.
            throw HttpStatusError(403, "Library instance is not active");
        };
        InstanceSynchronizer sync(f.hooks);
        f.run(sync, f.remote);
        EXPECT_EQ(f.pulls, 0);
        EXPECT_FALSE(log.contains("Remote instance authorization check failed"));
        EXPECT_TRUE(log.contains("is not loaded there yet"));
    });
}

// The earlier error must go even after a clean pull, which leaves an empty log. File errors come
// in the order they were reported, and a failure of the pull itself is added after them, so the
// errors found before it are not lost.
TEST(InstanceSynchronizerTest, ThePullReplacesTheDeviceErrorLogWithItsOwnErrors)
{
    struct Case {
        const char* name;
        // The position in the list picks the file. The detail is appended after a colon only if
        // there is one: ("Unreadable", "I/O error") gives "a.jpg: Unreadable: I/O error", while
        // ("Gone", "") gives "b.jpg: Gone".
        std::vector<std::pair<std::string, std::string>> fileErrors;  // (error, detail) for a.jpg, then b.jpg
        const char* failure;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"clean pull", {}, nullptr, {}},
        {"file errors", {{"Unreadable", "I/O error"}, {"Gone", ""}}, nullptr,
         {"a.jpg: Unreadable: I/O error", "b.jpg: Gone"}},
        {"failure after a file error", {{"Unreadable", ""}}, "connection lost",
         {"a.jpg: Unreadable", "Failed to fetch remote changes: connection lost"}},
    };
    for (const Case& c : cases) {
        runOnVirtualTime([&] {
            test::LogCapture log;
            SyncFixture f;
            f.server.errorLogs[host(9)] = {"earlier error"};
            std::vector<Node<FileNodeData>> files;
            for (const char* name : {"a.jpg", "b.jpg"}) {
                FileNodeData data;
                // The files lie in "2020/", yet the expected errors show only the last part of the
                // path.
                data.path = NodePath(Text(std::string("2020/") + name));
                files.push_back(f.library->create(std::move(data)));
            }
            std::vector<std::string> calls;
            f.hooks.synchronizeFrom = [&](const SyncTarget& target, const PeerAPIGetter&, const NodeID& id,
                                          bool transferFiles, const SyncProgressCallback&,
                                          const SyncFileErrorCallback& fileError, const std::function<void()>&) {
                EXPECT_EQ(&target.library, f.library.get());
                EXPECT_EQ(id, f.remoteID);
                EXPECT_FALSE(transferFiles);
                for (std::size_t i = 0; i < c.fileErrors.size(); ++i)
                    fileError(files[i], c.fileErrors[i].first, c.fileErrors[i].second);
                if (c.failure)
                    throw std::runtime_error(c.failure);
                return RevisionID{};
            };
            InstanceSynchronizer sync(f.hooks);
            f.run(sync, f.remote);
            EXPECT_EQ(f.server.errorLogs[host(9)], c.expected) << c.name;
            // The log and the device's error list word the same failure differently: "Failed to
            // fetch changes" here, "Failed to fetch remote changes" there.
            EXPECT_EQ(log.contains("Failed to fetch changes: connection lost"), c.failure != nullptr) << c.name;
        });
    }
}

// Only a pull that took in a source HEAD reports it, so that the library can
// announce a HEAD of its own that differs.
TEST(InstanceSynchronizerTest, APullThatTookInASourceHeadReportsIt)
{
    struct Case {
        const char* name;
        bool takesIn;
        const char* failure;
    };
    const Case cases[] = {{"took in a HEAD", true, nullptr}, {"ended before the catalog", false, nullptr},
                          {"failed", true, "connection lost"}};
    // A HEAD is reported only if the pull returned one and did not throw. The failing case has
    // takesIn set as well, which shows that the exception alone prevents the report.
    for (const Case& c : cases) {
        runOnVirtualTime([&] {
            test::LogCapture log;
            SyncFixture f;
            RevisionID head;
            // One byte other than zero is enough to set this HEAD apart from the empty RevisionID
            // that stands for none.
            head.bytes[0] = 7;
            f.hooks.synchronizeFrom = [&](const SyncTarget&, const PeerAPIGetter&, const NodeID&, bool,
                                          const SyncProgressCallback&, const SyncFileErrorCallback&,
                                          const std::function<void()>&) {
                if (c.failure)
                    throw std::runtime_error(c.failure);
                return c.takesIn ? head : RevisionID{};
            };
            std::vector<RevisionID> reported;
            InstanceSynchronizer sync(f.hooks, [&](const RevisionID& taken) { reported.push_back(taken); });
            f.run(sync, f.remote);
            const bool expected = c.takesIn && !c.failure;
            ASSERT_EQ(reported.size(), expected ? 1u : 0u) << c.name;
            if (expected) {
                EXPECT_EQ(reported.front(), head) << c.name;
            }
        });
    }
}

// The copy has the same device 7 as the library itself, so the check is skipped and the pull runs
// straight away. The run with device 9 follows to show that the counting hook does get called when
// a check is due.
TEST(InstanceSynchronizerTest, AnInstanceOfThisDeviceIsPulledWithoutAnAccessCheck)
{
    runOnVirtualTime([] {
        SyncFixture f;
        NodeID copyID = NodeID::generate();
        auto copy = addNewInstance(*f.library, deviceOf(7), copyID);
        int checks = 0;
        f.hooks.checkInstanceAuthorization = [&](const PeerAPIGetter&, const NodeID&, const NodeID&,
                                                 const std::function<bool()>&) { ++checks; };
        InstanceSynchronizer sync(f.hooks);
        f.run(sync, copy);
        EXPECT_EQ(checks, 0);
        EXPECT_EQ(f.pulls, 1);
        f.run(sync, f.remote);
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(f.pulls, 2);
    });
}

// The check receives a callback that tells whether it may ask for authorisation again. The
// synchronizer remembers the instance, so the first run gets true and the second false; both runs
// must therefore use the same synchronizer. A refused offer does not stop the pull, and both runs
// fetch.
TEST(InstanceSynchronizerTest, ARemoteInstanceIsOfferedReauthorisationOnlyOnce)
{
    runOnVirtualTime([] {
        SyncFixture f;
        std::vector<bool> answers;
        std::vector<NodeID> localInstances;
        f.hooks.checkInstanceAuthorization = [&](const PeerAPIGetter& api, const NodeID&, const NodeID& local,
                                                 const std::function<bool()>& reauthorize) {
            EXPECT_EQ(api(), f.server.apis.at(host(9)));
            localInstances.push_back(local);
            answers.push_back(reauthorize());
        };
        InstanceSynchronizer sync(f.hooks);
        f.run(sync, f.remote);
        f.run(sync, f.remote);
        EXPECT_EQ(answers, (std::vector<bool>{true, false}));
        NodeID own = f.library->getNodeID(f.library->rootNode().instance().runtimeID());
        EXPECT_EQ(localInstances, (std::vector<NodeID>{own, own}));
        EXPECT_EQ(f.pulls, 2);
    });
}

// The first progress call comes before the cancel and returns true. The pull then sleeps for 5 s,
// the cancel falls at 1 s, and the next progress call returns false, which is how a pull learns
// that it has to stop.
TEST(InstanceSynchronizerTest, ProgressShowsTheStageAndHostAndStopsWhenCancelled)
{
    runOnVirtualTime([] {
        SyncFixture f;
        // Points at the activity's context, which lives only while the activity runs. It is set
        // before synchronize is called and read only inside the pull, so it is valid at each use.
        Activity::Context* shown = nullptr;
        std::vector<bool> answers;
        f.hooks.synchronizeFrom = [&](const SyncTarget&, const PeerAPIGetter&, const NodeID&, bool,
                                      const SyncProgressCallback& progress, const SyncFileErrorCallback&, const std::function<void()>&) {
            // Of the four numbers the first two become the activity's amounts, 3 of 10; the last
            // two do not show up in them.
            answers.push_back(progress({SyncStage::thumbnails, 3, 10, 100, 1000}));
            EXPECT_EQ(shown->title, "Fetching Remote Changes (4/6)");
            EXPECT_EQ(shown->message, "Fetching from device 9: Thumbnails");
            EXPECT_EQ(shown->amountDone, 3);
            EXPECT_EQ(shown->totalAmount, 10);
            sleep(5s);
            answers.push_back(progress({SyncStage::files, 0, 1, 0, 0}));
            return RevisionID{};
        };
        InstanceSynchronizer sync(f.hooks);
        auto activity = runActivity([&](Activity::Context& context) {
            shown = &context;
            BramoAPIAccessor accessor(f.server, host(9));
            sync.synchronize({*f.library}, f.remote, accessor, context);
        });
        sleep(1s);
        activity->cancel();
        activity->joinUninterruptible();
        EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    });
}

TEST(InstanceSynchronizerTest, EachStageHasItsNumberAndText)
{
    const std::pair<SyncStage, const char*> stages[] = {
        {SyncStage::revisions, "(1/6)|Fetching from host: Revisions"},
        {SyncStage::libraryStructure, "(2/6)|Fetching from host: Updating library structure"},
        {SyncStage::metadata, "(3/6)|Fetching from host: Metadata"},
        {SyncStage::thumbnails, "(4/6)|Fetching from host: Thumbnails"},
        {SyncStage::previews, "(5/6)|Fetching from host: Previews"},
        {SyncStage::files, "(6/6)|Fetching from host: Files"},
    };
    for (const auto& [stage, expected] : stages) {
        SyncProgressView view = syncProgressView({stage, 0, 0, 0, 0}, "host");
        // Keeps what follows the last space of the title: "Fetching Remote Changes (4/6)" becomes
        // "(4/6)". The number belongs to the stage and does not depend on which stages ran before.
        std::string title = view.title.substr(view.title.rfind(' ') + 1);
        EXPECT_EQ(title + "|" + view.message, expected);
    }
}

TEST(InstanceSynchronizerTest, ProgressTextsComeFromTheTranslationCatalogs)
{
    // German has no translations of these yet: each text shows the mark.
    test::ScopedLanguage german("de_DE");
    SyncProgressView view = syncProgressView({SyncStage::metadata, 0, 0, 0, 0}, "host");
    EXPECT_EQ(view.title, "Fetching Remote Changes (3/6)\u207A");
    // Two marks, because two texts are looked up: the stage name "Metadata" gets its own, is then
    // put into the sentence around it, and that sentence gets the second. The title is a single
    // text and has one.
    EXPECT_EQ(view.message, "Fetching from host: Metadata\u207A\u207A");
}

} // namespace
} // namespace quillo::registry
