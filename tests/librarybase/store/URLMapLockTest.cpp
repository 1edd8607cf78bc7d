// The URL map: URLs that follow adoptions and a new library location, the
// lock that defers URL updates while a graph is read, its replay, and URLs
// that two nodes derive at once.
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "librarybase/support/LibraryFixture.h"
#include "support/LogCapture.h"
#include "support/SteppingYieldClock.h"

namespace quillo {
namespace {

using test::fileURL;

// The log level is a setting outside the fixture, so it is raised for each test and put back in
// the destructor; otherwise the tests run after this one would inherit verboseDebug.
class URLMapLockTest : public test::LibraryFixture {
protected:
    // The initializer saves the current level before the body overwrites it; the other way round,
    // the destructor would restore verboseDebug.
    URLMapLockTest() : m_previousLevel(logLevel()) { setLogLevel(LogLevel::verboseDebug); }
    ~URLMapLockTest() override { setLogLevel(m_previousLevel); }

    // The error line of a node that derives a URL another node holds.
    template <class T, class U>
    std::string occupiedLine(Node<T> node, URLNode url, Node<U> occupant)
    {
        // The tests search the log for this exact text, so it has to follow the library's wording,
        // including which of the two nodes is written with toString and which with its runtime ID.
        return fmt::format("Node {} ({}) changes URL to {}, which is already occupied by {} ({})", node.toString(),
                           id(node), url.toString(), occupant.runtimeID(), id(occupant));
    }

    // The node the map holds for the URL, read without the lock check.
    RuntimeNodeID mapped(URLNode url)
    {
        // getNodeByURL ends the process while the lock is held, so checks inside a locked block go
        // through the map itself. A URL without an entry gives the null RuntimeNodeID.
        const auto found = library.urlMap().find(url);
        return found == library.urlMap().end() ? RuntimeNodeID() : found->second;
    }

