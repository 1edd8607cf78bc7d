/*
 * Checks how the URL of a node is put together from its stored path and the URLs above it, and how
 * setLocation turns a URL back into a stored path. A path without a leading slash is joined to the
 * owner's URL, and one with a slash stands for itself. The tests work on a small Catalog and read
 * results in three forms: the throwing one, the one that hands back a reason and the one that logs
 * it. A missing location and a failed derivation are kept apart: the first gives an empty URL, the
 * second a message. The last test covers which stored paths are accepted from which origin.
 */
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/log/Log.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/support/LibraryFixture.h"
#include "support/LogCapture.h"

namespace quillo::node_urls_test {
namespace {

using test::fileURL;

// An empty result has two meanings: the node has a URL, or it has no location, which is not an
// error. A test that must tell them apart has to look at the URL as well.
template <class T>
std::string reason(Node<T> node)
{
    std::string error;
    const URLNode url = tryGetURLNode(node, error);
    EXPECT_FALSE(!error.empty() && url) << "a URL together with a reason";
    return error;
}

// Returns the message of a std::runtime_error, or an empty string if nothing was thrown.
// Exceptions of other types pass through and fail the test.
template <class F>
std::string thrown(F&& f)
{
    try {
        f();
        return {};
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// A library at /photos/lib (or without URL) with its built-in nodes, an
// event "2020/Trip" and a shoe-box folder "2020/Individual Photos".
struct Catalog {
    // The order is fixed: the root has to exist before the built-in nodes can be added, and these
    // bring the shoe box that receives the folder as well as the instance with the trash can.
    explicit Catalog(bool withURL = true)
    {
        RootNodeData rootData;
        if (withURL)
            rootData.loadURL = fileURL("/photos/lib");
        library.initializeRootNode(std::move(rootData));
        root = library.rootNode();
        createMissingBuiltinNodes(library, nullptr);
        event = addEvent("2020/Trip");
        ShoeBoxFolderNodeData folderData;
        // Node paths are stored percent-encoded, so the space of the folder name has to be written
        // as %20.
        folderData.localPath = NodePath("2020/Individual%20Photos");
        folder = library.create(std::move(folderData));
        root.shoeBox().folders().add(folder);
    }

    Node<EventNodeData> addEvent(const char* localPath)
    {
        EventNodeData data;
        data.localPath = NodePath(localPath);
        const auto node = library.create(std::move(data));
        root.events().add(node);
        return node;
    }

    // Works for any owner with a files() set; the tests use it with events and shoe-box folders.
    template <class Owner>
    Node<FileNodeData> addFile(Owner owner, const char* path)
    {
        FileNodeData data;
        data.path = NodePath(path);
        const auto file = library.create(std::move(data));
        owner.files().add(file);
        return file;
    }

    // A file is in the trash only if both hold: it is in the trash can's set and it carries the
    // flag. The flag alone makes the URL derivation fail, as a case below shows.
    Node<FileNodeData> trashedFile(const char* path)
    {
        const auto file = addFile(event, path);
        root.instance().trashCan().files().add(file);
        file.flags(FileFlagSet{FileFlag::inTrash});
        return file;
    }

    // An empty container means that the target path has to be absolute; with a container it is
    // relative to that container's URL.
    Node<ExportedFileNodeData> exported(EventOrShoeBoxFolder container, const char* targetPath)
    {
        ExportedFileNodeData data;
        data.targetContainer = container;
        data.targetPath = NodePath(targetPath);
        return library.create(std::move(data));
    }

    // Declared before the node handles, so it is destroyed after them.
    Library library;
    Node<RootNodeData> root;
    Node<EventNodeData> event;
    Node<ShoeBoxFolderNodeData> folder;
};

// One row for each kind of node or path form, derived from the library URL /photos/lib.
TEST(NodeURLsTest, URLsOfEveryLocatedType)
{
    Catalog c;
    const auto file = c.addFile(c.event, "sub/IMG%201.JPG");
    const auto folderFile = c.addFile(c.folder, "x.png");
    // A trashed file is found under its ID plus the last extension of its old path:
    // "dir/photo.tar.gz" becomes the ID followed by ".gz", without the folder. A name without
    // extension, as in the next line, leaves the bare ID.
    const auto trashed = c.trashedFile("dir/photo.tar.gz");
    const auto noExtension = c.trashedFile("README");
    const std::string trashFolder = "/photos/lib/.trash/";

    struct Case {
        const char* what;
        URLNode actual;
        URLNode expected;
    };
    const Case cases[] = {
        {"root", c.root.tryGetURL(), fileURL("/photos/lib")},
        {"event", urlNode(getURL(c.event)), fileURL("/photos/lib/2020/Trip")},
        {"shoe-box folder", urlNode(getURL(c.folder)), fileURL("/photos/lib/2020/Individual Photos")},
        {"trash can", getURLNode(c.root.instance().trashCan()), fileURL("/photos/lib/.trash")},
        {"file", getURLNode(file), fileURL("/photos/lib/2020/Trip/sub/IMG 1.JPG")},
        {"file in a folder", getURLNode(folderFile), fileURL("/photos/lib/2020/Individual Photos/x.png")},
        {"trashed file", getURLNode(trashed), fileURL((trashFolder + id(trashed).toString() + ".gz").c_str())},
        {"trashed file without extension", getURLNode(noExtension),
         fileURL((trashFolder + id(noExtension).toString()).c_str())},
        {"exported to an event", getURLNode(c.exported(c.event, "out/a.jpg")),
         fileURL("/photos/lib/2020/Trip/out/a.jpg")},
        {"exported to a folder", getURLNode(c.exported(c.folder, "b.jpg")),
         fileURL("/photos/lib/2020/Individual Photos/b.jpg")},
        {"exported elsewhere", getURLNode(c.exported({}, "/export/c.jpg")), fileURL("/export/c.jpg")},
        {"exported as URL", getURLNode(c.exported({}, "/smb:/nas/c.jpg")), parseURLNode("smb:/nas/c.jpg")},
    };
    for (const Case& entry : cases)
        EXPECT_EQ(entry.actual, entry.expected) << entry.what << ": " << entry.actual.toString();
}

// An empty path means "no location yet". The event and the trash can then have an empty URL, and
// no form of the query reports an error.
TEST(NodeURLsTest, NodesWithoutLocation)
{
    Catalog c;
    const auto unplaced = c.addEvent("");
    EXPECT_EQ(reason(unplaced), "");
    EXPECT_TRUE(getURL(unplaced).empty());
    EXPECT_FALSE(getOptURLNode(unplaced));
    // Not an error for the trash can itself, whereas a trashed file that needs this folder fails.
    c.root.instance().trashCan().localPath(NodePath());
    EXPECT_FALSE(getURLNode(c.root.instance().trashCan()));
    // An absolute path keeps its URL when the file goes to the trash.
    const auto outside = c.addFile(c.event, "/mnt/card/IMG_1.JPG");
    c.root.instance().trashCan().files().add(outside);
    outside.flags(FileFlagSet{FileFlag::inTrash});
    EXPECT_EQ(getURLNode(outside), fileURL("/mnt/card/IMG_1.JPG"));
}

// Pairs each error text with the smallest change to a catalog that causes it. The texts are
// compared in full, so rewording a message means changing it here too.
TEST(NodeURLsTest, EveryDerivationFailure)
{
    struct Case {
        // A std::string, so that the test for the first case below compares text and not pointers.
        std::string message;
        std::function<std::string(Catalog&)> failure;
    };
    const Case cases[] = {
        {"Attempt to getURL of root node with no URL.",
         [](Catalog& c) { return thrown([&] { getURL(c.event); }); }},
        {"Attempt to get URL of event node with no owner.",
         [](Catalog& c) {
             EventNodeData data;
             // The path is set so that the derivation has something to resolve and gets as far as
             // asking for the owner.
             data.localPath = NodePath("loose");
             return thrown([&] { getURL(c.library.create(std::move(data))); });
         }},
        {"Attempt to get URL of shoe box folder that is not assigned to a library.",
         [](Catalog& c) {
             ShoeBoxFolderNodeData data;
             data.localPath = NodePath("loose");
             return thrown([&] { getURL(c.library.create(std::move(data))); });
         }},
        {"Attempt to get URL of trash can that is not assigned to a library.",
         [](Catalog& c) {
             TrashCanNodeData data;
             data.localPath = NodePath(".trash");
             return thrown([&] { getURLNode(c.library.create(std::move(data))); });
         }},
        {"Attempt to get URL of FileNode with no owner.",
         [](Catalog& c) {
             FileNodeData data;
             data.path = NodePath("a.jpg");
             return thrown([&] { getURLNode(c.library.create(std::move(data))); });
         }},
        {"Attempt to get URL of FileNode without a local trash can.",
         [](Catalog& c) {
             const auto file = c.trashedFile("a.jpg");
             // Emptied only after the file was put there, because trashedFile itself needs the
             // trash can.
             c.root.instance().trashCan({});
             return thrown([&] { getURLNode(file); });
         }},
        {"Attempt to get URL of FileNode without a valid local trash can folder.",
         [](Catalog& c) {
             const auto file = c.trashedFile("a.jpg");
             c.root.instance().trashCan().localPath(NodePath());
             return thrown([&] { getURLNode(file); });
         }},
        {"Attempt to get URL of FileNode that is not in the local trash can",
         [](Catalog& c) {
             const auto file = c.addFile(c.event, "a.jpg");
             // The flag without membership in the trash can's set: the file may lie in the trash
             // of another instance, which has no URL here.
             file.flags(FileFlagSet{FileFlag::inTrash});
             return thrown([&] { getURLNode(file); });
         }},
        {"Attempt to get URL of FileNode with no path assigned",
         [](Catalog& c) { return thrown([&] { getURLNode(c.addFile(c.event, "")); }); }},
        {"Attempt to get URL of FileNode with no owner URL",
         [](Catalog& c) { return thrown([&] { getURLNode(c.addFile(c.addEvent(""), "a.jpg")); }); }},
        {"Exported file is event relative, but has an absolute path",
         [](Catalog& c) { return thrown([&] { getURLNode(c.exported(c.event, "/abs/a.jpg")); }); }},
        {"Target event has no URL",
         [](Catalog& c) {
             // The message speaks of an event although the target is a folder; both kinds share
             // it.
             c.folder.localPath(NodePath());
             return thrown([&] { getURLNode(c.exported(c.folder, "a.jpg")); });
         }},
        {"Exported file is not relative, but has a relative path",
         [](Catalog& c) { return thrown([&] { getURLNode(c.exported({}, "a.jpg")); }); }},
    };
    // Adding a case means raising this number.
    EXPECT_EQ(std::size(cases), 13u);
    for (const Case& entry : cases) {
        // A fresh catalog per case, since the failures change it. Only the first case needs a root
        // without URL.
        Catalog c(entry.message != "Attempt to getURL of root node with no URL.");
        EXPECT_EQ(entry.failure(c), entry.message);
    }
}

// The message of the root has to arrive unchanged from whatever depth the question was asked, so a
// caller sees the cause and not the last step that failed.
TEST(NodeURLsTest, ARootWithoutURLFailsEverythingBelowIt)
{
    Catalog c(false);
    const auto file = c.addFile(c.event, "a.jpg");
    const std::string message = "Attempt to getURL of root node with no URL.";
    EXPECT_EQ(reason(c.root), message);
    EXPECT_EQ(reason(c.event), message);
    EXPECT_EQ(reason(c.folder), message);
    EXPECT_EQ(reason(c.root.instance().trashCan()), message);
    EXPECT_EQ(reason(file), message);
    EXPECT_EQ(reason(c.exported(c.event, "x.jpg")), message);
}

// The optional form returns an empty URL instead of throwing, and leaves the reason in the log at
// the most detailed level.
TEST(NodeURLsTest, OptionalFormLogsItsReason)
{
    // The level is shared by the whole process, so it is restored at the end. The checks in
    // between are non-fatal; a fatal one would return before that.
    const LogLevel previous = logLevel();
    setLogLevel(LogLevel::verboseDebug);
    test::LogCapture log;
    Catalog c(false);
    EXPECT_FALSE(getOptURLNode(c.event));
    EXPECT_TRUE(log.contains(fmt::format(
        "[vdebug] [bramo.library.bramolibrary] Failed to get URL node for {}: Attempt to getURL of root node with no URL.",
        id(c.event))));
    setLogLevel(previous);
}

// Covers how the text after the leading slash is read, as a local path or as a URL with a scheme.
TEST(NodeURLsTest, AbsoluteNodePaths)
{
    struct Case {
        const char* path;
        URLNode expected;
    };
    // The length of the part before the colon decides: a single letter is a drive, so "/C:/photos"
    // is a local file, while "/ab:/x" has the scheme ab. Percent escapes are decoded in both
    // forms.
    const Case cases[] = {
        {"/", fileURL("/")},
        {"/C:/photos", fileURL("/C:/photos")},
        {"/photos/a%20b.jpg", fileURL("/photos/a b.jpg")},
        {"/smb:/nas/photos", parseURLNode("smb:/nas/photos")},
        {"/ab:/x", parseURLNode("ab:/x")},
        {"/file:///photos/a%20b.jpg", fileURL("/photos/a b.jpg")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(absoluteNodePathToURL(c.path), c.expected) << c.path;
    // Converting to a path and back must give the same URL, including an encoded question mark and
    // a URL without a host.
    for (const URLNode url : {fileURL("/photos/a b.jpg"), parseURLNode("smb://nas/share/x%3Fy"),
                             parseURLNode("smb:/share"), fileURL("/")})
        EXPECT_EQ(absoluteNodePathToURL(urlToAbsoluteNodePath(url)), url) << url.toString();
    // Local URLs are written with their scheme, although the shorter "/photos/a%20b.jpg" would be
    // read as the same URL. Stored paths can thus differ in text and still name one file.
    EXPECT_EQ(urlToAbsoluteNodePath(fileURL("/photos/a b.jpg")), "/file:///photos/a%20b.jpg");
}

// The stored path is relative only if the URL lies below the owner's. In each case, reading the
// URL back must give what was set.
TEST(NodeURLsTest, SetLocationStoresPathsThatLeadBackToTheURL)
{
    Catalog c;
    const auto file = c.addFile(c.event, "a.jpg");
    struct Case {
        URLNode url;
        const char* stored;
    };
    // With the event at /photos/lib/2020/Trip, the first URL leaves "sub/b%20c.jpg". The last one
    // is the event's folder itself: its relative path would be empty, which means "no location",
    // so it is stored in absolute form.
    const Case cases[] = {
        {fileURL("/photos/lib/2020/Trip/sub/b c.jpg"), "sub/b%20c.jpg"},
        // Another folder, scheme or host: a relative path would name another file.
        {fileURL("/photos/lib/2020/Other/d.jpg"), "/file:///photos/lib/2020/Other/d.jpg"},
        {parseURLNode("smb://nas/photos/lib/2020/Trip/e.jpg"), "/smb://nas/photos/lib/2020/Trip/e.jpg"},
        {fileURL("/photos/lib/2020/Trip"), "/file:///photos/lib/2020/Trip"},
    };
    for (const Case& entry : cases) {
        setLocation(file, entry.url);
        EXPECT_EQ(file.path(), entry.stored);
        EXPECT_EQ(getURLNode(file), entry.url) << entry.stored;
    }
    // An empty URL clears the location.
    setLocation(file, URLNode());
    EXPECT_EQ(file.path(), "");

    // Without an owner there is nothing to be relative to, so the path is stored as absolute.
    FileNodeData looseData;
    const auto loose = c.library.create(std::move(looseData));
    setLocation(loose, fileURL("/mnt/card/f.jpg"));
    EXPECT_EQ(loose.path(), "/file:///mnt/card/f.jpg");
}

// Events and shoe-box folders are relative to the root's URL, by the same rules as files are to
// their owner's.
TEST(NodeURLsTest, SetLocationOfEventsAndShoeBoxFolders)
{
    Catalog c;
    setLocation(c.event, fileURL("/photos/lib/2021/New Year"));
    EXPECT_EQ(c.event.localPath(), "2021/New%20Year");
    EXPECT_EQ(c.event.tryGetURL(), fileURL("/photos/lib/2021/New Year"));
    setLocation(c.event, fileURL("/elsewhere/trip"));
    EXPECT_EQ(c.event.localPath(), "/file:///elsewhere/trip");
    EXPECT_EQ(c.event.tryGetURL(), fileURL("/elsewhere/trip"));
    setLocation(c.event, URLNode());
    EXPECT_EQ(c.event.localPath(), "");

    setLocation(c.folder, fileURL("/photos/lib/2021/Individual Photos"));
    EXPECT_EQ(c.folder.localPath(), "2021/Individual%20Photos");

    ShoeBoxFolderNodeData folderData;
    const auto loose = c.library.create(std::move(folderData));
    // The URL lies inside the library, but the folder has no owner yet, so the absolute form is
    // used. The event below behaves alike.
    setLocation(loose, fileURL("/photos/lib/x"));
    EXPECT_EQ(loose.localPath(), "/file:///photos/lib/x");
    EventNodeData eventData;
    const auto looseEvent = c.library.create(std::move(eventData));
    setLocation(looseEvent, fileURL("/photos/lib/y"));
    EXPECT_EQ(looseEvent.localPath(), "/file:///photos/lib/y");

    // Setting a location needs the root's URL. If that is missing, the call throws before it
    // writes, and the old path stays.
    Catalog withoutURL(false);
    EXPECT_EQ(thrown([&] { setLocation(withoutURL.event, fileURL("/photos/lib/z")); }),
              "Attempt to getURL of root node with no URL.");
    EXPECT_EQ(withoutURL.event.localPath(), "2020/Trip");
}

// The same path can be acceptable from this catalog and refused from another device. Acceptance
// means that validateNodePath returns without throwing.
TEST(NodeURLsTest, StoredPathsFromOtherDevicesStayInsideTheLibrary)
{
    struct Case {
        const char* path;
        bool fromOwnCatalog;
        bool fromOtherDevice;
    };
    // Absolute paths, with or without scheme, pass only from the own catalog, while the empty path
    // passes from both. Segments "." and ".." are refused from both origins, even as "%2e%2E", so
    // the check has to look at the decoded text. A malformed escape such as "%zz" is refused as
    // well.
    const Case cases[] = {
        {"", true, true},
        {"2020/Trip/a%20b.jpg", true, true},
        {"/mnt/card/a.jpg", true, false},
        {"/smb:/nas/a.jpg", true, false},
        {"/", true, false},
        {"a/../b", false, false},
        {"a/%2e%2E/b", false, false},
        {"./a", false, false},
        {"a/%zz", false, false},
        {"/mnt/../etc/passwd", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(thrown([&] { validateNodePath(c.path, NodePathOrigin::ownCatalog); }).empty(), c.fromOwnCatalog)
            << c.path;
        EXPECT_EQ(thrown([&] { validateNodePath(c.path, NodePathOrigin::otherDevice); }).empty(), c.fromOtherDevice)
            << c.path;
    }
    // The message names the reason and the whole path. For an invalid segment, as in the next
    // check, it also quotes that segment.
    EXPECT_EQ(thrown([] { validateNodePath("/smb:/nas/a.jpg", NodePathOrigin::otherDevice); }),
              "Absolute node path from another device: /smb:/nas/a.jpg");
    EXPECT_EQ(thrown([] { validateNodePath("a/../b", NodePathOrigin::ownCatalog); }),
              "Invalid path segment '..' in node path a/../b");
}

} // namespace
} // namespace quillo::node_urls_test
