/*
 * Checks the stream that reads a file block by block over a socket, and the function that picks
 * directory offsets out of a TIFF's first bytes. For the stream, a FileServer thread answers
 * requests from a vector and counts them, so each case can compare the bytes read and also the
 * traffic they cost. For the hints, tiff() builds small headers in memory, and no socket is
 * involved.
 */
#include <array>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "imageio/raw/RawRemoteInputStream.h"
#include "imageio/raw/RawTiffHints.h"
#include "imageio/raw/RawWorkerChannel.h"
#include "imageio/raw/RawWorkerProtocol.h"
#include "imageio/raw/UniqueDescriptor.h"

namespace quillo {
namespace {

using namespace raw_worker;

// The pattern must not repeat from block to block, or a block from a wrong offset would go
// unnoticed. i * 7 alone repeats every 256 bytes; with i / 251 added, bytes 4096 apart differ by
// 16 or 17.
std::vector<std::uint8_t> numbered(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// The server's side of file reads over a socket pair, counting them.
class FileServer {
public:
    explicit FileServer(const std::vector<std::uint8_t>& file) : m_file(file)
    {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        m_worker.reset(ends[0]);
        m_server.reset(ends[1]);
        // Started last, as serve() uses the socket set just above.
        m_thread = std::thread([this] { serve(); });
    }
    // The shutdown ends the stream for serve(), whose receiveAll then fails and lets the thread
    // finish. Without it the join would wait forever.
    ~FileServer()
    {
        ::shutdown(m_worker.get(), SHUT_RDWR);
        m_thread.join();
    }

    int workerEnd() const { return m_worker.get(); }
    // Atomic because the server thread counts while the test thread reads.
    std::atomic<int> reads{0};
    std::atomic<std::uint64_t> bytes{0};

private:
    void serve()
    {
        for (;;) {
            MessageHeader header{};
            ReadRequest request{};
            // The header is taken off the socket but not looked at: each message counts as a read
            // request.
            if (!receiveAll(m_server.get(), {reinterpret_cast<std::uint8_t*>(&header), sizeof header})
                || !receiveAll(m_server.get(), {reinterpret_cast<std::uint8_t*>(&request), sizeof request}))
                return;
            // A request running past the end is cut to what the file holds. Its offset must lie
            // within the file, since the subtraction is unsigned.
            const std::size_t length = std::min<std::uint64_t>(request.length, m_file.size() - request.offset);
            const ReadReply reply{1, static_cast<std::uint32_t>(length)};
            // Counted before the reply goes out, so a reader that has its bytes also finds them in
            // the counts.
            ++reads;
            bytes += length;
            sendParts(m_server.get(), {bytesOf(reply), {m_file.data() + request.offset, length}});
        }
    }

    // Held by reference: the vector must outlive the server.
    const std::vector<std::uint8_t>& m_file;
    UniqueDescriptor m_worker;
    UniqueDescriptor m_server;
    std::thread m_thread;
};

TEST(RawRemoteInputStream, FetchesSmallBlocksThatGrowWhileReadsGoOnInOrder)
{
    const auto file = numbered(3 << 20);
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::size_t>> reads; // offset, length
        std::vector<FileBlock> ahead;
        int requests;
        std::uint64_t bytes;
    };
    std::vector<std::pair<std::uint64_t, std::size_t>> inOrder;
    for (std::uint64_t offset = 0; offset < (1 << 20); offset += 100)
        inOrder.emplace_back(offset, 100);
    const FileBlock first{0, {file.begin(), file.begin() + 4096}};
    const FileBlock far{2 << 20, {file.begin() + (2 << 20), file.begin() + (2 << 20) + 4096}};
    // In the first case the six growing blocks make 252 KiB, and three of 256 KiB reach 1020, so a
    // megabyte takes a tenth request. Far apart, blocks stay at 4096 bytes, and the read at 20 is
    // served from the block fetched for offset 10. A large read is fetched at its exact length.
    // The read at 4000 crosses the end of the block sent ahead, and the fetch that follows is
    // already 8192 bytes.
    const Case cases[] = {
        // 4, 8, ..., 128, then 256 KiB at a time.
        {"a megabyte in small reads", inOrder, {}, 10, 4096u * (1 + 2 + 4 + 8 + 16 + 32 + 64 * 4)},
        {"small reads far apart", {{10, 4}, {1 << 20, 2}, {(2 << 20) + 100, 12}, {20, 8}}, {}, 3, 3 * 4096},
        {"a large read", {{5000, 300000}}, {}, 1, 300000},
        {"reads within the blocks sent ahead", {{10, 4}, {(2 << 20) + 100, 12}, {3000, 1000}}, {first, far}, 0, 0},
        {"reads on after the first block", {{4000, 200}}, {first}, 1, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so its counts start at zero.
        FileServer server(file);
        {
            RawWorkerChannel channel(server.workerEnd());
            RawRemoteInputStream stream(channel, file.size(), c.ahead);
            for (const auto& [offset, length] : c.reads) {
                std::vector<std::uint8_t> got(length);
                // There is a seek before each read, also for reads in order, so a seek to the
                // current position must not stop the blocks from growing.
                stream.seek(offset);
                stream.readExactly(got);
                ASSERT_TRUE(std::equal(got.begin(), got.end(), file.begin() + offset));
            }
        }
        ::shutdown(server.workerEnd(), SHUT_WR);
        EXPECT_EQ(server.reads, c.requests);
        EXPECT_EQ(server.bytes, c.bytes);
    }
}

// A TIFF header and first directory of the given entries (tag, type,
// count, value), then the bytes "tail".
std::vector<std::uint8_t> tiff(bool bigEndian, std::vector<std::array<std::uint32_t, 4>> entries,
                               std::uint32_t next = 0, std::vector<std::uint32_t> tail = {})
{
    std::vector<std::uint8_t> bytes;
    auto put = [&](std::uint32_t value, int length) {
        for (int i = 0; i < length; ++i) {
            // Picks the byte to write next: 42 in two bytes becomes 2A 00 in little-endian order
            // and 00 2A in big-endian order.
            const int shift = 8 * (bigEndian ? length - 1 - i : i);
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    bytes.push_back(bigEndian ? 'M' : 'I');
    bytes.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    // The first directory follows the 8-byte header directly.
    put(8, 4);
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const auto& [tag, type, count, value] : entries) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        put(value, 4);
    }
    put(next, 4);
    for (const std::uint32_t value : tail)
        put(value, 4);
    return bytes;
}

TEST(RawTiffHints, PointsToTheDirectoriesOfTheFirstOne)
{
    constexpr std::uint32_t LONG = 4;
    constexpr std::uint32_t IFD = 13;
    constexpr std::uint64_t fileSize = 1 << 20;
    // Two entries end at 8 + 2 + 24 + 4 = 38: a list placed there.
    const std::uint32_t list = 38;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint64_t> hints;
    };
    // Hints keep the order of the entries, with the next directory last. A list of sub-directories
    // within the bytes is followed; one elsewhere, as at 500000, becomes a hint itself. An offset
    // equal to the file's size is already outside, 4 falls in the header, and 7000 given twice
    // counts once.
    const Case cases[] = {
        {"EXIF, GPS and the next directory",
         tiff(false, {{0x8769, LONG, 1, 5000}, {0x8825, IFD, 1, 9000}, {0x0110, 2, 20, 100}}, 70000),
         {5000, 9000, 70000}},
        {"big-endian", tiff(true, {{0x8769, LONG, 1, 5000}}), {5000}},
        {"sub-directories listed in the bytes", tiff(false, {{0x014A, LONG, 2, list}, {0x8769, LONG, 1, 300}}, 0, {800000, 600000}),
         {800000, 600000, 300}},
        {"sub-directories listed elsewhere", tiff(false, {{0x014A, LONG, 3, 500000}}), {500000}},
        {"pointers past the file, to the header or twice", tiff(false, {{0x8769, LONG, 1, fileSize}, {0x8825, LONG, 1, 4},
                                                                       {0x014A, LONG, 1, 7000}}, 7000),
         {7000}},
        {"a pointer of another type", tiff(false, {{0x8769, 3, 1, 5000}}), {}},
        {"no TIFF", std::vector<std::uint8_t>{'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 0, 0, 0, 0}, {}},
        {"a directory past the bytes", [] {
             auto bytes = tiff(false, {{0x8769, LONG, 1, 5000}});
             // The low byte of the first directory's offset; 200 lies beyond the 26 bytes built
             // here.
             bytes[4] = 200;
             return bytes;
         }(), {}},
        {"more entries than the bytes hold", [] {
             auto bytes = tiff(false, {{0x8769, LONG, 1, 5000}});
             // Bytes 8 and 9 hold the entry count, now 65535. The one entry that is really there
             // still gives its hint.
             bytes[8] = 0xFF;
             bytes[9] = 0xFF;
             return bytes;
         }(), {5000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tiffDirectoryHints(c.bytes, fileSize), c.hints);
    }
    std::vector<std::array<std::uint32_t, 4>> many;
    // Ten different offsets, all inside the file, so just the limit can shorten the list.
    for (std::uint32_t i = 0; i < 10; ++i)
        many.push_back({0x014A, LONG, 1, 1000 * (i + 1)});
    EXPECT_EQ(tiffDirectoryHints(tiff(false, many), fileSize).size(), maxTiffHints);
}

} // namespace
} // namespace quillo