    test::LogCapture log;

private:
    LogLevel m_previousLevel;
};
using URLMapLockDeathTest = URLMapLockTest;

TEST_F(URLMapLockTest, AnAdoptedFileLiesBelowItsEvent)
{
    // The event belongs to the root before the file joins it, so adoption completes the chain at
    // once: /photos/lib, then 2020/Party, then sub/a.jpg.
    const auto event = makeEvent("2020/Party");
    RootNodeData rootData;
    rootData.events.add(event);
    makeRoot(std::move(rootData));
    const auto file = makeFile("sub/a.jpg");
    // A relative path is resolved against the owner. Without one tryGetURL gives an empty URL, and
    // the reason goes to the log.
    EXPECT_FALSE(file.tryGetURL());
    EXPECT_TRUE(log.contains(fmt::format("Failed to get URL node for {}: Attempt to get URL of FileNode with no owner.", id(file))));
    event.files().add(file);
    EXPECT_EQ(file.url(), fileURL("/photos/lib/2020/Party/sub/a.jpg"));
    event.files().remove(file);
    EXPECT_FALSE(file.tryGetURL()) << "a released file with a relative path has no URL";
    expectConsistent();
}

TEST_F(URLMapLockTest, ANewLoadURLMovesOnlyRelativeNodes)
{
    const auto inside = makeFile("a.jpg");
    const auto outside = makeFile("b.jpg");
    // The two events differ in one point: this path is resolved against the root's load URL, while
    // the one starting with a slash stands by itself.
    const auto relative = makeEvent("2020/Party", {inside});
    const auto absolute = makeEvent("/archive/trip", {outside});
    const auto folderFile = makeFile("c.jpg");
    ShoeBoxFolderNodeData folderData;
    folderData.localPath = NodePath("2020/Individual");
    folderData.files.add(folderFile);
    ShoeBoxNodeData shoeBoxData;
    shoeBoxData.folders.add(library.create(std::move(folderData)));
    RootNodeData rootData;
    rootData.events.add(relative);
    rootData.events.add(absolute);
    rootData.shoeBox = library.create(std::move(shoeBoxData));
    const auto root = makeRoot(std::move(rootData));

    // Nodes below a relative path are derived again, so 2020/Party/a.jpg moves from /photos/lib to
    // /moved/lib. The file of the absolute event keeps its URL along with its owner.
    root.loadURL(fileURL("/moved/lib"));
    EXPECT_EQ(inside.url(), fileURL("/moved/lib/2020/Party/a.jpg"));
    EXPECT_EQ(folderFile.url(), fileURL("/moved/lib/2020/Individual/c.jpg"));
    EXPECT_EQ(outside.url(), fileURL("/archive/trip/b.jpg"));
    EXPECT_EQ(absolute.url(), fileURL("/archive/trip"));
    // The old entry has to leave the map, or a lookup of the former place would still find the
    // file.
    EXPECT_EQ(mapped(fileURL("/photos/lib/2020/Party/a.jpg")), RuntimeNodeID());

    // An empty load URL leaves relative paths without a base, so these nodes lose their URLs,
    // while the absolute event and its file keep theirs.
    root.loadURL(URLNode());
    EXPECT_FALSE(root.tryGetURL());
    EXPECT_FALSE(relative.tryGetURL());
    EXPECT_FALSE(inside.tryGetURL());
    EXPECT_EQ(outside.url(), fileURL("/archive/trip/b.jpg"));
    expectConsistent();
}

TEST_F(URLMapLockTest, WhileLockedChangedNodesWaitWithoutURL)
{
    const auto file = makeFile("a.jpg");
    const auto moving = makeEvent("2020/Party", {file});
    const auto staying = makeEvent("/archive/trip");
    RootNodeData rootData;
    rootData.events.add(moving);
    makeRoot(std::move(rootData));
    {
        // The returned object holds the lock until the end of the block, and its destruction
        // replays the waiting updates. The checks after the block therefore see the final URLs.
        auto lock = library.lockURLUpdates();
        EXPECT_TRUE(library.urlUpdatesLocked());
        EXPECT_TRUE(yieldLockHeld());
        // The first change gives up the old URL and queues the event. The second finds it queued
        // already, and the replay derives the URL from the path as it is then, 2022/Again.
        moving.localPath(NodePath("2021/Other"));
        moving.localPath(NodePath("2022/Again")); // queued once
        // Writing the same path again is no change, so this event keeps its URL through the lock.
        staying.localPath(NodePath("/archive/trip"));
        // A new node waits as well, although its absolute path depends on no owner.
        const auto created = makeEvent("/archive/new");
        EXPECT_FALSE(moving.tryGetURL());
        EXPECT_FALSE(file.tryGetURL()) << "its owner has no URL yet";
        EXPECT_FALSE(created.tryGetURL());
        EXPECT_EQ(staying.url(), fileURL("/archive/trip"));
        EXPECT_EQ(mapped(fileURL("/photos/lib/2020/Party")), RuntimeNodeID()) << "the old URL is given up at once";
        expectConsistent();
    }
    EXPECT_FALSE(library.urlUpdatesLocked());
    EXPECT_FALSE(yieldLockHeld());
    EXPECT_EQ(moving.url(), fileURL("/photos/lib/2022/Again"));
    EXPECT_EQ(file.url(), fileURL("/photos/lib/2022/Again/a.jpg"));
    // Lookup by URL is allowed again here, and finds the event that was created under the lock.
    EXPECT_EQ(library.getNodeByURL(fileURL("/archive/new")).type(), nodeTypeIndex<EventNodeData>);
    expectConsistent();
}

// A library no other task reaches (one being loaded) gives other tasks a
// turn during its URL walks, and its URL-map lock forbids no task switch.
TEST_F(URLMapLockTest, APrivateLibraryGivesTurnsDuringItsURLWalks)
{
    RootNodeData rootData;
    for (int e = 0; e < 3; ++e) {
        std::vector<Node<FileNodeData>> files;
        for (int f = 0; f < 4; ++f)
            files.push_back(makeFile(fmt::format("{}.jpg", f).c_str()));
        rootData.events.add(makeEvent(fmt::format("2020/Event{}", e).c_str(), files));
    }
    const auto root = makeRoot(std::move(rootData));
    test::SteppingYieldClock clock;
    AutoYielder yielder(clock);
    {
        // Both this scope and the lock below end with the block, in reverse order: the lock is
        // released first, while the yielder is still set.
        const Library::PrivateYielderScope scope(library, &yielder);
        root.loadURL(fileURL("/moved/lib"));
        // Three events and twelve files make fifteen nodes whose URLs are taken. The check is a
        // lower bound, so further turns during the walk are allowed.
        EXPECT_GE(clock.yields, 3 + 3 * 4) << "a turn at each node whose URL is taken";
        auto lock = library.lockURLUpdates();
        EXPECT_FALSE(yieldLockHeld());
    }
    EXPECT_EQ(library.privateYielder(), nullptr);
    EXPECT_EQ(library.getNodeByURL(fileURL("/moved/lib/2020/Event2/3.jpg")).type(), nodeTypeIndex<FileNodeData>);
    expectConsistent();
}

// Rewriting an event's unchanged local path does nothing, unless the event
// is in the trash: then its update goes on as if the URL had changed.
TEST_F(URLMapLockTest, AnEventInTheTrashIsUpdatedEvenWhenUnchanged)
{
    // Both paths are absolute, so the events have URLs without a root or an owner.
    const auto plain = makeEvent("/x/plain");
    const auto trashed = makeEvent("/x/trashed");
    trashed.flags().inTrash(true);
    {
        // The lock makes the difference visible. Without it both events would show the same URL
        // before and after; under it, the one that is updated has given up its URL and waits for
        // the replay.
        auto lock = library.lockURLUpdates();
        plain.localPath(NodePath("/x/plain"));
        trashed.localPath(NodePath("/x/trashed"));
        EXPECT_EQ(plain.url(), fileURL("/x/plain"));
        EXPECT_FALSE(trashed.tryGetURL());
    }
    EXPECT_EQ(trashed.url(), fileURL("/x/trashed"));
    expectConsistent();
}

TEST_F(URLMapLockTest, ASwapUnderTheLockIsSilentOutsideItLogsTheOccupiedURL)
{
    const auto a = makeEvent("/x/a");
    const auto b = makeEvent("/x/b");
    {
        auto lock = library.lockURLUpdates();
        // Each event gives up its URL when its path changes, so by the time of the replay both
        // places are free and neither derivation meets an occupant.
        a.localPath(NodePath("/x/b"));
        b.localPath(NodePath("/x/a"));
    }
    EXPECT_EQ(a.url(), fileURL("/x/b"));
    EXPECT_EQ(b.url(), fileURL("/x/a"));
    EXPECT_FALSE(log.contains("which is already occupied"));
    expectConsistent();

    // After the swap b holds /x/a, so without the lock this change is derived at once and runs
    // into b's entry.
    a.localPath(NodePath("/x/a"));
    EXPECT_TRUE(log.contains(occupiedLine(a, fileURL("/x/a"), b)));
    EXPECT_EQ(a.url(), fileURL("/x/b")) << "the refused node keeps its entry";
    EXPECT_EQ(mapped(fileURL("/x/a")), b.runtimeID());
    expectConsistent();
}

TEST_F(URLMapLockTest, TwoNodesOfOneReadWithOneURL)
{
    // The handles are declared outside the block because the outcome can be examined only after
    // the lock has ended.
    Node<EventNodeData> first;
    Node<EventNodeData> second;
    {
        auto lock = library.lockURLUpdates();
        first = makeEvent("/x/same");
        second = makeEvent("/x/same");
    }
    // The test does not fix which event the replay takes first. It reads the winner from the map
    // and expects the error line to name the other one as refused.
    const RuntimeNodeID holder = mapped(fileURL("/x/same"));
    ASSERT_TRUE(holder == first.runtimeID() || holder == second.runtimeID());
    const auto refused = holder == first.runtimeID() ? second : first;
    const auto occupant = holder == first.runtimeID() ? first : second;
    EXPECT_TRUE(log.contains(occupiedLine(refused, fileURL("/x/same"), occupant)));
    EXPECT_FALSE(refused.tryGetURL());
    expectConsistent();
}

// Ending the lock while an exception passes through replays the updates,
// logs an occupied URL, and lets the original exception through.
TEST_F(URLMapLockTest, TheReplayGoesOnWhileAnExceptionUnwinds)
{
    Node<EventNodeData> first;
    Node<EventNodeData> second;
    Node<EventNodeData> third;
    try {
        auto lock = library.lockURLUpdates();
        first = makeEvent("/x/same");
        second = makeEvent("/x/same");
        third = makeEvent("/x/other");
        // Unwinding destroys the lock before the handler is entered, so the replay runs while this
        // exception is in flight. A second exception leaving the destructor would end the process.
        throw std::runtime_error("reading failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "reading failed");
    }
    EXPECT_FALSE(library.urlUpdatesLocked());
    EXPECT_TRUE(log.contains("which is already occupied"));
    EXPECT_EQ(third.url(), fileURL("/x/other"));
    // One of the two gets /x/same; the collision must not keep the third event from its URL
    // either.
    EXPECT_TRUE(first.tryGetURL() || second.tryGetURL());
    expectConsistent();
}

TEST_F(URLMapLockTest, APurgeDuringTheLockLeavesNothingToReplay)
{
    auto lock = library.lockURLUpdates();
    // The new event is waiting for its URL when the purge removes it. The lock ends with the test
    // body, before the fixture's library is destroyed, and that replay must not touch the purged
    // node.
    makeEvent("/x/a");
    library.purge();
}

TEST_F(URLMapLockDeathTest, Contracts)
{
    // A death test runs its statement in a child process, so the library of this process stays
    // unlocked and can be locked on the next line.
    EXPECT_DEATH(library.unlockURLUpdates(), "Attempt to unlock URL map when not locked");
    auto lock = library.lockURLUpdates();
    EXPECT_DEATH((void)library.lockURLUpdates(), "Attempt to lock URL map when already locked");
    EXPECT_DEATH(library.getNodeByURL(libraryURL), "Attempt to lookup node by URL during URL map lock");
}

} // namespace
} // namespace quillo
