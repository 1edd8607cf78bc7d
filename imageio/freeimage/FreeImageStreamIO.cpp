/*
 * Adapts the C-style callbacks FreeImage calls to our stream classes by casting the opaque handle
 * back to a stream. Seeking and telling share two templates for input and output, while reading
 * and writing differ: a read may come up short, a write is reported as all or nothing. Exceptions
 * are turned into return values here, because one leaving a noexcept function would end the
 * process.
 */
#include "imageio/freeimage/FreeImageStreamIO.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillo::freeimage_io {
namespace {

template <class Stream>
int seekStream(Stream& stream, long offset, int origin) noexcept
{
    try {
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
        // Negative positions and sums beyond 64 bits are refused before the stream is moved: from
        // the end of a 10-byte stream, offset -4 gives 6, while -12 gives -2 and so the answer -1.
        if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target) || target < 0)
            return -1;
        stream.seek(static_cast<std::uint64_t>(target));
        return 0;
    } catch (...) {
        return -1;
    }
}

template <class Stream>
long tellStream(Stream& stream) noexcept
{
    try {
        return static_cast<long>(stream.tell());
    } catch (...) {
        return -1;
    }
}

// The handle must have been made from a pointer of exactly this type; going through void* from a
// derived class's pointer could yield a wrong address.
ImageInputStream& inputOf(void* handle) { return *static_cast<ImageInputStream*>(handle); }
ImageOutputStream& outputOf(void* handle) { return *static_cast<ImageOutputStream*>(handle); }

} // namespace

unsigned fiRead(void* buffer, unsigned size, unsigned count, void* handle) noexcept
{
    if (size == 0 || count == 0)
        return 0;
    ImageInputStream& stream = inputOf(handle);
    std::uint64_t start = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    try {
        start = stream.tell();
        const std::uint64_t length = stream.size();
        const std::uint64_t remaining = length > start ? length - start : 0;
        // Dividing first keeps the product within remaining, so it cannot overflow, and asks for
        // whole items only: size 4, count 10 and 10 bytes left give 2 items, 8 bytes.
        const std::uint64_t wanted = std::min<std::uint64_t>(count, remaining / size) * size;
        // A read may deliver less than asked for; only 0 ends the loop early.
        while (done < wanted) {
            const std::size_t n = stream.read(std::span<std::uint8_t>(out + done, wanted - done));
            if (n == 0)
                break;
            done += n;
        }
    } catch (...) {
        // Only whole items that arrived before the failure count.
        try {
            const std::uint64_t now = stream.tell();
            done = now > start ? std::min<std::uint64_t>(now - start, std::uint64_t(size) * count) : 0;
        } catch (...) {
            done = 0;
        }
    }
    // A partial item does not count: 6 bytes at size 4 make 1 item, the buffer is cleared from
    // byte 4 on, and the stream goes back to start + 4.
    const std::uint64_t items = done / size;
    // Some plugins ignore the count (OpenEXR's reads through FreeImage do):
    // the bytes not delivered are cleared so that they cannot be taken for
    // stale data that never ends a header.
    std::memset(out + items * size, 0, (std::size_t(count) - items) * size);
    if (done % size != 0) {
        try {
            stream.seek(start + items * size);
        } catch (...) {
        }
    }
    return static_cast<unsigned>(items);
}

int fiSeekInput(void* handle, long offset, int origin) noexcept { return seekStream(inputOf(handle), offset, origin); }
long fiTellInput(void* handle) noexcept { return tellStream(inputOf(handle)); }

unsigned fiWrite(void* buffer, unsigned size, unsigned count, void* handle) noexcept
{
    if (size == 0 || count == 0)
        return 0;
    try {
        // Widened before multiplying: 65536 items of 65536 bytes would wrap to 0 in 32 bits.
        const std::uint64_t bytes = std::uint64_t(size) * count;
        outputOf(handle).write(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(buffer), bytes));
        return count;
    } catch (...) {
        return 0;
    }
}

int fiSeekOutput(void* handle, long offset, int origin) noexcept { return seekStream(outputOf(handle), offset, origin); }
long fiTellOutput(void* handle) noexcept { return tellStream(outputOf(handle)); }

} // namespace quillo::freeimage_io
