// Links inside an event's folder to a file and a folder outside the library:
// whatever the storage does with the event, nothing outside is read, moved
// or deleted.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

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

} // namespace
} // namespace quillo
