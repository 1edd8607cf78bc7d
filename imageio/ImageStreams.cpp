/*
 * Moves bytes between callers and memory or a file. The input streams keep their own position,
 * which seek merely sets and read advances, so a position past the end shows up as a read of 0.
 * The buffered stream works in blocks aligned to its buffer size: a read finds or recycles a
 * block, fetches the bytes it lacks and copies them out, while long aligned stretches bypass the
 * blocks. Its position is separate from the file's, which is set anew before each fetch.
 */
#include "imageio/ImageStreams.h"

#include <algorithm>
#include <cstring>

namespace quillo {

void ImageInputStream::readExactly(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t count = read(buffer.subspan(done));
        // A short count is not yet the end, only 0 is. An empty buffer never gets here and so
        // never throws.
        if (count == 0)
            throw EndOfStreamError();
        done += count;
    }
}

std::uint64_t ImageInputStream::remaining() const
{
    const std::uint64_t position = tell();
    const std::uint64_t total = size();
    return position < total ? total - position : 0;
}

MemoryInputStream::MemoryInputStream(std::string bytes) : m_owned(std::move(bytes))
{
    // The view must point into m_owned, not into the parameter: a short string keeps its
    // characters inside the object, so moving it moves them.
    m_bytes = std::span(reinterpret_cast<const std::uint8_t*>(m_owned.data()), m_owned.size());
}

std::size_t MemoryInputStream::read(std::span<std::uint8_t> buffer)
{
    // Tested before the subtraction below, which is unsigned and would wrap for a position past
    // the end.
    if (m_position >= m_bytes.size())
        return 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), m_bytes.size() - m_position));
    std::memcpy(buffer.data(), m_bytes.data() + m_position, count);
    m_position += count;
    return count;
}

// Both limits are at least 1: read divides by the buffer size, and block needs a slot to evict.
// The size is taken once, so later growth of the file goes unseen.
BufferedInputStream::BufferedInputStream(FileStream file, std::size_t bufferCount, std::size_t bufferSize)
    : m_file(std::move(file)), m_bufferCount(std::max<std::size_t>(bufferCount, 1)),
      m_bufferSize(std::max<std::size_t>(bufferSize, 1))
{
    m_size = m_file.size();
}

int BufferedInputStream::fileDescriptor() const { return m_file.isOpen() ? m_file.impl()->nativeDescriptor() : -1; }

std::size_t BufferedInputStream::fetch(std::uint64_t offset, std::span<std::uint8_t> buffer)
{
    m_file.seek(offset);
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::size_t count = m_file.read(std::as_writable_bytes(buffer.subspan(done)));
        if (count == 0)
            break;
        done += count;
    }
    // Reached only when no read threw, so the bytes of a failed fetch are not counted.
    m_bytesFetched += done;
    return done;
}

// Finds the block at an aligned offset, or empties a slot for it: a new one up to m_bufferCount,
// then the least recently used. The reference holds only until the next call, since adding a slot
// may move the others.
BufferedInputStream::Block& BufferedInputStream::block(std::uint64_t offset)
{
    ++m_useClock;
    for (Block& candidate : m_blocks)
        if (candidate.bytes && candidate.offset == offset) {
            candidate.lastUse = m_useClock;
            return candidate;
        }
    Block* slot = nullptr;
    if (m_blocks.size() < m_bufferCount) {
        slot = &m_blocks.emplace_back();
    } else {
        slot = &*std::min_element(m_blocks.begin(), m_blocks.end(),
                                  [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
    }
    if (!slot->bytes)
        slot->bytes = std::make_unique<std::uint8_t[]>(m_bufferSize);
    slot->offset = offset;
    slot->length = 0;
    slot->lastUse = m_useClock;
    return *slot;
}

bool BufferedInputStream::cached(std::uint64_t offset) const
{
    return std::any_of(m_blocks.begin(), m_blocks.end(), [&](const Block& b) { return b.bytes && b.offset == offset; });
}

std::size_t BufferedInputStream::read(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size() && m_position < m_size) {
        // With 262144-byte blocks, a 100-byte read at 300000 uses the block at 262144 with inBlock
        // 37856, and needs its first 37956 bytes.
        const std::uint64_t blockOffset = m_position - m_position % m_bufferSize;
        const std::size_t inBlock = static_cast<std::size_t>(m_position - blockOffset);
        const std::size_t want = buffer.size() - done;
        // Whole blocks not held yet go from the file straight to the caller.
        if (inBlock == 0 && want >= m_bufferSize && !cached(blockOffset)) {
            const std::size_t whole = want - want % m_bufferSize;
            const std::size_t count = fetch(m_position, buffer.subspan(done, whole));
            done += count;
            m_position += count;
            if (count < whole)
                break;
            continue;
        }
        Block& held = block(blockOffset);
        const std::size_t blockEnd = static_cast<std::size_t>(std::min<std::uint64_t>(m_bufferSize, m_size - blockOffset));
        const std::size_t needed = std::min(blockEnd, inBlock + want);
        if (held.length < needed) {
            // Blocks fill as far as reads need them, plus a little read-ahead
            // whose failure is left to the read that needs those bytes.
            const std::size_t fillTo = std::min(blockEnd, std::max(needed, held.length + readAhead));
            held.length += fetch(blockOffset + held.length, std::span(held.bytes.get() + held.length, needed - held.length));
            if (held.length == needed && fillTo > needed) {
                try {
                    held.length += fetch(blockOffset + held.length,
                                         std::span(held.bytes.get() + held.length, fillTo - held.length));
                } catch (const std::exception&) {
                }
            }
        }
        // The file gave less than its recorded size promised. Stopping here avoids an endless loop
        // and a wrapped subtraction below.
        if (inBlock >= held.length)
            break;
        const std::size_t count = std::min(want, held.length - inBlock);
        std::memcpy(buffer.data() + done, held.bytes.get() + inBlock, count);
        done += count;
        m_position += count;
    }
    return done;
}

void MemoryOutputStream::write(std::span<const std::uint8_t> bytes)
{
    // Writing after a seek past the end fills the gap with zeros: with 10 bytes held, 4 bytes
    // written at 20 make the size 24.
    const std::uint64_t end = m_position + bytes.size();
    if (end > m_bytes.size())
        m_bytes.resize(static_cast<std::size_t>(end));
    if (!bytes.empty())
        std::memcpy(m_bytes.data() + m_position, bytes.data(), bytes.size());
    m_position = end;
}

void FileOutputStream::write(std::span<const std::uint8_t> bytes)
{
    m_file.write(std::as_bytes(bytes));
}

} // namespace quillo
