/*
 * Checks how the bytes of a library file reach a peer: first the stream alone, over an in-memory
 * source that notes the reads made of it, then the whole way through the REST route. Both tests
 * collect the output with drain() in 64 KiB pieces and compare it with the random bytes that went
 * in. The route test also covers who may read, and the answer for a hash that no file has.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "librarystorage/sync/LocalLibraryFileStream.h"
#include "tests/librarystorage/sync/LocalLibraryAPIFixture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/RandomBytes.h"

namespace quillo::sync {
namespace {

using peerapi::Caller;
using peerapi::PeerAPIFixture;

// A stream over bytes in memory that records the size of every read it is asked for.
class RecordingStream final : public RandomAccessStream {
public:
    // The two references point into the test and must outlive this stream: read() appends to
    // m_asks and the destructor sets m_released.
    RecordingStream(std::string content, std::vector<std::size_t>& asks, bool& released)
        : m_content(std::move(content)), m_asks(asks), m_released(released)
    {
    }
    ~RecordingStream() override { m_released = true; }

    bool isOpen() const override { return true; }
    bool readable() const override { return true; }
    bool writable() const override { return false; }
    std::size_t read(std::span<std::byte> buffer) override
    {
        // Records the size asked for, not the size given, so the read that finds the end shows up
        // as a full piece too.
        m_asks.push_back(buffer.size());
        const std::size_t count = std::min(buffer.size(), m_content.size() - m_position);
        std::memcpy(buffer.data(), m_content.data() + m_position, count);
        m_position += count;
        return count;
    }
    void write(std::span<const std::byte>) override { throw std::logic_error("read only"); }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::uint64_t tell() const override { return m_position; }
    std::uint64_t size() const override { return m_content.size(); }
    void truncate(std::uint64_t) override { throw std::logic_error("read only"); }
    void flush() override {}
    void finalize() override {}
    void close() override {}

private:
    std::string m_content;
    std::size_t m_position = 0;
    std::vector<std::size_t>& m_asks;
    bool& m_released;
};

// Everything a stream gives, asked for in pieces of "piece" bytes as the HTTP server asks.
std::string drain(const PeerInputStream& stream, std::size_t piece)
{
    std::string all;
    std::vector<char> buffer(piece);
    // Only a count of 0 ends the loop, so a stream may give less than asked before its end.
    while (std::size_t count = stream(buffer.data(), buffer.size())) {
        EXPECT_LE(count, piece);
        all.append(buffer.data(), count);
    }
    return all;
}

TEST(LocalLibraryAPIFileDataTest, TheStorageIsReadAheadInPiecesOf512KiBAndReleasedAfterTheLast)
{
    quillo::test::runInLoop([] {
        struct Case {
            std::size_t size;
            std::size_t storageReads; // the last one finds the end
        };
        // Two and a half pieces, 1310720 bytes, take two full reads, one that gives 262144 bytes
        // and one that gives nothing: four. A size of exactly one piece needs its second read
        // because a full piece does not tell that the end is reached.
        for (Case c : {Case{0, 1}, Case{1, 2}, Case{fileDataPieceSize, 2}, Case{5 * fileDataPieceSize / 2, 4}}) {
            SCOPED_TRACE(c.size);
            const std::string content = quillo::test::randomBytes(c.size, 42);
            std::vector<std::size_t> asks;
            bool released = false;
            ConnectionTracker tracker;
            PeerInputStream stream = trackedFileStream(
                FileStream(CountedRef<RecordingStream>::create(content, asks, released)), tracker);
            std::string first(64 * 1024, '\0');
            first.resize(stream(first.data(), first.size()));
            // A whole piece read, the next one is asked for while this one is handed out.
            EXPECT_EQ(asks.size(), c.size >= fileDataPieceSize ? 2u : 1u);
            EXPECT_EQ(first + drain(stream, 64 * 1024), content);
            EXPECT_EQ(asks, std::vector<std::size_t>(c.storageReads, fileDataPieceSize));
            // The stream is still in scope here, so it let go of the file at the end of the data
            // and not in its own destructor. One more call then gives 0 again.
            EXPECT_TRUE(released);
            char byte;
            EXPECT_EQ(stream(&byte, 1), 0u);
        }
    });
}

TEST(LocalLibraryAPIFileDataTest, AMemberReadsTheFileAsStoredThroughTheRestRoute)
{
    quillo::test::runOnVirtualTime([] {
        PeerAPIFixture x;
        const Caller member(9), pairedOnly(5);
        x.pair(member);
        x.pair(pairedOnly);
        const std::string content = quillo::test::randomBytes(3 * fileDataPieceSize + 12345, 43);
        // fileHash is a fixed pattern, not computed from the content, so the route finds the file
        // by the checksum in the library's record.
        const NodeID instance = x.loadLibraryWithFile(content, member);

        EXPECT_EQ(x.answer(&pairedOnly, "GET", x.fileDataTarget(instance)), "403 Not allowed to access this resource.");
        HttpResponse response = x.dispatch(&member, "GET", x.fileDataTarget(instance));
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(response.header("Content-Type").value_or(""), "application/octet-stream");
        ASSERT_TRUE(response.bodyReader);
        EXPECT_EQ(drain(response.bodyReader, 64 * 1024), content);

        StrongChecksum unknown{};
        unknown.fill(8);
        std::string hex;
        // Each of the 28 bytes of value 8 prints as two hex digits.
        for (int i = 0; i < 28; ++i)
            hex += "08";
        EXPECT_EQ(x.answer(&member, "GET",
                           "/libraries/file_data?" + x.instanceQuery(instance) + "&" + x.bytesQuery("file_hash", unknown)),
                  "500 No matching file found for hash value: " + hex);
    });
}

} // namespace
} // namespace quillo::sync
