/*
 * Builds small trees of root, events, shoe box folders, files and a trash can, and checks the URL
 * worked out for a node from its own path and its chain of owners. Many tests also look up the
 * reverse way, from URL to node, or call expectConsistent after a change. Children are created
 * before their owners, because an owner's data takes the finished child nodes. Where no URL can be
 * formed, tryGetURL comes back empty, url() throws, and the reason is read through tryGetURLNode
 * or from the captured log.
 */
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/Log.h"
#include "librarybase/store/NodeLocation.h"
#include "librarybase/support/LibraryFixture.h"
#include "support/LogCapture.h"

namespace quillo {
namespace {

using test::fileURL;

class NodeURLTest : public test::LibraryFixture {
protected:
    // The old level is saved in the initialiser, before the body raises it, and the destructor
    // puts it back so that later tests don't inherit the verbose level. The tests need the raised
    // level to find the reasons in the log.
    NodeURLTest() : m_previousLevel(logLevel()) { setLogLevel(LogLevel::verboseDebug); }
    ~NodeURLTest() override { setLogLevel(m_previousLevel); }

    // The reason tryGetURLNode gives for the node.
    template <class T>
    std::string reason(Node<T> node)
    {
        // Starts empty, so an empty result means that tryGetURLNode wrote no reason. That is not
        // proof of a URL: an event with an empty local path has neither.
        std::string error;
        tryGetURLNode(node, error);
        return error;
    }

    // A root at /photos/lib owning the event.
    Node<RootNodeData> rootWithEvent(Node<EventNodeData> event)
    {
        RootNodeData data;
        data.events.add(event);
        return makeRoot(std::move(data));
    }

