// A child process moving files from a tmpfs folder into a library on disk
// is killed at random moments: every file is whole at its source or in the
// library, never only as a temporary.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "librarystorage/import/ImportTransfers.h"
#include "tests/librarystorage/revisions/CrashTrial.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/RandomBytes.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

constexpr const char* libraryVariable = "QUILLO_IMPORT_CRASH_LIBRARY";
constexpr const char* sourceVariable = "QUILLO_IMPORT_CRASH_SOURCE";
constexpr int fileCount = 40;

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
            records.push_back({urlNode(fs::path(source) / ("f" + std::to_string(i) + ".jpg")), {}, {}, {}});
        auto operations = imports.importFiles(test::onlyEvent(lib), records, {});
        for (auto& op : operations)
            if (op)
                op.wait();
    });
    std::_Exit(0);
}

TEST(ImportCrashTest, EveryFileIsWholeAtItsSourceOrInTheLibrary)
{
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "No tmpfs folder for the sources";
    std::mt19937 random(std::random_device{}());
    std::map<std::string, int> byContent;
    for (int i = 0; i < fileCount; ++i)
        byContent[contentOf(i)] = i;
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        test::TempDir temp;
        const fs::path library = temp.path() / "lib";
        const fs::path source = fs::path("/dev/shm") / ("quillo-import-crash-" + std::to_string(::getpid()));
        fs::remove_all(source);
        fs::create_directories(source);
        for (int i = 0; i < fileCount; ++i)
            std::ofstream(source / ("f" + std::to_string(i) + ".jpg"), std::ios::binary) << contentOf(i);
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(library));
            storage.assignLibrary(test::sampleLibrary(library));
            storage.dispose(false);
            shutdownDriveWatcher();
        });
        ::setenv(libraryVariable, library.c_str(), 1);
        ::setenv(sourceVariable, source.c_str(), 1);
        const pid_t child = test::spawnChild({"import-crash-child", "--gtest_filter=ImportCrashChild.MovesUntilKilled"});
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(20, 400)(random)));
        test::killChild(child);

        std::set<int> found;
        auto scan = [&](const fs::path& folder) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (!entry.is_regular_file() || entry.path().extension() != ".jpg")
                    continue;
                const std::string name = entry.path().filename().string();
                const auto it = byContent.find(test::readNative(entry.path()));
                if (name.starts_with(".")) // a temporary
                    continue;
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

} // namespace
} // namespace quillo
