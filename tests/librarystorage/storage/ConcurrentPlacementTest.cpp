// Another process creating an entry at the very name the storage chose,
// between the check and the move: what it made stays, and the moved item
// takes the next free name.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "librarystorage/storage/FsAccess.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

constexpr int intruderWon = 0;   // it made its entry first
constexpr int intruderLate = 3;  // the name was ours already

// A child process that waits until the folder is next read (the storage
// lists it when it checks a name) and then makes `entry` there: a file, or
// a folder holding a file. It tells its readiness through the pipe and
// ends with intruderWon or intruderLate. Only system calls after the fork.
class Intruder {
public:
    Intruder(const fs::path& folder, const fs::path& entry, bool makeFolder)
    {
        const std::string watched = folder.string();
        const std::string name = entry.string();
        const std::string inner = (entry / "theirs").string();
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid == 0) {
            const int notify = ::inotify_init1(0);
            if (notify < 0 || ::inotify_add_watch(notify, watched.c_str(), IN_CLOSE_NOWRITE | IN_ONLYDIR) < 0)
                ::_exit(1);
            (void)!::write(ready[1], "r", 1);
            alignas(inotify_event) char events[4096];
            for (;;) {
                const ssize_t got = ::read(notify, events, sizeof events);
                if (got <= 0)
                    ::_exit(1);
                // Only the folder's own closing: it has no name.
                if (reinterpret_cast<const inotify_event*>(events)->len == 0)
                    break;
            }
            int fd = -1;
            if (makeFolder) {
                if (::mkdir(name.c_str(), 0755) != 0)
                    ::_exit(errno == EEXIST ? intruderLate : 1);
                fd = ::open(inner.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            } else {
                fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0 && errno == EEXIST)
                    ::_exit(intruderLate);
            }
            if (fd < 0 || ::write(fd, "theirs", 6) != 6)
                ::_exit(1);
            ::close(fd);
            ::_exit(intruderWon);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!started)
            throw std::runtime_error("the intruder did not start");
    }

    // Its exit code; -1 when it never acted (it is then stopped).
    int outcome()
    {
        int status = 0;
        for (int wait = 0; wait < 500; ++wait) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ::usleep(10'000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        return -1;
    }

private:
    pid_t m_pid = -1;
};

class ConcurrentPlacementTest : public ::testing::Test {
protected:
    fs::path path() const { return temp.path() / "lib"; }
    URLNode at(const std::string& relative) const { return urlNode(path() / relative); }

    test::TempDir temp;
};

TEST_F(ConcurrentPlacementTest, AnEntryMadeAtTheChosenNameDuringAMoveIsNeverReplaced)
{
    test::runInLoop([&] {
        test::SampleNodes nodes;
        BramoLibraryStorageFolder storage(urlNode(path()));
        storage.assignLibrary(test::sampleLibrary(path(), &nodes));
        storage.save();
        for (int trial = 0; trial < 10; ++trial) {
            SCOPED_TRACE(trial);
            const fs::path trip = nodes.event.url().toNativePath();
            const std::string n = std::to_string(trial);
            // A file: "a.jpg" is taken, so "a (1).jpg" is chosen.
            {
                std::ofstream(trip / ("a" + n + ".jpg")) << "present";
                std::ofstream(path() / ("src" + n + ".jpg")) << "mine";
                const fs::path chosen = trip / ("a" + n + " (1).jpg");
                Intruder intruder(trip, chosen, false);
                URLLock lock = writeLockURLNodes({urlNode(path())});
                const URLNode placed = moveOrCopyFile(lock, at("src" + n + ".jpg"),
                    getChild(nodes.event.url(), "a" + n + ".jpg"), nodes.event.runtimeID(), false);
                const int result = intruder.outcome();
                ASSERT_TRUE(result == intruderWon || result == intruderLate) << result;
                EXPECT_EQ(test::readNative(placed.toNativePath()), "mine");
                EXPECT_FALSE(fs::exists(path() / ("src" + n + ".jpg")));
                EXPECT_EQ(test::readNative(trip / ("a" + n + ".jpg")), "present");
                if (result == intruderWon) {
                    EXPECT_EQ(test::readNative(chosen), "theirs");
                    EXPECT_EQ(placed, urlNode(trip / ("a" + n + " (2).jpg")));
                } else {
                    EXPECT_EQ(placed, urlNode(chosen));
                }
            }
            // An event's folder: "Rome" is free when checked and made by the intruder.
            {
                const URLNode from = nodes.event.url();
                const fs::path chosen = path() / ("Rome" + n);
                Intruder intruder(path(), chosen, true);
                URLLock lock = writeLockURLNodes({urlNode(path())});
                moveNodeFolder(lock, nodes.event, at("Rome" + n));
                const int result = intruder.outcome();
                ASSERT_TRUE(result == intruderWon || result == intruderLate) << result;
                EXPECT_FALSE(fs::exists(from.toNativePath()));
                EXPECT_EQ(test::readNative(nodes.event.url().toNativePath() / ("a" + n + ".jpg")), "present");
                if (result == intruderWon) {
                    EXPECT_EQ(nodes.event.url(), at("Rome" + n + " (1)"));
                    EXPECT_EQ(test::readNative(chosen / "theirs"), "theirs");
                    EXPECT_FALSE(fs::exists(chosen / ("a" + n + ".jpg")));
                } else {
                    EXPECT_EQ(nodes.event.url(), at("Rome" + n));
                }
            }
        }
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

} // namespace
} // namespace quillo
