// Files read by strong checksum and their weak checksums.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <spdlog/sinks/base_sink.h>
#include <gtest/gtest.h>

#include "base/text/Hex.h"
#include "core/log/Log.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Checks how the storage reads a library file: by strong checksum through loadFileData, and
// through the image cache when it determines a weak checksum. Each test writes real files through
// a FileWorld inside an event loop, disturbs them on disk, then compares the served bytes or the
// exact failure text. The last test hooks a log sink into the cache's parse warning, so that the
// file changes at a known point of each read, and measures the waits between reads. The weak
// checksum stored on the node is checked after success and after failure.
std::string readAll(FileStream stream)
{
    // The string gets its full length first, because the read fills existing bytes through the
    // span and does not grow the string.
    std::string bytes(stream.size(), '\0');
    stream.read(std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
    return bytes;
}

class FileDataTest : public ::testing::Test {
protected:
    // Declared in the fixture, so the folder outlives each FileWorld built in a test body, whose
    // destructor still disposes a storage that works in it.
    test::TempDir temp;
};

TEST_F(FileDataTest, AFileIsServedByItsChecksum)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto file = world.add(world.nodes.folder, "sub/a.jpg", "the content");
        EXPECT_EQ(readAll(world.storage->loadFileData(file.checksum(), false)), "the content");

        // 28 bytes with only the last one set print as 27 zero bytes, hence 54 zeros, followed by
        // AB. This pins leading zeros and upper-case digits in the message.
        FixedBytes<28> unknown{};
        unknown[27] = 0xab;
        EXPECT_EQ(test::messageOf([&] { world.storage->loadFileData(unknown, false); }),
            "No matching file found for hash value: " + std::string(54, '0') + "AB");
    });
}

TEST_F(FileDataTest, ALinkIsNeverServed)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        // The link's target holds the same bytes as the catalogued file, so its checksum would
        // match. A refusal can therefore only come from the file being a link.
        std::ofstream(temp.path() / "secret") << "outside";
        const auto file = world.add(world.nodes.event, "a.jpg", "outside");
        fs::remove(world.trip() / "a.jpg");
        fs::create_symlink(temp.path() / "secret", world.trip() / "a.jpg");
        EXPECT_EQ(test::messageOf([&] { world.storage->loadFileData(file.checksum(), false); }),
            "Failed to physically find file that matches hash value: " + toHex(file.checksum(), true));
        // The two calls fail differently: the lookup by checksum reports that no physical file was
        // found, while the weak checksum names the link itself.
        EXPECT_EQ(test::messageOf([&] { world.storage->determineWeakChecksum(file); }),
            "Refusing to read the symbolic link " + file.url().toString());
    });
}

TEST_F(FileDataTest, TheWeakChecksumFollowsTheContentAndIsStored)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto file = world.add(world.nodes.event, "a.jpg", "first content");
        const auto first = world.storage->determineWeakChecksum(file);
        // The expected value is computed straight from the file, independent of the storage, so a
        // stale or cached result would show up here.
        EXPECT_EQ(first, calculateWeakChecksum(file.url().url()));
        EXPECT_EQ(file.weakChecksum(), first);

        const auto path = world.trip() / "a.jpg";
        std::ofstream(path) << "second content";
        // Both writes can happen within moments of each other, so the time is pushed 5 seconds on
        // to make the change visible to a comparison of modification times.
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
        const auto second = world.storage->determineWeakChecksum(file);
        EXPECT_NE(second, first);
        EXPECT_EQ(second, calculateWeakChecksum(file.url().url()));
        EXPECT_EQ(file.weakChecksum(), second);

        fs::remove(path);
        EXPECT_EQ(test::messageOf([&] { world.storage->determineWeakChecksum(file); }),
            "Failed to lookup file " + file.url().toString());
        // A failed lookup must leave the last good checksum on the node rather than clear it.
        EXPECT_EQ(file.weakChecksum(), second);
    });
}

