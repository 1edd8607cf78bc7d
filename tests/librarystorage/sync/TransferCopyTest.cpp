// Peer streams copied into files: pieces of 524,288 bytes, each byte read
// once, reading overlapped with writing, failures raised after both sides stop.
#include "librarystorage/sync/TransferCopy.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tests/librarystorage/sync/TransferSupport.h"
#include "tests/support/Gate.h"
#include "tests/support/LoopTest.h"
#include "tests/support/RandomBytes.h"

namespace quillo::sync {
namespace {

// An output that keeps what it is given and the size of every write; the
// first write may wait at a gate.
class RecordingOutput final : public RandomAccessStream {
public:
    bool isOpen() const override { return true; }
    bool readable() const override { return false; }
    bool writable() const override { return true; }
    std::size_t read(std::span<std::byte>) override { throw std::logic_error("not readable"); }
    void write(std::span<const std::byte> bytes) override
    {
        // The flag goes up before the gate and down only after the bytes are kept, so a read that
        // runs while the first write waits sees it as true. A write that throws leaves it up.
        writing = true;
        if (firstWriteGate && writes.empty())
            firstWriteGate->pass();
        // The failing write is found by the writes already kept: with failAt 2 the first is
        // recorded, and the second throws while the list holds one entry. Nothing of the failed
        // write reaches content or writes.
        if (failAt && writes.size() + 1 == failAt)
            throw std::runtime_error("Disk full");
        writes.push_back(bytes.size());
        content.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        writing = false;
    }
    void seek(std::uint64_t) override {}
    std::uint64_t tell() const override { return content.size(); }
    std::uint64_t size() const override { return content.size(); }
    void truncate(std::uint64_t) override {}
    void flush() override {}
    void finalize() override {}
    void close() override {}

    std::string content;
    std::vector<std::size_t> writes;
    bool writing = false;
    test::Gate* firstWriteGate = nullptr;
    std::size_t failAt = 0; // the write (counted from 1) that fails; 0: none
};

// A recording output wrapped as the stream to copy into. The stream holds the counted reference;
// output is a plain pointer for looking inside, valid as long as the stream keeps that reference.
struct CopyRun {
    RecordingOutput* output = nullptr;
    FileStream stream;
    CopyRun()
    {
        auto owned = CountedRef<RecordingOutput>::create();
        // Taken before the move below, which hands the reference on to the stream.
        output = owned.get();
        stream = FileStream(CountedRef<RandomAccessStream>(std::move(owned)));
    }
};

TEST(TransferCopyTest, CopiesInPiecesOfHalfAMebibyteReadingEachByteOnce)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> writes;
    };
    // The sizes lie around the piece boundary: nothing at all means no write, an exact piece must
    // not be followed by an empty write, and one byte more makes a second write of 1. For
    // 1,300,000 bytes the last write holds 1,300,000 - 1,048,576 = 251,424.
    const std::vector<Case> cases = {
        {0, {}},
        {1, {1}},
        {transferPieceSize, {transferPieceSize}},
        {transferPieceSize + 1, {transferPieceSize, 1}},
        {1'300'000, {transferPieceSize, transferPieceSize, 1'300'000 - 2 * transferPieceSize}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        test::runInLoop([&] {
            const std::string content = test::randomBytes(c.size, 7);
            auto log = std::make_shared<test::StreamLog>();
            CopyRun run;
            const CopiedContent copied =
                copyAndHash(test::contentStream(content, 100'000, std::string::npos, log), run.stream);
            EXPECT_EQ(copied.size, c.size);
            EXPECT_EQ(copied.checksum, test::checksumOf(content));
            EXPECT_EQ(run.output->content, content);
            EXPECT_EQ(run.output->writes, c.writes);
            EXPECT_EQ(log->delivered, c.size);
        });
    }
}

TEST(TransferCopyTest, ReadsTheNextPieceWhileTheLastOneIsWritten)
{
    test::runInLoop([&] {
        const std::string content = test::randomBytes(2 * transferPieceSize, 3);
        test::Gate gate;
        CopyRun run;
        run.output->firstWriteGate = &gate;
        bool readWhileWriting = false;
        std::size_t offset = 0;
        const PeerInputStream input = [&](char* data, std::size_t size) {
            // From this offset on the first piece has been handed out in full. A copy that waited
            // for its write before reading on would not get here to release the gate. Once the
            // gate is open, later reads leave the noted answer alone.
            if (offset >= transferPieceSize && !gate.open) {
                // The first piece's write is held at the gate: this read overlaps it.
                readWhileWriting = run.output->writing;
                gate.release();
            }
            // At the end of the content the count is 0, which tells the copy that the stream is
            // over.
            const std::size_t count = std::min(size, content.size() - offset);
            std::copy_n(content.data() + offset, count, data);
            offset += count;
            return count;
        };
        copyAndHash(input, run.stream);
        EXPECT_TRUE(readWhileWriting);
        EXPECT_EQ(run.output->content, content);
    });
}

TEST(TransferCopyTest, RaisesFailuresOfEitherSide)
{
    struct Case {
        const char* name;
        std::size_t failReadAfter;
        std::size_t failWrite;
        const char* message;
    };
    // The stream tests its limit before serving a read. After 524,288 bytes the limit of 524,298
    // is not yet reached, so another read still succeeds and a later one throws, with the first
    // piece already complete.
    const std::vector<Case> cases = {
        {"stream", transferPieceSize + 10, 0, "Connection lost"},
        {"output", std::string::npos, 2, "Disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            CopyRun run;
            run.output->failAt = c.failWrite;
            const std::string content = test::randomBytes(3 * transferPieceSize, 1);
            try {
                copyAndHash(test::contentStream(content, transferPieceSize, c.failReadAfter), run.stream);
                // Reached only when the copy returned normally. ADD_FAILURE records the failure
                // without throwing a runtime_error, so the handler below does not swallow it.
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.message);
            }
        });
    }
}

} // namespace
} // namespace quillo::sync