    test::LogCapture log;

private:
    LogLevel m_previousLevel;
};

TEST_F(NodeURLTest, TheRootsURLIsItsLoadURL)
{
    const auto root = makeRoot();
    EXPECT_EQ(root.url(), libraryURL);
    EXPECT_EQ(root.tryGetURL(), root.loadURL());
    EXPECT_EQ(library.getNodeByURL(libraryURL), root.runtimeID());
    expectConsistent();
}

TEST_F(NodeURLTest, ARootWithoutLoadURLHasNone)
{
    // Sets up the root directly, since makeRoot would give it a load URL.
    library.initializeRootNode(RootNodeData{});
    const auto root = library.rootNode();
    EXPECT_FALSE(root.tryGetURL());
    try {
        root.url();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Accessing URL of root without URL.");
    }
    // The log names the node and the precise cause, while the exception above carries a more
    // general text.
    EXPECT_TRUE(log.contains(
        fmt::format("Failed to get URL node for {}: Attempt to getURL of root node with no URL.", id(root))));
}

TEST_F(NodeURLTest, EventsAndFilesFollowTheRoot)
{
    const auto a = makeFile("a.jpg");
    // Node paths are given percent-encoded, while fileURL takes the plain path: "sub/b%20c.jpg" is
    // expected below as "sub/b c.jpg".
    const auto b = makeFile("sub/b%20c.jpg");
    const auto event = makeEvent("2020/Party", {a, b});
    EXPECT_FALSE(event.tryGetURL());
    EXPECT_EQ(reason(event), "Attempt to get URL of event node with no owner.");
    // A file's URL starts from that of its owner, so when the event fails, the file reports the
    // event's reason and not one of its own.
    EXPECT_EQ(reason(a), "Attempt to get URL of event node with no owner.");
    EXPECT_FALSE(a.tryGetURL());

    const auto root = rootWithEvent(event);
    EXPECT_EQ(event.url(), fileURL("/photos/lib/2020/Party"));
    EXPECT_EQ(a.url(), fileURL("/photos/lib/2020/Party/a.jpg"));
    EXPECT_EQ(b.url(), fileURL("/photos/lib/2020/Party/sub/b c.jpg"));
    EXPECT_EQ(library.getNodeByURL(fileURL("/photos/lib/2020/Party/a.jpg")), a.runtimeID());
    expectConsistent();

    // A new local path moves the event and its files.
    event.localPath(NodePath("2021/Other"));
    EXPECT_EQ(event.url(), fileURL("/photos/lib/2021/Other"));
    EXPECT_EQ(a.url(), fileURL("/photos/lib/2021/Other/a.jpg"));
    // A move must also take the old URL out of the map, or a lookup would still find the file at
    // its former place. A default RuntimeNodeID stands for no node.
    EXPECT_EQ(library.getNodeByURL(fileURL("/photos/lib/2020/Party/a.jpg")), RuntimeNodeID());
    expectConsistent();

    // So does a new library location.
    root.loadURL(fileURL("/backup/lib"));
    EXPECT_EQ(root.url(), fileURL("/backup/lib"));
    // The event's path is relative, so just the front part changes: /photos/lib/2021/Other becomes
    // /backup/lib/2021/Other.
    EXPECT_EQ(b.url(), fileURL("/backup/lib/2021/Other/sub/b c.jpg"));
    EXPECT_EQ(library.getNodeByURL(libraryURL), RuntimeNodeID());
    expectConsistent();

    // A file path of its own moves only the file.
    a.path(NodePath("renamed.jpg"));
    EXPECT_EQ(a.url(), fileURL("/backup/lib/2021/Other/renamed.jpg"));
    expectConsistent();
}

TEST_F(NodeURLTest, AnAbsoluteLocalPathNeedsNoOwner)
{
    const auto file = makeFile("x.jpg");
    const auto event = makeEvent("/elsewhere/trip", {file});
    // There is no root yet, and the file still gets a URL because its chain ends at the event's
    // absolute path. Being owned by a root that moves later makes no difference either.
    EXPECT_EQ(event.url(), fileURL("/elsewhere/trip"));
    EXPECT_EQ(file.url(), fileURL("/elsewhere/trip/x.jpg"));
    const auto root = rootWithEvent(event);
    root.loadURL(fileURL("/backup/lib"));
    EXPECT_EQ(event.url(), fileURL("/elsewhere/trip"));
    EXPECT_EQ(makeFile("/mnt/card/IMG_1.JPG").url(), fileURL("/mnt/card/IMG_1.JPG"));
    expectConsistent();
}

TEST_F(NodeURLTest, AbsolutePathsMayHoldAURL)
{
    // With a scheme after the leading slash, that slash is dropped and the rest is read as a URL:
    // "/smb:/nas/photos/trip" gives "smb:/nas/photos/trip". A single letter before the colon, as
    // in "/C:/photos", stays part of a file path.
    const auto remote = makeEvent("/smb:/nas/photos/trip");
    EXPECT_EQ(remote.url(), parseURLNode("smb:/nas/photos/trip"));
    // A drive letter is no scheme.
    const auto drive = makeEvent("/C:/photos");
    EXPECT_EQ(drive.url(), fileURL("/C:/photos"));
    EXPECT_EQ(makeEvent("/").url(), fileURL("/"));
}

TEST_F(NodeURLTest, AnEmptyLocalPathGivesNoURLAndNoReason)
{
    const auto file = makeFile("a.jpg");
    const auto event = makeEvent("", {file});
    rootWithEvent(event);
    EXPECT_FALSE(event.tryGetURL());
    // An empty path counts as having no place rather than as an error, so neither the reason nor
    // the log says anything. The file below it does report a reason, because it has an owner but
    // no URL to build on.
    EXPECT_EQ(reason(event), "");
    EXPECT_FALSE(log.contains(fmt::format("Failed to get URL node for {}", id(event))));
    EXPECT_FALSE(file.tryGetURL());
    EXPECT_EQ(reason(file), "Attempt to get URL of FileNode with no owner URL");
    try {
        file.url();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Accessing URL of file without URL.");
    }
}

TEST_F(NodeURLTest, FilesWithoutOwnerOrPathHaveNoURL)
{
    const auto file = makeFile("a.jpg");
    EXPECT_FALSE(file.tryGetURL());
    EXPECT_TRUE(log.contains(
        fmt::format("Failed to get URL node for {}: Attempt to get URL of FileNode with no owner.", id(file))));
    // This file has an owner with a URL, so the missing path alone is what stops it.
    const auto nameless = makeFile("");
    const auto event = makeEvent("2020/Party", {nameless});
    rootWithEvent(event);
    EXPECT_EQ(reason(nameless), "Attempt to get URL of FileNode with no path assigned");
    EXPECT_FALSE(nameless.tryGetURL());
}

TEST_F(NodeURLTest, MovingAFileMapsItBelowItsNewOwner)
{
    const auto file = makeFile("a.jpg");
    const auto first = makeEvent("first", {file});
    const auto second = makeEvent("second");
    RootNodeData data;
    data.events.add(first);
    data.events.add(second);
    makeRoot(std::move(data));
    EXPECT_EQ(file.url(), fileURL("/photos/lib/first/a.jpg"));

    // Ownership shows on two sides, the event's list of files and the file's owner, and the two
    // are changed here in pairs: first detached, then attached to the second event. Between the
    // pairs the file has no owner and so no URL. Leaving out one half would leave list and owner
    // disagreeing.
    library.getData<EventNodeData>(first.runtimeID()).files = {};
    library.setOwner(file, RuntimeNodeID());
    EXPECT_FALSE(file.tryGetURL());
    library.getData<EventNodeData>(second.runtimeID()).files.add(file);
    library.setOwner(file, second.runtimeID());
    EXPECT_EQ(file.url(), fileURL("/photos/lib/second/a.jpg"));
    expectConsistent();
}

TEST_F(NodeURLTest, ShoeBoxFoldersLieBelowTheRoot)
{
    const auto file = makeFile("x.jpg");
    ShoeBoxFolderNodeData folderData;
    folderData.localPath = NodePath("2020/Individual%20Photos");
    folderData.files.add(file);
    const auto folder = library.create(std::move(folderData));
    ShoeBoxNodeData shoeBoxData;
    shoeBoxData.folders.add(folder);
    const auto shoeBox = library.create(std::move(shoeBoxData));
    // The folder already belongs to a shoe box, but the shoe box has no root above it. The chain
    // has to reach the root before a relative folder path can become a URL.
    EXPECT_EQ(reason(folder), "Attempt to get URL of shoe box folder that is not assigned to a library.");
    EXPECT_THROW(
        {
            try {
                folder.url();
            } catch (const std::runtime_error& e) {
                // The text is checked here and the exception thrown on, so that EXPECT_THROW can
                // check its type as well.
                EXPECT_STREQ(e.what(), "Accessing URL of shoeBoxFolder without URL.");
                throw;
            }
        },
        std::runtime_error);

    RootNodeData rootData;
    rootData.shoeBox = shoeBox;
    makeRoot(std::move(rootData));
    EXPECT_EQ(folder.url(), fileURL("/photos/lib/2020/Individual Photos"));
    EXPECT_EQ(file.url(), fileURL("/photos/lib/2020/Individual Photos/x.jpg"));
    EXPECT_EQ(owner(file), EventOrShoeBoxFolder(folder));
    expectConsistent();
}

TEST_F(NodeURLTest, TrashedFilesLiveInTheLocalTrashFolder)
{
    const auto photo = makeFile("dir/IMG_1.JPG");
    const auto plain = makeFile("README");
    const auto dotted = makeFile(".hidden");
    const auto stray = makeFile("stray.jpg");
    // The event lists all four files, the trash can just three. The stray one will carry the
    // inTrash flag without being in the trash can.
    const auto event = makeEvent("2020/Party", {photo, plain, dotted, stray});
    TrashCanNodeData trashData;
    trashData.localPath = NodePath(".trash");
    trashData.files.add(photo);
    trashData.files.add(plain);
    trashData.files.add(dotted);
    const auto trashCan = library.create(std::move(trashData));
    InstanceNodeData instanceData;
    instanceData.trashCan = trashCan;
    const auto instance = library.create(std::move(instanceData));
    RootNodeData rootData;
    rootData.events.add(event);
    rootData.instances.add(instance);
    // Listing the instance is not enough: this field picks the one whose trash can counts as
    // local, as the last check shows by clearing it.
    rootData.instance = instance;
    makeRoot(std::move(rootData));

    for (auto file : {photo, plain, dotted, stray})
        file.flags(FileFlagSet{FileFlag::inTrash});
    const std::string trash = "/photos/lib/.trash/";
    // A trashed file is named by its ID plus its extension, and its folder is dropped:
    // "dir/IMG_1.JPG" becomes the ID followed by ".JPG". "README" has no extension, and the
    // leading dot of ".hidden" does not start one, so both get the bare ID.
    EXPECT_EQ(photo.url(), fileURL((trash + id(photo).toString() + ".JPG").c_str()));
    EXPECT_EQ(plain.url(), fileURL((trash + id(plain).toString()).c_str()));
    EXPECT_EQ(dotted.url(), fileURL((trash + id(dotted).toString()).c_str()));
    EXPECT_FALSE(stray.tryGetURL());
    EXPECT_EQ(reason(stray), "Attempt to get URL of FileNode that is not in the local trash can");
    expectConsistent();

    // The flag decides, not the list: the photo is still among the trash can's files, yet it
    // returns to its path below the event.
    photo.flags(FileFlagSet{});
    EXPECT_EQ(photo.url(), fileURL("/photos/lib/2020/Party/dir/IMG_1.JPG"));
    expectConsistent();

    // These edits write straight into the data, and the reason is worked out from it at the time
    // of the call. The order matters: the missing folder can be reported only while there is still
    // a local trash can, so the instance is cleared last.
    library.getData<TrashCanNodeData>(trashCan.runtimeID()).localPath = NodePath();
    EXPECT_EQ(reason(plain), "Attempt to get URL of FileNode without a valid local trash can folder.");
    library.getData<RootNodeData>(library.rootNode().runtimeID()).instance = {};
    EXPECT_EQ(reason(plain), "Attempt to get URL of FileNode without a local trash can.");
}

TEST_F(NodeURLTest, AnAmbiguousURLIsRefusedAndLogged)
{
    const auto first = makeEvent("/x/y");
    const auto second = makeEvent("/x/y");
    EXPECT_EQ(first.url(), fileURL("/x/y"));
    // A URL maps to one node. The event that came first keeps it, and the second is left without a
    // URL instead of replacing it.
    EXPECT_FALSE(second.tryGetURL());
    EXPECT_TRUE(log.contains(fmt::format("Node {} ({}) changes URL to {}, which is already occupied by {} ({})",
                                         second.toString(), id(second), fileURL("/x/y").toString(), first.runtimeID(),
                                         id(first))));
    expectConsistent();
    // Once the first moves away the second can take the URL.
    first.localPath(NodePath("/x/z"));
    // The path is the same as before. Setting it again has the URL worked out anew, which must
    // come after the first event has left /x/y.
    second.localPath(NodePath("/x/y"));
    EXPECT_EQ(second.url(), fileURL("/x/y"));
    expectConsistent();
}

TEST_F(NodeURLTest, StoredPathsComeBackAsStored)
{
    const auto file = makeFile("/abs/a.jpg");
    EXPECT_EQ(file.path(), "/abs/a.jpg");
    EXPECT_TRUE(file.path().absolute());
    const auto relative = makeFile("rel/a.jpg");
    EXPECT_EQ(relative.path(), "rel/a.jpg");
    EXPECT_FALSE(relative.path().absolute());
    const auto autoImport = library.create(AutoImportNodeData{});
    autoImport.url(fileURL("/media/card"));
    EXPECT_EQ(autoImport.url(), fileURL("/media/card"));
    // The auto import node keeps its URL as plain data, so it can be read back but does not lead
    // to the node in a lookup.
    EXPECT_EQ(library.getNodeByURL(fileURL("/media/card")), RuntimeNodeID());
}

using NodeURLDeathTest = NodeURLTest;

// The alias gives these tests a suite name ending in DeathTest, which googletest runs ahead of
// other suites.
TEST_F(NodeURLDeathTest, URLMapContracts)
{
    const auto event = makeEvent("/x/y");
    // Writes the URL into the slot behind the map's back: the map knows the event at /x/y, the
    // slot says /x/other. The next move looks for the old URL in the map and stops when it isn't
    // there. The slot stays this way afterwards, so the later checks use other nodes.
    library.slot<EventNodeData>(event.runtimeID().node()).url = fileURL("/x/other");
    EXPECT_DEATH(event.localPath(NodePath("/x/z")), "Existing node with URL is not in node map");
    EXPECT_DEATH(library.updateURLMap(Node<EventNodeData>()), "Updating URL of null node\\.");
    // A second library on the same thread, so the failure comes from the node's origin and not
    // from the thread check.
    Library other;
    const auto foreign = other.create(EventNodeData{});
    EXPECT_DEATH(library.updateURLMap(foreign), "Updating URL of a node of another library\\.");
}

} // namespace
} // namespace quillo
