#include "base/storage/FileStream.h"

#include <algorithm>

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

std::string FileStream::readAll()
{
    constexpr std::size_t chunk = 4 * 1024 * 1024;
    std::string result;
    std::uint64_t expected = leastSize();
    std::size_t wanted = static_cast<std::size_t>(std::clamp<std::uint64_t>(expected + 1, 4096, chunk));
    for (;;) {
        std::size_t start = result.size();
        result.resize(start + wanted);
        std::size_t count = read(std::as_writable_bytes(std::span(result.data() + start, wanted)));
        result.resize(start + count);
        if (count == 0)
            break;
        // Past the expected end only the end itself is left to see.
        wanted = result.size() >= expected ? 4096 : chunk;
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
