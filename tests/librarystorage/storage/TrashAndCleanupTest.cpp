// The user's trash and the removal of emptied folders inside the library.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarystorage/storage/FolderCleanup.h"
#include "librarystorage/storage/UserTrash.h"
#include "tests/librarystorage/revisions/CrashTrial.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Points the home trash into a temporary folder while it lives.
class HomeTrash {
public:
    HomeTrash()
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        ::setenv("XDG_DATA_HOME", (m_temp.path() / "data").c_str(), 1);
    }
    ~HomeTrash()
    {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    fs::path folder() const { return m_temp.path() / "data/Trash"; }

private:
    test::TempDir m_temp;
    std::optional<std::string> m_old;
};

TEST(UserTrashTest, ItemsGoToTheHomeTrashWithRecordsAndFreeNames)
{
    HomeTrash home;
    test::TempDir temp;
    for (int n = 0; n < 2; ++n) {
        fs::create_directories(temp.path() / "a b");
        std::ofstream(temp.path() / "a b/img%.jpg") << "photo " << n;
        const TrashedItem trashed = moveToUserTrash(temp.path() / "a b/img%.jpg");
        EXPECT_EQ(trashed.trashedPath, home.folder() / "files" / (n == 0 ? "img%.jpg" : "img% (1).jpg"));
        EXPECT_EQ(test::readNative(trashed.trashedPath), "photo " + std::to_string(n));
        const std::string record = test::readNative(trashed.infoPath);
        EXPECT_THAT(record,
            ::testing::StartsWith(
                "[Trash Info]\nPath=" + (temp.path() / "a%20b/img%25.jpg").string() + "\nDeletionDate="));
        EXPECT_FALSE(fs::exists(temp.path() / "a b/img%.jpg"));
    }
    // A link goes as a link; its target stays.
    fs::create_symlink(temp.path() / "a b", temp.path() / "link");
    const TrashedItem link = moveToUserTrash(temp.path() / "link");
    EXPECT_TRUE(fs::is_symlink(link.trashedPath));
    EXPECT_TRUE(fs::is_directory(temp.path() / "a b"));
}

