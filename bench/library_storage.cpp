// Library folder storage: loading the catalog of a library of 100,000 files
// in 2,000 events, saving it after one event caption changed (against dd
// writing the same bytes with an fsync), and an organize run of the
// unchanged library, watched for opened media files and written entries.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/drives/DriveList.h"
#include "bench/support/LoopStall.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/ScratchFolder.h"
#include "core/runtime/Task.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

// 2,000 × 50 gives the 100,000 files.
constexpr int eventCount = 2'000;
constexpr int filesPerEvent = 50;
// Must match the name the storage gives its library file, as the benchmarks measure, copy and
// compare the file under this path.
const std::string libraryFileName = "Quillo Library File.quillonode";

// A library folder written once per process: events at their pattern
// places (so organising has nothing to do), only the library file written;
// every file exists on disk (empty).
const fs::path& libraryFolder()
{
    // The lambda runs once, on the first call. The scratch folder is static as well because the
    // returned path lies inside it and is used long after the lambda has ended.
    static const fs::path folder = [] {
        static const bench::ScratchFolder scratch("storage");
        const fs::path base = scratch.path() / "lib";
        test::runInLoop([&] {
            auto library = std::make_unique<Library>();
            RootNodeData root;
            root.name = Text("storage bench");
            library->initializeRootNode(std::move(root));
            library->rootNode().shoeBox(library->create(ShoeBoxNodeData{}));
            for (int e = 0; e < eventCount; ++e) {
                EventNodeData event;
                // Spreads events over 25 days in 12 months, 300 to a year, so each has a day of
                // its own and no day exceeds 25, which every month has. Event 1999 falls on
                // 2006-08-25: 1999 / 300 = 6, 1999 / 25 % 12 = 7 and 1999 % 25 = 24.
                const DateTime day{static_cast<std::int16_t>(2000 + e / 300),
                    static_cast<std::uint8_t>(1 + e / 25 % 12), static_cast<std::uint8_t>(1 + e % 25), 12, 0, 0};
                event.caption = Text(fmt::format("Day {}", e));
                event.keyTime = day;
                // The node path is percent-encoded, while the folder on disk has real spaces:
                // 2006/08-25%20Day%201999 stands for "2006/08-25 Day 1999". The two formats have
                // to be changed together, or the events no longer point at their folders.
                event.localPath
                    = NodePath(Text(fmt::format("{}/{:02}-{:02}%20Day%20{}", day.year, day.month, day.day, e)));
                const fs::path folder = base / fmt::format("{}/{:02}-{:02} Day {}", day.year, day.month, day.day, e);
                fs::create_directories(folder);
                for (int f = 0; f < filesPerEvent; ++f) {
                    ::close(::open((folder / fmt::format("DSC{:05}.ARW", f)).c_str(), O_WRONLY | O_CREAT, 0644));
                    FileNodeData file;
                    file.path = NodePath(Text(fmt::format("DSC{:05}.ARW", f)));
                    file.caption = Text(fmt::format("Frame {}", f));
                    // Numbers the files across the whole library up to 99,999, or 0x01869F, so
                    // three bytes are enough to give each file a different checksum.
                    const int n = e * filesPerEvent + f;
                    file.checksum[0] = static_cast<std::uint8_t>(n);
                    file.checksum[1] = static_cast<std::uint8_t>(n >> 8);
                    file.checksum[2] = static_cast<std::uint8_t>(n >> 16);
                    event.files.add(library->create(std::move(file)));
                }
                library->rootNode().events().add(library->create(std::move(event)));
            }
            BramoLibraryStorageFolder storage(urlNode(base));
            // Hands over ownership; library is null from here on.
            storage.assignLibrary(std::move(library));
            storage.dispose(false);
            shutdownDriveWatcher();
        });
        return base;
    }();
    return folder;
}

