// A child process moving files from a tmpfs folder into a library on disk
// is killed at random moments: every file is whole at its source or in the
// library, never only as a temporary. A move whose copy fails on a full
// disk keeps its source and leaves no temporary.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "librarystorage/import/ImportTransfers.h"
#include "tests/librarystorage/revisions/CrashTrial.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/KillSeed.h"
#include "tests/support/LoopTest.h"
#include "tests/support/RandomBytes.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Both folders reach the child through its environment, which it inherits when spawned; if either
// variable is unset, as in an ordinary run of all tests, the child test skips itself.
constexpr const char* libraryVariable = "QUILLO_IMPORT_CRASH_LIBRARY";
constexpr const char* sourceVariable = "QUILLO_IMPORT_CRASH_SOURCE";
constexpr int fileCount = 40;

// The size and the seed both grow with the index: file 0 has 150,000 bytes and file 39 has
// 189,000. No two contents are equal, so the bytes alone tell which file a copy is.
std::string contentOf(int i) { return test::randomBytes(150'000 + i * 1000, 100 + i); }

TEST(ImportCrashChild, MovesUntilKilled)
{
    const char* library = std::getenv(libraryVariable);
    const char* source = std::getenv(sourceVariable);
    if (!library || !source)
        GTEST_SKIP() << "runs as the child of ImportCrashTest";
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(fs::path(library)));
        Library& lib = storage.load();
        ImportTransfers imports(lib);
        std::vector<ImportedFileInfo> records;
        for (int i = 0; i < fileCount; ++i)
            records.push_back({urlNode(fs::path(source) / fmt::format("f{}.jpg", i)), {}, {}, {}});
        auto operations = imports.importFiles(test::onlyEvent(lib), records, {});
        // Waiting here keeps the process inside the transfers until the kill arrives; entries
        // without an operation are passed over.
        for (auto& op : operations)
            if (op)
                op.wait();
    });
    // A child that finishes before the kill ends here without running exit handlers or static
    // destructors, so nothing after the loop touches the disk.
    std::_Exit(0);
}

TEST(ImportCrashTest, EveryFileIsWholeAtItsSourceOrInTheLibrary)
{
    // A rename from tmpfs to a library on another file system fails with EXDEV, so the move has to
    // copy first and then remove the source. That gives the kill a half-written copy to hit.
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "No tmpfs folder for the sources";
    std::mt19937_64 random(test::killTestSeed());
    // Maps contents back to the file's index, so a copy is recognised whatever name it has in the
    // library.
    std::map<std::string, int> byContent;
    for (int i = 0; i < fileCount; ++i)
        byContent[contentOf(i)] = i;
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        test::TempDir temp;
        const fs::path library = temp.path() / "lib";
        // The process id keeps test processes running side by side apart. All trials of one
        // process share the folder, so it is cleared before the sources are written anew.
        const fs::path source = fs::path("/dev/shm") / ("quillo-import-crash-" + std::to_string(::getpid()));
        fs::remove_all(source);
        fs::create_directories(source);
        for (int i = 0; i < fileCount; ++i)
            std::ofstream(source / fmt::format("f{}.jpg", i), std::ios::binary) << contentOf(i);
        // The child calls load(), so the library must be set up and closed here before the child
        // starts.
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(library));
            storage.assignLibrary(test::sampleLibrary(library));
            storage.dispose(false);
            shutdownDriveWatcher();
        });
        ::setenv(libraryVariable, library.c_str(), 1);
        ::setenv(sourceVariable, source.c_str(), 1);
        const pid_t child = test::spawnChild({"import-crash-child", "--gtest_filter=ImportCrashChild.MovesUntilKilled"});
        // The delay lies between 20 and 400 ms, ends included, so the kill can fall while the
        // child still loads, between two files or within a copy.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(20, 400)(random)));
        test::killChild(child);

        // A set counts a file once even if the kill came after its copy was complete and before
        // its source was removed. All 40 indices must be in it after both scans.
        std::set<int> found;
        auto scan = [&](const fs::path& folder) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (!entry.is_regular_file() || entry.path().extension() != ".jpg")
                    continue;
                const std::string name = entry.path().filename().string();
                const auto it = byContent.find(test::readNative(entry.path()));
                // A temporary may be partial, so it is passed over before the check for torn
                // files. It is not counted as found either: a file left only as a temporary makes
                // the total fall below 40.
                if (name.starts_with(".")) // a temporary
                    continue;
                // A failed ASSERT leaves only this lambda, so the rest of the folder goes
                // unscanned while the trial still reaches its count check.
                ASSERT_NE(it, byContent.end()) << "torn file " << entry.path();
                found.insert(it->second);
            }
        };
        scan(source);
        const std::size_t atSource = found.size();
        scan(library / "2020/07-01 Trip");
        std::printf("trial %d: %zu at the source\n", trial, atSource);
        EXPECT_EQ(found.size(), static_cast<std::size_t>(fileCount));
        fs::remove_all(source);
    }
    ::unsetenv(libraryVariable);
    ::unsetenv(sourceVariable);
}