TEST(UserTrashTest, ItemsOnAnotherFileSystemGoToItsTopDirectoryTrash)
{
    HomeTrash home;
    const fs::path other = "/dev/shm";
    struct stat a {
    }, b{};
    if (::stat(home.folder().parent_path().parent_path().c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs a second file system at /dev/shm";
    const fs::path item = other / ("quillo-trash-" + std::to_string(::getpid()));
    std::ofstream(item) << "x";
    const TrashedItem trashed = moveToUserTrash(item);
    const fs::path ownTrash = other / (".Trash-" + std::to_string(::getuid()));
    const bool shared = fs::is_directory(other / ".Trash");
    if (!shared) {
        EXPECT_EQ(trashed.trashedPath.parent_path(), ownTrash / "files");
    }
    EXPECT_THAT(test::readNative(trashed.infoPath), ::testing::HasSubstr("\nPath=" + item.filename().string() + "\n"))
        << "relative to the top directory";
    fs::remove(trashed.trashedPath);
    fs::remove(trashed.infoPath);
}

constexpr const char* mountChildVariable = "QUILLO_TRASH_MOUNT_CHILD";
constexpr int cannotMount = 77;

// In a mount namespace of its own, a fresh file system at the given folder:
// items on it go to a trash in its top directory, chosen by what is there.
TEST(UserTrashChild, TopDirectoryTrashes)
{
    const char* folder = std::getenv(mountChildVariable);
    if (!folder)
        GTEST_SKIP() << "runs as the child of UserTrashTest";
    const fs::path top = folder;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("tmpfs", top.c_str(), "tmpfs", 0, "mode=0755") != 0)
        std::_Exit(cannotMount);
    const std::string uid = std::to_string(::getuid());
    struct Case {
        const char* name;
        std::function<void()> prepare;
        fs::path trash; // relative to the top directory
    };
    const Case cases[] = {
        {"no shared trash", [] {}, ".Trash-" + uid},
        {"shared trash with the sticky bit",
            [&] {
                fs::create_directory(top / ".Trash");
                ::chmod((top / ".Trash").c_str(), 01777);
            },
            fs::path(".Trash") / uid},
        {"shared trash without the sticky bit",
            [&] {
                fs::create_directory(top / ".Trash");
                ::chmod((top / ".Trash").c_str(), 0777);
            },
            ".Trash-" + uid},
        {"shared trash a link to a sticky folder",
            [&] {
                fs::create_directory(top / "sticky");
                ::chmod((top / "sticky").c_str(), 01777);
                fs::create_directory_symlink(top / "sticky", top / ".Trash");
            },
            ".Trash-" + uid},
        {"user's folder in the shared trash owned by another",
            [&] {
                fs::create_directories(top / ".Trash" / uid);
                ::chmod((top / ".Trash").c_str(), 01777);
                ::chown((top / ".Trash" / uid).c_str(), ::getuid() + 4321, ::getgid());
            },
            ".Trash-" + uid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(top))
            fs::remove_all(entry.path());
        c.prepare();
        fs::create_directories(top / "photos");
        std::ofstream(top / "photos/a b.jpg") << "photo";
        const TrashedItem trashed = moveToUserTrash(top / "photos/a b.jpg");
        EXPECT_EQ(trashed.trashedPath, top / c.trash / "files/a b.jpg");
        EXPECT_EQ(trashed.infoPath, top / c.trash / "info/a b.jpg.trashinfo");
        EXPECT_EQ(test::readNative(trashed.trashedPath), "photo");
        EXPECT_THAT(test::readNative(trashed.infoPath), ::testing::StartsWith("[Trash Info]\nPath=photos/a%20b.jpg\n"));
        EXPECT_FALSE(fs::exists(top / "photos/a b.jpg"));
    }
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(UserTrashTest, ItemsOfAnotherFileSystemGoToTheTrashItsTopDirectoryAllows)
{
    HomeTrash home;
    test::TempDir temp;
    ::setenv(mountChildVariable, temp.path().c_str(), 1);
    const pid_t child = test::spawnChild({"trash-mount-child", "--gtest_filter=UserTrashChild.TopDirectoryTrashes"});
    ::unsetenv(mountChildVariable);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == cannotMount)
        GTEST_SKIP() << "mounting a file system needs a mount namespace of our own";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's cases failed; its output tells which";
}

TEST(FolderCleanupTest, EmptyFoldersGoUpToButNotIncludingTheLibraryFolder)
{
    HomeTrash home;
    test::TempDir temp;
    const fs::path library = temp.path() / "lib";
    fs::create_directories(library / "2021/07");
    fs::create_directories(library / "kept/inner");
    std::ofstream(library / "kept/file.jpg") << "x";
    fs::create_directories(library / "hidden/h");
    std::ofstream(library / "hidden/h/.DS_Store") << "x";
    fs::create_directories(temp.path() / "outside-empty");
    test::runInLoop([&] {
        const URLNode base = urlNode(library);
        cleanupIntermediateFolders(base, urlNode(library / "2021/07"));
        cleanupIntermediateFolders(base, urlNode(library / "kept/inner"));
        cleanupIntermediateFolders(base, urlNode(library / "hidden/h"));
        EXPECT_THROW(cleanupIntermediateFolders(base, urlNode(temp.path() / "outside-empty")), std::logic_error);
    });
    EXPECT_THAT(test::listFiles(library), ::testing::ElementsAre("kept"));
    EXPECT_THAT(test::listFiles(library / "kept"), ::testing::ElementsAre("file.jpg"));
    EXPECT_TRUE(fs::exists(home.folder() / "files/h/.DS_Store")) << "a folder of hidden entries goes to the trash";
    EXPECT_TRUE(fs::exists(temp.path() / "outside-empty"));
}

TEST(FolderCleanupTest, ScaffoldsOfEmptyFoldersDisappear)
{
    test::TempDir temp;
    const fs::path library = temp.path() / "lib";
    fs::create_directories(library / "a/b/c");
    fs::create_directories(library / "a/d");
    fs::create_directories(library / "x/b/c");
    fs::create_directories(library / "x/d");
    std::ofstream(library / "x/d/file") << "x";
    test::runInLoop([&] {
        const URLNode base = urlNode(library);
        cleanupEmptyFolderHierarchy(base, urlNode(library / "a"));
        cleanupEmptyFolderHierarchy(base, urlNode(library / "x"));
        cleanupEmptyFolderHierarchy(base, urlNode(library / "missing"));
    });
    EXPECT_THAT(test::listFiles(library), ::testing::ElementsAre("x"));
    EXPECT_THAT(test::listFiles(library / "x"), ::testing::ElementsAre("d"));
}

} // namespace
} // namespace quillo
