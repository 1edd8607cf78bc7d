// Links inside an event's folder to a file and a folder outside the library:
// whatever the storage does with the event, nothing outside is read, moved
// or deleted.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "librarystorage/storage/Placement.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Each entry below the folder (links not followed) with its content, and
// for files whether they were read since they were stamped.
class OutsideTree {
public:
    explicit OutsideTree(fs::path root) : m_root(std::move(root))
    {
        fs::create_directories(m_root / "folder/inner");
        std::ofstream(m_root / "keep.jpg") << "outside photo";
        std::ofstream(m_root / "folder/inner/deep.jpg") << "outside deep photo";
        std::ofstream(m_root / "folder/notes.txt") << "outside notes";
        // What the storage takes from a deleted container's folder even when it is not catalogued.
        std::ofstream(m_root / "folder/.DS_Store") << "outside hidden";
        std::ofstream(m_root / "folder/inner/left.tmp") << "outside temporary";
        std::ofstream(m_root / "Quillo Event File.quillonode") << "outside catalog";
        m_before = snapshot();
        stamp();
    }

    fs::path root() const { return m_root; }
    bool unchanged() const { return snapshot() == m_before; }

    // The files no read touched since stamp(): their access time is as set.
    std::vector<std::string> readFiles() const
    {
        std::vector<std::string> read;
        for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
            struct stat info {};
            if (entry.is_regular_file() && ::stat(entry.path().c_str(), &info) == 0 && info.st_atim.tv_sec != stamped)
                read.push_back(entry.path().lexically_relative(m_root).string());
        }
        return read;
    }

    // Whether reading updates access times here at all.
    static bool accessTimesTell(const fs::path& folder)
    {
        const fs::path probe = folder / "probe";
        std::ofstream(probe) << "probe";
        setAccessTime(probe);
        (void)test::readNative(probe);
        struct stat info {};
        ::stat(probe.c_str(), &info);
        fs::remove(probe);
        return info.st_atim.tv_sec != stamped;
    }

private:
    static constexpr time_t stamped = 1'000'000'000; // 2001, long before any modification
    static void setAccessTime(const fs::path& file)
    {
        const timespec times[2] = {{stamped, 0}, {0, UTIME_OMIT}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    }
    void stamp() const
    {
        for (const auto& entry : fs::recursive_directory_iterator(m_root))
            if (entry.is_regular_file())
                setAccessTime(entry.path());
    }
    std::map<std::string, std::string> snapshot() const
    {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(m_root))
            entries[entry.path().lexically_relative(m_root).string()]
                = entry.is_regular_file() ? test::readNative(entry.path()) : "(folder)";
        return entries;
    }

    fs::path m_root;
    std::map<std::string, std::string> m_before;
};

class OutsideLinksTest : public ::testing::Test {
protected:
    test::TempDir temp;
    test::UserTrashHome home{temp.path() / "data"};
};

TEST_F(OutsideLinksTest, NothingOutsideIsReadMovedOrDeleted)
{
    struct Case {
        const char* name;
        std::function<void(test::FileWorld&, Node<FileNodeData> linked, Node<FileNodeData> real)> operation;
    };
    const Case cases[] = {
        {"files moved to the shoe box",
            [](auto& world, auto linked, auto real) { world.storage->moveTo({linked, real}, world.nodes.folder); }},
        {"files into the library trash and back",
            [](auto& world, auto linked, auto real) {
                world.storage->moveToLibraryTrash({linked, real});
                world.storage->restoreFiles({linked, real});
            }},
        {"files duplicated and renamed",
            [](auto& world, auto linked, auto) {
                world.storage->duplicate(linked, "copy.jpg");
                world.storage->rename(linked, "renamed.jpg");
            }},
        {"event deleted for good",
            [](auto& world, auto, auto) { world.storage->deleteEvent(world.nodes.event, FileDeletionMode::permanent); }},
        {"event deleted into the user's trash",
            [](auto& world, auto, auto) {
                world.storage->deleteEvent(world.nodes.event, FileDeletionMode::systemTrash);
            }},
        {"event into the library trash and back",
            [](auto& world, auto, auto) {
                world.storage->deleteEventToLibraryTrash(world.nodes.event);
                world.storage->restoreEvent(world.nodes.event, true);
            }},
        {"event dissolved", [](auto& world, auto, auto) { world.storage->dissolveEvent(world.nodes.event); }},
        {"event moved by organising",
            [](auto& world, auto, auto) {
                world.nodes.event.caption(Text("Moved"));
                world.storage->organize(false);
            }},
    };
    const bool readsTell = OutsideTree::accessTimesTell(temp.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            test::FileWorld world(temp);
            const auto real = world.add(world.nodes.event, "real.jpg", "inside photo");
            const auto linked = world.add(world.nodes.event, "linked.jpg", "outside photo");
            OutsideTree outside(temp.path() / "outside");
            fs::remove(world.trip() / "linked.jpg");
            fs::create_symlink(outside.root() / "keep.jpg", world.trip() / "linked.jpg");
            fs::create_symlink(outside.root() / "folder", world.trip() / "folder-link");
            fs::create_directories(world.trip() / "sub");
            fs::create_symlink(outside.root(), world.trip() / "sub/up-link");

            const std::string failure = test::messageOf([&] { c.operation(world, linked, real); });
            if (readsTell) {
                EXPECT_EQ(outside.readFiles(), std::vector<std::string>{}) << failure;
            }
            EXPECT_TRUE(outside.unchanged()) << failure; // reads them
        });
        fs::remove_all(temp.path() / "lib");
        fs::remove_all(temp.path() / "outside");
        fs::remove_all(temp.path() / "data");
    }
}