constexpr const char* fullDiskVariable = "QUILLO_IMPORT_FULL_DISK_FOLDER";
// The child's exit status when its namespaces or mount cannot be set up. It differs from 0 and 1,
// the results gtest gives for passed and failed runs.
constexpr int noNamespaces = 77;

// The flush comes before the stream is tested because the kernel refuses a bad write to a /proc
// file only when the bytes reach it; unflushed text would fail in the destructor, after the result
// was returned.
bool writeText(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Runs in user and mount namespaces of its own, with the library on a
// small file system of its own and the sources on another one.
TEST(ImportFullDiskChild, MovesOntoAFullDisk)
{
    const char* folder = std::getenv(fullDiskVariable);
    if (!folder)
        GTEST_SKIP() << "runs as the child of ImportCrashTest.AMoveOntoAFullDiskKeepsItsSource";
    const fs::path small = fs::path(folder) / "small";
    // The ids are read before unshare, since in a new user namespace without a mapping both calls
    // return the overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // The order matters: an unprivileged process may write gid_map only after denying setgroups.
    // For uid 1000 the map is "0 1000 1", which makes the caller root inside the namespace; the
    // first failing step stops the chain.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        ::mount("none", small.c_str(), "tmpfs", 0, "size=512k") != 0)
        std::_Exit(noNamespaces);
    const fs::path library = small / "lib";
    const fs::path source = fs::path("/dev/shm") / ("quillo-import-full-" + std::to_string(::getpid()));
    fs::create_directories(source);
    // The file system holds 512 KiB, or 524,288 bytes: the 2,000,000 bytes of the big file cannot
    // fit, while the 10,000 of the little one can once the failed copy has given its space back.
    const std::string big = test::randomBytes(2'000'000, 7);
    const std::string little = test::randomBytes(10'000, 8);
    std::ofstream(source / "big.jpg", std::ios::binary) << big;
    std::ofstream(source / "little.jpg", std::ios::binary) << little;
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(library));
        storage.assignLibrary(test::sampleLibrary(library));
        ImportTransfers imports(storage.library());
        const std::vector<ImportedFileInfo> records{{urlNode(source / "big.jpg"), {}, {}, {}},
                                                    {urlNode(source / "little.jpg"), {}, {}, {}}};
        auto operations = imports.importFiles(test::onlyEvent(storage.library()), records, {});
        ASSERT_EQ(operations.size(), 2u);
        ASSERT_TRUE(operations[0] && operations[1]);
        std::string failure;
        // The copy's failure comes out of wait() as an exception. If none is thrown, the text
        // stays empty and the search for the message below fails the test.
        try {
            operations[0].wait();
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
        operations[1].wait();
        const auto failed = operations[0].node();
        // The failed node stays in the library, marked as importing and missing and still naming
        // its source, but its source no longer counts as being imported.
        EXPECT_TRUE(failed.localFlags().importing());
        EXPECT_TRUE(failed.localFlags().missing());
        EXPECT_EQ(failed.importSourceURL(), urlNode(source / "big.jpg"));
        EXPECT_FALSE(imports.isBeingImported(urlNode(source / "big.jpg")));
        EXPECT_FALSE(operations[1].node().localFlags().importing());
        storage.dispose(true);
        shutdownDriveWatcher();
    });
    // The failed source is whole where it was; the other one moved.
    EXPECT_TRUE(test::readNative(source / "big.jpg") == big);
    EXPECT_FALSE(fs::exists(source / "little.jpg"));
    EXPECT_TRUE(test::readNative(library / "2020/07-01 Trip/little.jpg") == little);
    EXPECT_FALSE(fs::exists(library / "2020/07-01 Trip/big.jpg"));
    for (const auto& entry : fs::recursive_directory_iterator(library))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    // The small file system goes away with the child's mount namespace, but /dev/shm is shared
    // with the rest of the system, so its folder has to be removed by hand.
    fs::remove_all(source);
}

// Namespaces belong to the process that enters them, so the move runs in a child and this test
// judges it by its exit status alone.
TEST(ImportCrashTest, AMoveOntoAFullDiskKeepsItsSource)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "No tmpfs folder for the sources";
    test::TempDir temp;
    // The child mounts over this folder, so it must exist beforehand.
    fs::create_directories(temp.path() / "small");
    ::setenv(fullDiskVariable, temp.path().c_str(), 1);
    const pid_t child = test::spawnChild({"import-full-disk-child", "--gtest_filter=ImportFullDiskChild.*"});
    ::unsetenv(fullDiskVariable);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal fails here, before its status is read as an exit code.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == noNamespaces)
        GTEST_SKIP() << "No user and mount namespaces for a small file system";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace quillo
