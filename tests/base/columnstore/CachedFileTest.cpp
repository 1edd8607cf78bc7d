#include "base/columnstore/CachedFile.h"

#include <fcntl.h>
#include <random>

#include <gtest/gtest.h>

#include "core/runtime/Task.h"
#include "support/DiskWaitSpy.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::columnstore {
namespace {

// Small and large writes, small and large reads and write-backs in random
// order, checked against a plain copy of the content.
TEST(CachedFile, AgreesWithAPlainCopyThroughBlocksExtentsAndWriteBacks)
{
    test::TempDir dir;
    auto path = dir.write("file", std::string(10'000, 'a'));
    std::string model(10'000, 'a');
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int writeBacks = 0;
    CachedFile file(fd, path, 4096, 16384);
    file.setBeforeWriteBack([&] { ++writeBacks; });
    std::mt19937 random(5);
    for (int step = 0; step < 3000; ++step) {
        auto action = random() % 10;
        bool large = random() % 3 == 0;
        std::size_t count = large ? CachedFile::directReadSize + random() % 30000 : 1 + random() % 6000;
        std::uint64_t position = random() % (model.size() + 100);
        if (action < 5) {
            std::string bytes(count, static_cast<char>('b' + step % 20));
            file.write(position, bytes.data(), bytes.size());
            if (model.size() < position + count)
                model.resize(position + count, '\0');
            model.replace(position, count, bytes);
        } else if (action < 9) {
            if (position >= model.size())
                continue;
            count = std::min<std::size_t>(count, model.size() - position);
            std::string back(count, '\0');
            file.read(position, back.data(), count);
            ASSERT_EQ(back, model.substr(position, count)) << "step " << step;
        } else {
            file.writeBack();
            EXPECT_FALSE(file.dirty());
        }
        ASSERT_EQ(file.size(), model.size());
    }
    EXPECT_GT(writeBacks, 10);
    std::string past(1, '\0');
    EXPECT_THROW(file.read(model.size(), past.data(), 1), std::runtime_error);
    file.close();
    EXPECT_EQ(test::readNative(path), model);
}

// Appends at the end, as values are stored, grow one reused buffer: after
// write-backs, syncs and a cut the content still agrees, also where later
// writes land inside bytes that wait to be written.
TEST(CachedFile, AppendsAgreeThroughWriteBacksSyncsAndACut)
{
    test::TempDir dir;
    auto path = dir.write("file", std::string(5000, 'a'));
    std::string model(5000, 'a');
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    CachedFile file(fd, path, 4096, 64 * 1024);
    std::mt19937 random(11);
    for (int step = 0; step < 2000; ++step) {
        std::string bytes(1 + random() % 9000, static_cast<char>('b' + step % 23));
        file.write(model.size(), bytes.data(), bytes.size());
        model += bytes;
        if (step % 7 == 3) { // into what was appended lately
            std::uint64_t at = model.size() - 1 - random() % std::min<std::size_t>(model.size(), 20000);
            std::string over(std::min<std::size_t>(1 + random() % 3000, model.size() - at), 'Z');
            file.write(at, over.data(), over.size());
            model.replace(at, over.size(), over);
        }
        if (step % 5 == 0) {
            std::uint64_t at = random() % model.size();
            std::size_t count = std::min<std::size_t>(1 + random() % 40000, model.size() - at);
            std::string back(count, '\0');
            file.read(at, back.data(), count);
            ASSERT_EQ(back, model.substr(at, count)) << "step " << step;
        }
        if (step % 97 == 0)
            file.sync();
        if (step == 1000) {
            file.truncate(model.size() / 2);
            model.resize(model.size() / 2);
        }
        ASSERT_EQ(file.size(), model.size());
    }
    file.close();
    EXPECT_EQ(test::readNative(path), model);
}

// Block reads, direct reads and the bytes past the file that wait to be
// written, checked against the content.
void readEveryWay(CachedFile& file, const std::string& content)
{
    const std::pair<std::uint64_t, std::size_t> ranges[] = {
        {0, 10}, {5000, 3000}, {4090, 20}, {1000, CachedFile::directReadSize + 5000}, {content.size() - 7, 7},
    };
    for (const auto& [position, count] : ranges) {
        std::string back(count, '\0');
        file.read(position, back.data(), count);
        EXPECT_EQ(back, content.substr(position, count)) << position << "+" << count;
    }
}

TEST(CachedFile, ReadsThatWaitForTheDiskLeaveTheEventLoop)
{
    test::TempDir dir;
    std::string content(100'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 23);
    const auto path = dir.write("file", content);
    const std::string appended(5000, 'z');

    enum class Where { task, taskWithoutSwitches, outsideTasks };
    struct Case {
        const char* name;
        Where where;
        bool onWorkers; // where the waiting reads run
    };
    const Case cases[] = {
        {"in a task", Where::task, true},
        // No task switch may happen: the read waits where it is.
        {"under a yield lock", Where::taskWithoutSwitches, false},
        {"outside tasks", Where::outsideTasks, false},
    };
    for (const auto& c : cases) {
        const test::DiskWaitSpy reads;
        int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        CachedFile file(fd, path, 4096, 64 * 1024);
        file.write(content.size(), appended.data(), appended.size());
        auto body = [&] { readEveryWay(file, content + appended); };
        if (c.where == Where::outsideTasks) {
            body();
        } else {
            test::runInLoop([&] {
                if (c.where == Where::taskWithoutSwitches) {
                    YieldLock noSwitch;
                    body();
                } else {
                    body();
                }
                file.close();
            });
        }
        EXPECT_GT(reads.onWorkers() + reads.elsewhere(), 0) << c.name;
        EXPECT_EQ(reads.onWorkers() > 0, c.onWorkers) << c.name;
        EXPECT_EQ(reads.elsewhere() > 0, !c.onWorkers) << c.name;
    }
}

// Bytes the kernel has in memory are read at once, on the caller's thread.
TEST(CachedFile, ReadsBytesInMemoryWithoutWaiting)
{
    test::TempDir dir;
    const std::string content(50'000, 'q');
    const auto path = dir.write("file", content);
    const auto warm = test::readNative(path);
    const test::DiskWaitSpy reads(true);
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    CachedFile file(fd, path, 4096, 64 * 1024);
    test::runInLoop([&] {
        readEveryWay(file, content);
        file.close();
    });
    EXPECT_EQ(reads.onWorkers() + reads.elsewhere(), 0);
}

} // namespace
} // namespace quillo::columnstore
