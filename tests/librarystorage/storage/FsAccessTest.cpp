// Free names, never-replacing placement and container folders on real disks.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/storage/Placement.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// The two functions differ in where the number goes. A file keeps its last extension, so
// archive.tar.gz with 1 becomes archive.tar (1).gz, while a folder gets the number at its very
// end. A leading dot starts no extension, a trailing dot counts as an empty one, and 0 leaves the
// name alone.
TEST(FreeNamesTest, NumberedNames)
{
    struct Case {
        const char* name;
        int n;
        const char* file;
        const char* folder;
    };
    const Case cases[] = {
        {"archive.tar.gz", 1, "archive.tar (1).gz", "archive.tar.gz (1)"},
        {".cfg", 1, ".cfg (1)", ".cfg (1)"},
        {"x", 12, "x (12)", "x (12)"},
        {"end.", 2, "end (2).", "end. (2)"},
        {"IMG_1.JPG", 0, "IMG_1.JPG", "IMG_1.JPG"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numberedFileName(c.name, c.n), c.file) << c.name;
        EXPECT_EQ(numberedFolderName(c.name, c.n), c.folder) << c.name;
    }
    // 251 letters and the four characters of .jpg make 255 bytes, the usual limit for a file name
    // on Linux. Unnumbered it passes; " (1)" would bring it to 259, and the call fails instead of
    // shortening the name.
    const std::string longName = std::string(251, 'a') + ".jpg";
    EXPECT_EQ(numberedFileName(longName, 0), longName);
    EXPECT_THAT(test::messageOf([&] { numberedFileName(longName, 1); }),
        ::testing::EndsWith("is longer than a file name may be"));
}

