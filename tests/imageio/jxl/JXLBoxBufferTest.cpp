/*
 * Drives the buffer through the cycle a decoder uses: ask for a chunk, write into it, commit it,
 * and start over with reset for the next box.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "imageio/jxl/JXLBoxBuffer.h"

namespace quillo {
namespace {

TEST(JXLBoxBuffer, CollectsChunksAndReusesItsMemoryForTheNextBox)
{
    JXLBoxBuffer buffer;
    EXPECT_FALSE(buffer.hasData());
    std::uint8_t* chunk = buffer.getOutputChunk();
    ASSERT_NE(chunk, nullptr);
    std::memset(chunk, 1, JXLBoxBuffer::chunkSize);
    ASSERT_TRUE(buffer.commit(0));
    chunk = buffer.getOutputChunk();
    std::memset(chunk, 2, 100);
    // The argument is the number of bytes left unused at the chunk's end, not the number written:
    // 100 bytes written leave chunkSize - 100, and the total becomes chunkSize + 100.
    ASSERT_TRUE(buffer.commit(JXLBoxBuffer::chunkSize - 100));
    EXPECT_EQ(buffer.data().size(), JXLBoxBuffer::chunkSize + 100);
    EXPECT_EQ(buffer.data().back(), 2);

    // A smaller box after a larger one holds only its own bytes.
    buffer.reset();
    EXPECT_FALSE(buffer.hasData());
    chunk = buffer.getOutputChunk();
    std::memcpy(chunk, "abc", 3);
    ASSERT_TRUE(buffer.commit(JXLBoxBuffer::chunkSize - 3));
    ASSERT_EQ(buffer.data().size(), 3u);
    EXPECT_EQ(std::memcmp(buffer.data().data(), "abc", 3), 0);
}

TEST(JXLBoxBuffer, StopsAtItsCapAndRefusesImpossibleCounts)
{
    JXLBoxBuffer buffer(2 * JXLBoxBuffer::chunkSize);
    ASSERT_NE(buffer.getOutputChunk(), nullptr);
    ASSERT_TRUE(buffer.commit(0));
    ASSERT_NE(buffer.getOutputChunk(), nullptr);
    ASSERT_TRUE(buffer.commit(0));
    EXPECT_EQ(buffer.getOutputChunk(), nullptr);

    buffer.reset();
    ASSERT_NE(buffer.getOutputChunk(), nullptr);
    // More unused bytes than the chunk has would mean a negative count written, so the commit
    // fails and the box is dropped with no data left.
    EXPECT_FALSE(buffer.commit(JXLBoxBuffer::chunkSize + 1));
    EXPECT_TRUE(buffer.dropped());
    EXPECT_TRUE(buffer.data().empty());
}

} // namespace
} // namespace quillo
