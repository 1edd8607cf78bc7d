// The user's trash and the removal of emptied folders inside the library.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarystorage/storage/FolderCleanup.h"
#include "librarystorage/storage/UserTrash.h"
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