class FsAccessTest : public ::testing::Test {
protected:
    // Runs a test body on the sample library inside the loop. save() comes before the body so that
    // the catalogs exist on disk: ContainerFreeNamesPerSegment copies the event's file from there.
    // The storage is disposed and the watcher shut down before the loop ends.
    void inLoop(const std::function<void(Library&, test::SampleNodes&)>& body)
    {
        test::runInLoop([&] {
            test::SampleNodes nodes;
            BramoLibraryStorageFolder storage(base());
            storage.assignLibrary(test::sampleLibrary(path(), &nodes));
            storage.save();
            body(storage.library(), nodes);
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    }

    fs::path path() const { return temp.path() / "lib"; }
    URLNode base() const { return urlNode(path()); }
    // Takes a plain name with its spaces, as in at("2019 (1)/b.jpg"). The names given to getChild
    // in these tests are already percent-encoded, as in "img1%20(2).jpg".
    URLNode at(const std::string& relative) const { return urlNode(path() / relative); }
    // Makes missing parent folders first, since opening the stream would not. The content "x" has
    // no meaning; these tests ask only whether a name is taken.
    void touch(const std::string& relative) const
    {
        fs::create_directories((path() / relative).parent_path());
        std::ofstream(path() / relative) << "x";
    }

    test::TempDir temp;
};

TEST_F(FsAccessTest, LibraryWideFreeNames)
{
    inLoop([&](Library& library, test::SampleNodes& nodes) {
        const URLNode trip = nodes.event.url();
        URLLock lock = writeLockURLNodes({base()});
        // Starts as true so that the EXPECT_FALSE below shows the call sets the flag itself when
        // no number was needed.
        bool extended = true;
        EXPECT_EQ(getAvailablePath(lock, getChild(trip, "new.jpg"), library, &extended), getChild(trip, "new.jpg"));
        EXPECT_FALSE(extended);
        // img1.jpg is taken by its node (nothing on disk), img1 (1).jpg by a file.
        touch("2020/07-01 Trip/img1 (1).jpg");
        EXPECT_EQ(
            getAvailablePath(lock, getChild(trip, "img1.jpg"), library, &extended), getChild(trip, "img1%20(2).jpg"));
        EXPECT_TRUE(extended);
        // A name stored decomposed takes its composed form.
        touch("2020/07-01 Trip/e\xCC\x81t\xC3\xA9.jpg");
        // On disk the first letter is an e followed by a combining accent, while the requested
        // name has it as one character. Compared byte by byte the names differ and the request
        // would look free; the expected (1) shows that both forms count as one name.
        EXPECT_EQ(getAvailablePath(lock, getChild(trip, "%C3%A9t%C3%A9.jpg"), library),
            getChild(trip, "%C3%A9t%C3%A9%20(1).jpg"));
    });
}

TEST_F(FsAccessTest, ContainerFreeNamesPerSegment)
{
    inLoop([&](Library& library, test::SampleNodes& nodes) {
        const auto event = nodes.event.runtimeID();
        const auto root = library.rootNode().runtimeID();
        URLLock lock = writeLockURLNodes({base()});
        bool extended = true;
        // 2020 holds the event's folder but no catalog of another node: free for the root.
        fs::create_directories(path() / "2019");
        EXPECT_EQ(getAvailablePath(lock, at("2019/a.jpg"), root, &extended), at("2019/a.jpg"));
        // Another event's folder at 2019: the folder segment is numbered, the flag tells only of the file name.
        fs::copy_file(path() / "2020/07-01 Trip" / test::eventFileName, path() / "2019" / test::eventFileName);
        // The same 2019/Trip/a.jpg is asked for below the event's own folder, where none of these
        // folders exist. The catalog in the library's 2019 has no bearing on it, so the name comes
        // back unchanged.
        EXPECT_EQ(getAvailablePath(
                      lock, getChild(getChild(getChild(nodes.event.url(), "2019"), "Trip"), "a.jpg"), event, &extended),
            getChild(getChild(getChild(nodes.event.url(), "2019"), "Trip"), "a.jpg"));
        EXPECT_FALSE(extended);
        // The number goes to the segment that is taken, and Trip/a.jpg follows unchanged below it.
        // `extended` stays false because a.jpg kept its name, so a caller that needs to know about
        // a changed folder has to compare the paths.
        EXPECT_EQ(getAvailablePath(lock, at("2019/Trip/a.jpg"), root, &extended), at("2019 (1)/Trip/a.jpg"));
        EXPECT_FALSE(extended);
        // A regular file takes a folder segment's name.
        touch("2018");
        EXPECT_EQ(getAvailablePath(lock, at("2018/b.jpg"), root), at("2018 (1)/b.jpg"));

        // x.jpg and x (1).jpg to x (999).jpg are exactly the 1000 names that are tried. With one
        // of them left out the call would return that name instead of failing.
        touch("2020/07-01 Trip/x.jpg");
        for (int n = 1; n < 1000; ++n)
            touch("2020/07-01 Trip/x (" + std::to_string(n) + ").jpg");
        EXPECT_EQ(test::messageOf([&] { getAvailablePath(lock, getChild(nodes.event.url(), "x.jpg"), event); }),
            "Could not find a free name after 1000 tries");
    });
}

TEST_F(FsAccessTest, PlacementsOfContainerFolders)
{
    inLoop([&](Library& library, test::SampleNodes& nodes) {
        URLLock lock = writeLockURLNodes({base()});
        // A file at 2021 and then a folder 2021 (1) holding a new event: the next one goes to 2021 (2).
        touch("2021");
        // The event is created and added to the root without a folder; createNodeFolder makes the
        // folder and sets the node's URL to the place it really got.
        EventNodeData data;
        data.caption = Text("New");
        const auto first = library.create(std::move(data));
        library.rootNode().events().add(first);
        createNodeFolder(lock, first, at("2021"));
        EXPECT_EQ(first.url(), at("2021 (1)"));
        // The requested place is now the event's own folder. It must not count as taken by
        // somebody else, or the event would be numbered again with each call.
        createNodeFolder(lock, first, at("2021 (1)"));
        EXPECT_EQ(first.url(), at("2021 (1)")) << "already there";
        // Moving into a free nested place.
        moveNodeFolder(lock, first, at("2020/Summer"));
        // The node's URL and the disk are checked together, because a move that changed just one
        // of them would leave the catalog pointing at nothing.
        EXPECT_EQ(first.url(), at("2020/Summer"));
        EXPECT_TRUE(fs::is_directory(path() / "2020/Summer"));
        EXPECT_FALSE(fs::exists(path() / "2021 (1)"));

        // paris to Paris: a change of case ends at the requested name.
        moveNodeFolder(lock, first, at("paris"));
        // Where the file system ignores case, Paris already seems to exist: it is the folder being
        // moved. Treating it as taken would end at "Paris (1)".
        moveNodeFolder(lock, first, at("Paris"));
        EXPECT_EQ(first.url(), at("Paris"));
        // The listed names are compared rather than asking whether a path exists, since on a file
        // system that ignores case both spellings would exist.
        EXPECT_THAT(test::listFiles(path()), ::testing::Contains("Paris"));
        EXPECT_THAT(test::listFiles(path()), ::testing::Not(::testing::Contains("paris")));

        // Target taken, the folder already at its first numbered name: not moved.
        fs::create_directories(path() / "Rome");
        moveNodeFolder(lock, first, at("Rome"));
        EXPECT_EQ(first.url(), at("Rome (1)"));
        // Rome is still taken and Rome (1) is the event's own folder. Counting that as taken too
        // would push the event on to Rome (2), and further with every repetition.
        moveNodeFolder(lock, first, at("Rome"));
        EXPECT_EQ(first.url(), at("Rome (1)"));

        // A folder cannot be moved below itself, so the call is refused with a message.
        EXPECT_THAT(test::messageOf([&] { moveNodeFolder(lock, nodes.event, getChild(nodes.event.url(), "inner")); }),
            ::testing::StartsWith("Attempt to move node folder to ancestor/child: "));
    });
}

TEST_F(FsAccessTest, FilesArePlacedWithoutReplacing)
{
    inLoop([&](Library&, test::SampleNodes& nodes) {
        URLLock lock = writeLockURLNodes({base()});
        touch("2020/07-01 Trip/a.jpg");
        touch("outside.jpg");
        // a.jpg is taken, so the moved file becomes a (1).jpg and its source disappears. The copy
        // below finds both names taken, becomes a (2).jpg and leaves its source in place.
        const URLNode moved = moveOrCopyFile(
            lock, at("outside.jpg"), getChild(nodes.event.url(), "a.jpg"), nodes.event.runtimeID(), false);
        EXPECT_EQ(moved, getChild(nodes.event.url(), "a%20(1).jpg"));
        EXPECT_FALSE(fs::exists(path() / "outside.jpg"));
        const URLNode copied
            = moveOrCopyFile(lock, moved, getChild(nodes.event.url(), "a.jpg"), nodes.event.runtimeID(), true);
        EXPECT_EQ(copied, getChild(nodes.event.url(), "a%20(2).jpg"));
        EXPECT_TRUE(fs::exists(moved.toNativePath()));
    });

    // The primitive itself: a name taken meanwhile stays as it is.
    const fs::path from = temp.path() / "from.jpg";
    const fs::path to = temp.path() / "to.jpg";
    std::ofstream(from) << "mine";
    std::ofstream(to) << "theirs";
    // A taken name is reported by returning false. The contents of both files are checked because
    // each could have been lost: the target by being overwritten, the source by being removed.
    EXPECT_FALSE(moveWithoutReplacing(from, to));
    EXPECT_EQ(test::readNative(to), "theirs");
    EXPECT_EQ(test::readNative(from), "mine");
    fs::create_directory(temp.path() / "dir");
    fs::create_directory(temp.path() / "taken");
    // A plain POSIX rename replaces an empty folder without complaint, so this case shows that the
    // primitive does more than call it.
    EXPECT_FALSE(moveWithoutReplacing(temp.path() / "dir", temp.path() / "taken")) << "not even an empty folder";
    EXPECT_TRUE(fs::exists(temp.path() / "dir"));
    // A link is moved as a link.
    fs::create_symlink(to, temp.path() / "link");
    // The link points to to.jpg. Following it would move or copy that file; instead the new name
    // is itself a link and to.jpg keeps its content.
    EXPECT_TRUE(moveWithoutReplacing(temp.path() / "link", temp.path() / "moved-link"));
    EXPECT_TRUE(fs::is_symlink(temp.path() / "moved-link"));
    EXPECT_EQ(test::readNative(to), "theirs");
}

TEST(PlacementTest, AFolderMovedAcrossFileSystemsArrivesWhole)
{
    test::TempDir temp;
    const fs::path other = "/dev/shm";
    struct stat a {
    }, b{};
    // A rename cannot cross file systems, so the test needs two different devices. Where /dev/shm
    // is absent or on the same device as the temporary folder, it is skipped.
    if (::stat(temp.path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    // This folder lies outside the TempDir, in a place shared by all processes. The process id
    // keeps parallel runs apart, and the test removes the folder itself at the end.
    const fs::path source = other / ("quillo-move-" + std::to_string(::getpid()));
    fs::create_directories(source / "a/b");
    std::ofstream(source / "a/b/photo.jpg") << std::string(100'000, 'p');
    std::ofstream(source / "top.txt") << "top";
    // Only the text of the link matters, and it must arrive unchanged. The file it names is
    // neither read nor copied.
    fs::create_symlink("/etc/hostname", source / "a/link");
    const fs::path target = temp.path() / "event";
    ASSERT_TRUE(moveWithoutReplacing(source, target));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(test::readNative(target / "a/b/photo.jpg"), std::string(100'000, 'p'));
    EXPECT_EQ(test::readNative(target / "top.txt"), "top");
    EXPECT_TRUE(fs::is_symlink(target / "a/link"));
    EXPECT_EQ(fs::read_symlink(target / "a/link"), "/etc/hostname");
    // The listing must hold the finished folder and nothing else, so whatever name was used while
    // copying has to be gone again.
    EXPECT_THAT(test::listFiles(temp.path()), ::testing::ElementsAre("event")) << "no temporary left";

    // A taken name across file systems: nothing moved, no temporary left.
    fs::create_directories(source);
    fs::create_directory(temp.path() / "taken");
    // The taken target is an empty folder, as in the test on one file system, and must be refused
    // here too, although the move takes another route.
    EXPECT_FALSE(moveWithoutReplacing(source, temp.path() / "taken"));
    EXPECT_TRUE(fs::exists(source));
    EXPECT_THAT(test::listFiles(temp.path()), ::testing::ElementsAre("event", "taken"));
    fs::remove_all(source);
}

TEST(PlacementTest, RemovingADeepTreeLeavesLinkTargetsAlone)
{
    test::TempDir temp;
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside / "keep");
    std::ofstream(outside / "keep/file") << "kept";
    const fs::path root = temp.path() / "tree";
    fs::create_directory(root);
    // 10,000 levels: far beyond the length of a path, walked through descriptors.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Each folder is made and opened relative to its parent's descriptor. As one path, 10,000
    // times "d/" would be 20,000 bytes, far above Linux's limit of 4096. The parent is closed in
    // each round, so no more than two descriptors of the chain are open at once.
    for (int level = 0; level < 10'000; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = child;
        // At this point `fd` is the folder just made, so the link to `outside` sits halfway down,
        // next to the following d. A removal that followed it would delete keep/file.
        if (level == 5'000)
            ::symlinkat(outside.c_str(), fd, "link");
    }
    ::close(fd);
    fs::create_symlink(outside / "keep/file", root / "file-link");
    removeTree(root);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(test::readNative(outside / "keep/file"), "kept");
}

} // namespace
} // namespace quillo