TEST_F(FileDataTest, AFileHeldElsewhereIsAskedForOnlyWhatTheRemoteHandlerHoldsWhenOnlyExistingIsSet)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        auto& remote = registry::fakes::FakeQuilloFileHandler::fresh();
        const auto file = world.add(world.nodes.event, "a.jpg", "local bytes");
        // With the local copy gone and the node flagged as missing, the bytes have to come from
        // the remote handler. All three texts differ, so the content served tells which source was
        // used.
        fs::remove(world.trip() / "a.jpg");
        file.localFlags().missing(true);
        std::ofstream(temp.path() / "fetched") << "fetched from a peer";
        std::ofstream(temp.path() / "held") << "held in the cache";
        const URL plain = getQuilloFileURL(file);
        // Same address plus a query: the storage has to ask with this form when onlyExisting is
        // set, and with the plain one otherwise.
        URL onlyCached = plain;
        onlyCached.setQuery("only-cached=true");

        struct Case {
            const char* name;
            bool handlerHoldsIt;
            bool onlyExisting;
            const char* served; // null: not found
        };
        // In the first case both sources are registered and the plain one must win. In the last,
        // only the plain source exists, so a storage that fell back to it would serve the fetched
        // text instead of failing.
        const Case cases[] = {
            {"any source", true, false, "fetched from a peer"},
            {"only what it holds", true, true, "held in the cache"},
            {"it holds nothing", false, true, nullptr},
        };
        for (const Case& c : cases) {
            remote.sources.clear();
            remote.sources[plain.toString()] = URL::fromNativePath(temp.path() / "fetched");
            if (c.handlerHoldsIt)
                remote.sources[onlyCached.toString()] = URL::fromNativePath(temp.path() / "held");
            if (c.served)
                EXPECT_EQ(readAll(world.storage->loadFileData(file.checksum(), c.onlyExisting)), c.served) << c.name;
            else
                EXPECT_EQ(test::messageOf([&] { world.storage->loadFileData(file.checksum(), c.onlyExisting); }),
                    "Failed to physically find file that matches hash value: " + toHex(file.checksum(), true))
                    << c.name;
        }
        // The entries point into this test's temporary folder, so they are dropped before that
        // folder goes away.
        remote.sources.clear();
    });
}

// Moves a file's modification time on each time the image cache has read
// it, for the first `changes` reads: a file that keeps being written. The
// cache reports every read of a sidecar that is no XML document, right
// after it took the file's time.
class RewriteAfterEachRead : public spdlog::sinks::base_sink<std::mutex> {
public:
    RewriteAfterEachRead(fs::path file, int changes) : m_file(std::move(file)), m_changes(changes) {}
    int reads() const { return m_reads; }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        // Counting hangs on this exact ending of the cache's message. If the wording changes, no
        // read is counted and the file is never touched, which fails the expected counts.
        if (!std::string_view(message.payload.data(), message.payload.size())
                .ends_with("Failed to parse XMP metadata XML block."))
            return;
        // Reads beyond the limit are still counted but leave the file alone. With 3 changes, reads
        // 1 to 3 move the time and read 4 finds it settled.
        if (++m_reads > m_changes)
            return;
        // The access time is left as it is. The modification time gets a new second for each read,
        // ending in 1, 2, 3 and so on, so no two reads see the same one.
        const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000 + m_reads, 0}};
        ::utimensat(AT_FDCWD, m_file.c_str(), times, 0);
    }
    void flush_() override {}

private:
    fs::path m_file;
    int m_changes;
    // Atomic because reads() is called without the lock that base_sink holds around sink_it_.
    std::atomic<int> m_reads = 0;
};

// The first repeat follows at once and each later one waits 200 ms, so n reads cost n - 2 waits: 4
// reads take 400 ms, 10 reads take 1.6 s. No wait follows the tenth read, which is why settling
// there and giving up take equally long.
TEST_F(FileDataTest, AFileThatKeepsChangingIsReadAgainNineTimesThenGivenUp)
{
    struct Case {
        const char* name;
        int changes; // reads followed by a change
        int reads;
        int waits; // of 200 ms
        bool givesUp;
    };
    const Case cases[] = {
        {"settled", 0, 1, 0, false},
        {"changed during the first read", 1, 2, 0, false},
        {"settles after three changes", 3, 4, 2, false},
        {"settles at the last read", 9, 10, 8, false},
        {"never settles", 1000, 10, 8, true},
    };
    for (const Case& c : cases) {
        test::TempDir folder;
        // The waits are compared for exact equality, which needs a clock that moves only by the
        // requested delays.
        test::runOnVirtualTime([&] {
            test::FileWorld world(folder);
            // Content that is not XML makes the cache log its parse failure on each read, and that
            // message is what drives the sink.
            const auto file = world.add(world.nodes.event, "a.xmp", "no XML at all");
            const FixedBytes<16> before = file.weakChecksum();
            auto sink = std::make_shared<RewriteAfterEachRead>(world.trip() / "a.xmp", c.changes);
            // Added only after the file has been entered, so reads made during the setup are not
            // counted.
            addLogSink(sink);
            const MonoTime start = currentTime();
            const std::string failure = test::messageOf([&] { world.storage->determineWeakChecksum(file); });
            const Duration waited = currentTime() - start;
            // messageOf hands a failure back as text, so this line is also reached when the
            // storage gives up, and no sink stays behind for the next case.
            removeLogSink(sink);
            EXPECT_EQ(sink->reads(), c.reads) << c.name;
            EXPECT_EQ(waited, std::chrono::duration_cast<Duration>(std::chrono::milliseconds(200)) * c.waits)
                << c.name;
            if (c.givesUp) {
                EXPECT_EQ(failure, "File is being modified constantly, cannot determine reliable checksum.");
                // Giving up must not store a checksum taken from a file in motion.
                EXPECT_EQ(file.weakChecksum(), before);
            } else {
                EXPECT_EQ(failure, "(no failure)") << c.name;
                EXPECT_EQ(file.weakChecksum(), calculateWeakChecksum(file.url().url())) << c.name;
            }
        });
    }
}

} // namespace
} // namespace quillo