void BM_LoadCatalog(benchmark::State& state)
{
    // Called before anything is measured, because the first call builds the whole library.
    const fs::path& base = libraryFolder();
    ::malloc_trim(0);
    // Read after malloc_trim has returned free heap memory to the system, so that less of what
    // building the library left behind counts as the starting level.
    const std::int64_t rssBefore = bench::currentRSS();
    // Restarts the peak, which would otherwise include the building of the library.
    bench::resetPeakRSS();
    double stall = 0;
    for (auto _ : state) {
        stall = std::max(stall, bench::longestStallMs([&] {
            // A new storage for each iteration, so every load starts from the folder. Disposing of
            // it is part of the measured time.
            BramoLibraryStorageFolder storage(urlNode(base));
            storage.load();
            storage.dispose(true);
        }));
    }
    state.counters["files"] = eventCount * filesPerEvent;
    // Counted in units of 1,000,000 bytes, unlike the memory figures below, which use 1,048,576.
    state.counters["catalogMB"] = static_cast<double>(fs::file_size(base / libraryFileName)) / 1e6;
    state.counters["longestStallMs"] = stall;
    state.counters["rssBeforeMiB"] = static_cast<double>(rssBefore) / (1 << 20);
    state.counters["peakRSSMiB"] = static_cast<double>(bench::peakRSSSinceReset()) / (1 << 20);
}
// Uses wall-clock time, since CPU time would leave out waiting for the disk.
BENCHMARK(BM_LoadCatalog)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// Rewrites the library file and one event file.
void BM_SaveAfterCaptionEdit(benchmark::State& state)
{
    const fs::path& base = libraryFolder();
    // Static because the framework may call this function several times while it looks for a
    // suitable iteration count; the catalog is then loaded only once. The storage is kept until
    // the process ends, and event refers into its library.
    static BramoLibraryStorageFolder* storage = nullptr;
    static Node<EventNodeData> event;
    if (!storage) {
        test::runInLoop([&] {
            storage = new BramoLibraryStorageFolder(urlNode(base));
            // Keeps the last event visited; which one it is does not matter.
            storage->load().rootNode().events().get().forEach([&](Node<EventNodeData> e) { event = e; });
            shutdownDriveWatcher();
        });
    }
    // All saves in one loop, as in the server, where the drive list is not
    // read again for each save.
    int n = 0;
    // The iterations run inside the measured function, so the stall is the longest over all saves.
    const double stall = bench::longestStallMs([&] {
        for (auto _ : state) {
            // The rising number gives consecutive saves different text, "edit 1", then "edit 2".
            event.description(Text(fmt::format("edit {}", ++n)));
            storage->save();
        }
    });
    // The size of the library file alone, without the event file; it is also the amount dd copies
    // below.
    state.counters["bytesWritten"] = static_cast<double>(fs::file_size(base / libraryFileName));
    state.counters["longestStallMs"] = stall;
}
BENCHMARK(BM_SaveAfterCaptionEdit)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The same bytes written by dd with an fsync, as the reference for the save.
void BM_DdFsyncSameBytes(benchmark::State& state)
{
    const fs::path& base = libraryFolder();
    // The quotes are needed for the spaces in the library file's name. The copy goes next to the
    // library folder, not into it, where it would become part of the watched and organized tree.
    // The time includes starting a shell and dd.
    const std::string command = fmt::format("dd if='{}' of='{}' bs=1M conv=fsync status=none",
        (base / libraryFileName).string(), (base.parent_path() / "dd-copy").string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("dd failed");
}
BENCHMARK(BM_DdFsyncSameBytes)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// Watches the library folder and its event folders for file openings and
// changes of entries, from this process or any other.
class FolderWatch {
public:
    // Non-blocking, so that drain() can read until nothing is left instead of waiting for the next
    // event.
    explicit FolderWatch(const fs::path& base) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        constexpr std::uint32_t mask = IN_OPEN | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_MODIFY
            | IN_ATTRIB | IN_CLOSE_WRITE;
        ::inotify_add_watch(m_fd, base.c_str(), mask);
        // An inotify watch covers one folder and not its subfolders, so each gets its own. Folders
        // created later are not watched.
        for (const auto& entry : fs::recursive_directory_iterator(base))
            if (entry.is_directory())
                ::inotify_add_watch(m_fd, entry.path().c_str(), mask);
    }
    // Closing the descriptor also removes its watches.
    ~FolderWatch() { ::close(m_fd); }

    // Files opened (folders not counted) and entries changed since the last call.
    void drain(int& filesOpened, int& entriesChanged, bool& overflowed)
    {
        // Aligned because the bytes are read in place as inotify_event records.
        alignas(inotify_event) char buffer[65536];
        for (ssize_t got; (got = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // On overflow the kernel has dropped events, so the counts are then only lower
                // bounds. The opening of a folder matches none of the three branches and is
                // ignored.
                if (event->mask & IN_Q_OVERFLOW)
                    overflowed = true;
                else if ((event->mask & IN_OPEN) && !(event->mask & IN_ISDIR))
                    ++filesOpened;
                else if (!(event->mask & IN_OPEN))
                    ++entriesChanged;
                // Records vary in length: the fixed header is followed by len bytes of name,
                // padding included.
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    int m_fd;
};

void BM_OrganizeUnchangedLibrary(benchmark::State& state)
{
    const fs::path& base = libraryFolder();
    // Static for the same reason as in the save benchmark: loading and settling happen once,
    // however often the framework calls this function.
    static BramoLibraryStorageFolder* storage = nullptr;
    if (!storage) {
        test::runInLoop([&] {
            storage = new BramoLibraryStorageFolder(urlNode(base));
            storage->load();
            storage->organize(false); // settles whatever loading left dirty
            shutdownDriveWatcher();
        });
    }
    FolderWatch watch(base);
    int filesOpened = 0;
    int entriesChanged = 0;
    bool overflowed = false;
    // Discards what setting up the watches caused, such as the folder walk opening folders already
    // being watched. The counts go back to zero, but an overflow stays noted.
    watch.drain(filesOpened, entriesChanged, overflowed);
    filesOpened = entriesChanged = 0;
    struct stat before {};
    ::stat((base / libraryFileName).c_str(), &before);
    double stall = 0;
    for (auto _ : state)
        stall = std::max(stall, bench::longestStallMs([&] { storage->organize(false); }));
    // The first look since the loop began, so the counts are totals over all iterations and the
    // kernel had to queue every event until now.
    watch.drain(filesOpened, entriesChanged, overflowed);
    struct stat after {};
    ::stat((base / libraryFileName).c_str(), &after);
    // A new inode means the file was replaced by another one. Writing into the existing file would
    // keep the inode and show up in entriesChanged instead.
    state.counters["catalogRewritten"] = before.st_ino == after.st_ino ? 0 : 1;
    state.counters["filesOpened"] = filesOpened;
    state.counters["entriesChanged"] = entriesChanged;
    // If this is 1, zeros in the two counts above prove nothing.
    state.counters["eventsLost"] = overflowed ? 1 : 0;
    state.counters["longestStallMs"] = stall;
}
BENCHMARK(BM_OrganizeUnchangedLibrary)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
