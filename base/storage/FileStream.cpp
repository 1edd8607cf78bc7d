#include "base/storage/FileStream.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quillo {

RandomAccessStream& FileStream::open() const
{
    if (!isOpen())
        throw std::runtime_error("Attempt to use a file stream that is not open");
    return *m_stream;
}

void FileStream::readExactly(std::span<std::byte> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        std::size_t count = read(buffer.subspan(done));
        if (count == 0)
            throw EndOfStreamError();
        done += count;
    }
}

std::string FileStream::readAll(std::uint64_t limit)
{
    // One byte past the limit tells the caller that there is more.
    const std::uint64_t wanted = limit < std::numeric_limits<std::uint64_t>::max() ? limit + 1 : limit;
    std::string result;
    // Appends up to `count` bytes read straight into the result; false at the end.
    const auto readPiece = [&](std::uint64_t count) {
        const std::size_t start = result.size();
        result.resize(start + static_cast<std::size_t>(count));
        const std::size_t got = read(std::as_writable_bytes(std::span(result.data() + start, result.size() - start)));
        result.resize(start + got);
        return got > 0;
    };

    // What the size promises, then a small probe for the end: a file that did
    // not change needs no spare room. Room is zero-filled a piece at a time,
    // so a file that shrank costs no more than its bytes.
    constexpr std::uint64_t largestPiece = 4 * 1024 * 1024;
    const std::uint64_t expected = std::min(leastSize(), wanted);
    result.reserve(static_cast<std::size_t>(expected));
    while (result.size() < expected) {
        if (!readPiece(std::min(expected - result.size(), largestPiece)))
            return result;
    }
    if (result.size() == wanted)
        return result;
    std::array<char, 512> probe;
    const std::size_t got = read(std::as_writable_bytes(
        std::span(probe.data(), static_cast<std::size_t>(std::min<std::uint64_t>(probe.size(), wanted - result.size())))));
    if (got == 0)
        return result;
    result.append(probe.data(), got);

    // The file grew since its size was read, or has none: pieces that grow
    // with what has arrived.
    while (result.size() < wanted) {
        const std::uint64_t piece = std::min({std::max<std::uint64_t>(result.size(), 4096), largestPiece,
                                              wanted - result.size()});
        if (!readPiece(piece))
            break;
    }
    return result;
}

std::uint64_t FileStream::leastSize() const
{
    std::uint64_t size = this->size();
    std::uint64_t position = tell();
    return size > position ? size - position : 0;
}

void FileStream::close()
{
    if (isOpen())
        m_stream->close();
}

} // namespace quillo