TEST_F(OutsideLinksTest, APartOfAScannedFolderBecomesAnEventWithoutReadingWhatItsLinksPointTo)
{
    const bool readsTell = OutsideTree::accessTimesTell(temp.path());
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const fs::path scan = temp.path() / "scan";
        fs::create_directories(scan);
        ShoeBoxFolderNodeData data;
        data.flags.set(ShoeBoxFolderFlag::referenced, true);
        const auto folder = world.storage->library().create(std::move(data));
        world.storage->library().rootNode().shoeBox().folders().add(folder);
        setLocation(folder, urlNode(scan));
        world.add(folder, "A/real.jpg", "inside photo");
        world.add(folder, "A/linked.jpg", "outside photo");
        OutsideTree outside(temp.path() / "outside");
        fs::remove(scan / "A/linked.jpg");
        fs::create_symlink(outside.root() / "keep.jpg", scan / "A/linked.jpg");

        const auto event = world.storage->convertScannedFolderToEvent(urlNode(scan / "A"), "Alps");
        EXPECT_EQ(event.url(), urlNode(scan / "A"));
        if (readsTell) {
            EXPECT_EQ(outside.readFiles(), std::vector<std::string>{});
        }
        EXPECT_TRUE(outside.unchanged());
        EXPECT_TRUE(fs::is_symlink(scan / "A/linked.jpg"));
    });
}

// A chain of folders "d" `levels` deep below `root`, made through
// descriptors (the path outgrows what a path may be); a link to `outside`
// at level `linkLevel` and a foreign file at level 10.
void makeDeepTree(const fs::path& root, int levels, int linkLevel, const fs::path& outside)
{
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= levels; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int child = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = child;
        if (level == linkLevel) {
            ASSERT_EQ(::symlinkat(outside.c_str(), fd, "link"), 0);
        }
        if (level == 10) {
            const int file = ::openat(fd, "notes.txt", O_WRONLY | O_CREAT, 0644);
            ::close(file);
        }
    }
    ::close(fd);
}

// A temporary folder in memory where there is such a file system: deep
// trees are made and removed there without the disk's journal.
std::unique_ptr<test::TempDir> memoryTempDir()
{
    struct stat info {};
    if (::stat("/dev/shm", &info) != 0 || !S_ISDIR(info.st_mode) || ::access("/dev/shm", W_OK) != 0)
        return std::make_unique<test::TempDir>();
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/dev/shm", 1);
    auto made = std::make_unique<test::TempDir>();
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    return made;
}

TEST(OutsideLinksDeepTest, ADeletedEventsFolderTenThousandLevelsDeepIsWalkedWithoutFollowingLinks)
{
    for (const auto mode : {FileDeletionMode::permanent, FileDeletionMode::systemTrash}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const auto temp = memoryTempDir();
        {
            test::UserTrashHome home{temp->path() / "data"};
            test::runInLoop([&] {
                test::FileWorld world(*temp);
                world.add(world.nodes.event, "real.jpg", "inside photo");
                OutsideTree outside(temp->path() / "outside");
                makeDeepTree(world.trip() / "deep", 10'000, 5'000, outside.root());
                fs::create_symlink(outside.root(), world.trip() / "deep/link");

                world.storage->deleteEvent(world.nodes.event, mode);
                EXPECT_FALSE(world.storage->library().rootNode().events().get().contains(world.nodes.event));
                EXPECT_FALSE(fs::exists(world.trip() / "real.jpg"));
                EXPECT_TRUE(fs::exists(world.trip() / "deep/d/d/d/d/d/d/d/d/d/d/notes.txt")) << "foreign, kept";
                EXPECT_TRUE(outside.unchanged());
            });
        }
        removeTree(temp->path()); // too deep for the temporary folder's own removal
    }
}

} // namespace
} // namespace quillo
