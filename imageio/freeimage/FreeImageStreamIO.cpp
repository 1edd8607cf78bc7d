#include "imageio/freeimage/FreeImageStreamIO.h"

#include <algorithm>
#include <cstddef>

namespace quillo::freeimage_io {
namespace {

ByteStream& streamOf(void* handle) { return *static_cast<ByteStream*>(handle); }

} // namespace

unsigned fiRead(void* buffer, unsigned size, unsigned count, void* handle) noexcept
{
    if (size == 0 || count == 0)
        return 0;
    ByteStream& stream = streamOf(handle);
    std::uint64_t start = 0;
    try {
        start = stream.tell();
        const std::uint64_t length = stream.size();
        const std::uint64_t remaining = length > start ? length - start : 0;
        const std::uint64_t items = std::min<std::uint64_t>(count, remaining / size);
        const std::uint64_t wanted = items * size;
        auto* out = static_cast<std::byte*>(buffer);
        std::uint64_t done = 0;
        while (done < wanted) {
            const std::size_t n = stream.read(std::span<std::byte>(out + done, wanted - done));
            if (n == 0)
                break;
            done += n;
        }
        if (done % size != 0)
            stream.seek(start + done / size * size);
        return static_cast<unsigned>(done / size);
    } catch (...) {
        // Only whole items that arrived count; the position follows them.
        try {
            const std::uint64_t now = stream.tell();
            const std::uint64_t items = now > start ? (now - start) / size : 0;
            stream.seek(start + items * size);
            return static_cast<unsigned>(std::min<std::uint64_t>(items, count));
        } catch (...) {
            return 0;
        }
    }
}

unsigned fiWrite(void* buffer, unsigned size, unsigned count, void* handle) noexcept
{
    if (size == 0 || count == 0)
        return 0;
    try {
        const std::uint64_t bytes = std::uint64_t(size) * count;
        streamOf(handle).write(std::span<const std::byte>(static_cast<const std::byte*>(buffer), bytes));
        return count;
    } catch (...) {
        return 0;
    }
}

int fiSeek(void* handle, long offset, int origin) noexcept
{
    try {
        ByteStream& stream = streamOf(handle);
        std::int64_t base = 0;
        switch (origin) {
        case 0: // SEEK_SET
            break;
        case 1: // SEEK_CUR
            base = static_cast<std::int64_t>(stream.tell());
            break;
        case 2: // SEEK_END
            base = static_cast<std::int64_t>(stream.size());
            break;
        default:
            return -1;
        }
        std::int64_t target = 0;
        if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target) || target < 0)
            return -1;
        stream.seek(static_cast<std::uint64_t>(target));
        return 0;
    } catch (...) {
        return -1;
    }
}

long fiTell(void* handle) noexcept
{
    try {
        return static_cast<long>(streamOf(handle).tell());
    } catch (...) {
        return -1;
    }
}

} // namespace quillo::freeimage_io
