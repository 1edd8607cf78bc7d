// Text written into a file block by block, the blocks written while the
// next ones are filled.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/storage/Storage.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/serialize/sdlang/FileStreamOutputSink.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

// Lines, a piece larger than a block and reserved room: over two blocks.
std::string writeSample(OutputSink& sink)
{
    std::string expected;
    for (int i = 0; i < 100'000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        sink.write(line);
        expected += line;
    }
    const std::string large(FileStreamOutputSink::blockSize + 12'345, 'L');
    sink.write(large);
    expected += large;
    for (int i = 0; i < 300'000; ++i) {
        char* out = sink.reserve(4);
        out[0] = static_cast<char>('a' + i % 26);
        sink.commit(1);
        sink.put('\t');
        expected += static_cast<char>('a' + i % 26);
        expected += '\t';
    }
    return expected;
}

FileStream openFile(const std::filesystem::path& path, FileMode mode)
{
    return createFile(urlNode(path).url()).open(mode, IOPriority{0});
}

TEST(FileStreamOutputSinkTest, BlocksArriveWholeAndInOrderInATaskAndOutside)
{
    for (const bool inLoop : {true, false}) {
        SCOPED_TRACE(inLoop ? "in a task" : "outside tasks");
        test::TempDir temp;
        const auto path = temp.path() / "out.txt";
        std::string expected;
        auto write = [&] {
            FileStream stream = openFile(path, FileMode::createTrunc);
            FileStreamOutputSink sink(stream);
            expected = writeSample(sink);
            sink.finish();
            stream.close();
        };
        if (inLoop)
            test::runInLoop(write);
        else
            write();
        EXPECT_GT(expected.size(), 2 * FileStreamOutputSink::blockSize);
        EXPECT_TRUE(test::readNative(path) == expected);
    }
}

// A stream that cannot take bytes: the failure of a block written in the
// background comes out of a later write, or out of finish().
TEST(FileStreamOutputSinkTest, AFailedBlockIsThrown)
{
    test::TempDir temp;
    const auto path = temp.write("read-only.txt", "kept");
    test::runInLoop([&] {
        {
            FileStream stream = openFile(path, FileMode::read);
            FileStreamOutputSink sink(stream);
            EXPECT_THROW(
                {
                    writeSample(sink);
                    sink.finish();
                },
                std::exception);
        }
        {
            FileStream stream = openFile(path, FileMode::read);
            FileStreamOutputSink sink(stream);
            sink.write("short");
            EXPECT_THROW(sink.finish(), std::exception);
        }
    });
    EXPECT_EQ(test::readNative(path), "kept");
}

} // namespace
} // namespace quillo
