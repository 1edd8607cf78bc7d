/*
 * Presents an ImageInputStream to LibRaw as a table of C callbacks. create() stores the stream's
 * address as userptr, and LibRaw hands it back to the callbacks as "up". They keep no state of
 * their own: the position lives in the stream, so reads, line scans and seeks follow on from one
 * another. gets() and scanf_one() read ahead in blocks and then seek back to the end of what they
 * used.
 */
#include "imageio/raw/LibRawStream.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/log/Log.h"
#include "imageio/raw/RawLog.h"

namespace quillo {
namespace {

ImageInputStream& sourceOf(void* up) { return *static_cast<ImageInputStream*>(up); }

std::uint64_t remaining(const ImageInputStream& source) { return source.remaining(); }

void readExact(ImageInputStream& source, void* dst, std::size_t count)
{
    source.readExactly({static_cast<std::uint8_t*>(dst), count});
}

// gets() reads blocks of this size and seeks back over what follows the newline.
constexpr std::size_t getsChunk = 128;
// scanf_one() parses at most this many bytes, so a longer token is cut here.
constexpr std::size_t scanfWindow = 24;

} // namespace

void LibRawStream::create(ImageInputStream& source, libraw_abstract_datastream_t& record)
{
    // Clearing first leaves null whatever is not set below.
    record = {};
    record.valid = valid;
    record.read = read;
    record.seek = seek;
    record.tell = tell;
    record.size = size;
    record.get_char = get_char;
    record.gets = gets;
    record.scanf_one = scanf_one;
    record.eof = eof;
    record.make_jas_stream = nullptr;
    record.userptr = &source;
}

int LibRawStream::valid(void*) { return 1; }

// Counts whole items, as fread does. With 10 bytes left, len 4 and cnt 5 it reads 8 bytes and
// returns 2; the last 2 bytes stay unread.
int LibRawStream::read(void* dst, size_t len, size_t cnt, void* up)
{
    // Keeps zero out of the division by len below.
    if (len == 0)
        return static_cast<int>(std::min<size_t>(cnt, INT_MAX));
    try {
        ImageInputStream& source = sourceOf(up);
        // Dividing what is left by len, instead of multiplying cnt by len, cannot overflow, and it
        // bounds n * len by the bytes left.
        const std::uint64_t n = std::min<std::uint64_t>({cnt, remaining(source) / len, std::uint64_t(INT_MAX)});
        if (n > 0)
            readExact(source, dst, static_cast<std::size_t>(n * len));
        return static_cast<int>(n);
    } catch (...) {
        return -1;
    }
}

int LibRawStream::seek(std::int64_t off, int whence, void* up)
{
    try {
        ImageInputStream& source = sourceOf(up);
        std::int64_t target;
        switch (whence) {
        case SEEK_SET:
            target = off < 0 ? 0 : off;
            break;
        case SEEK_CUR:
            // The unsigned sum wraps, so a negative offset moves back: position 100 with off -20
            // gives 80.
            target = static_cast<std::int64_t>(source.tell() + static_cast<std::uint64_t>(off));
            break;
        case SEEK_END:
            target = static_cast<std::int64_t>(source.size() + static_cast<std::uint64_t>(off));
            break;
        default:
            return 0;
        }
        source.seek(static_cast<std::uint64_t>(target));
        return 0;
    } catch (const std::exception& error) {
        rawLog.failure(LogLevel::error, "Failed to seek in RAW file", error);
        return -1;
    } catch (...) {
        rawLog.error("Failed to seek in RAW file: unknown error");
        return -1;
    }
}

std::int64_t LibRawStream::tell(void* up)
{
    try {
        return static_cast<std::int64_t>(sourceOf(up).tell());
    } catch (...) {
        return -1;
    }
}

std::int64_t LibRawStream::size(void* up)
{
    try {
        return static_cast<std::int64_t>(sourceOf(up).size());
    } catch (...) {
        // Failure looks like an empty file here, while tell() answers -1.
        return 0;
    }
}

int LibRawStream::get_char(void* up)
{
    try {
        ImageInputStream& source = sourceOf(up);
        if (remaining(source) == 0)
            return -1;
        // Unsigned, so that a 0xFF byte returns 255 and stays distinct from the -1 for the end or
        // a failure.
        unsigned char byte = 0;
        readExact(source, &byte, 1);
        return byte;
    } catch (...) {
        return -1;
    }
}

char* LibRawStream::gets(char* s, int sz, void* up)
{
    // Without room even for the NUL, nothing is written.
    if (sz <= 0)
        return s;
    ImageInputStream& source = sourceOf(up);
    std::size_t filled = 0;
    try {
        const std::uint64_t start = source.tell();
        // One byte stays for the NUL.
        const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(remaining(source), std::uint64_t(sz) - 1));
        while (filled < window) {
            const std::size_t chunk = std::min(getsChunk, window - filled);
            readExact(source, s + filled, chunk);
            const void* newline = std::memchr(s + filled, '\n', chunk);
            filled += chunk;
            if (newline) {
                // Counted from s, not from the current block, so it also holds for later blocks.
                // With start 1000 and a newline at index 130, found in the second block, the
                // stream goes to 1131.
                const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(newline) - s);
                s[at] = '\0';
                // The line is complete by now, so a failed seek is logged and the line still
                // returned.
                try {
                    source.seek(start + at + 1);
                } catch (const std::exception& error) {
                    rawLog.failure(LogLevel::error, "Failed to seek in RAW file after finding EOL", error);
                } catch (...) {
                    rawLog.error("Failed to seek in RAW file after finding EOL: unknown error");
                }
                return s;
            }
        }
    } catch (const std::exception& error) {
        rawLog.failure(LogLevel::error, "Failed to read RAW file when searching for EOL", error);
    } catch (...) {
        rawLog.error("Failed to read RAW file when searching for EOL: unknown error");
    }
    // Reached without a newline or after a failure. "filled" counts only blocks read in full and
    // is at most sz - 1, so the NUL stays inside the buffer.
    s[filled] = '\0';
    return s;
}

int LibRawStream::scanf_one(const char* fmt, void* val, void* up)
{
    ImageInputStream& source = sourceOf(up);
    std::uint64_t position = 0;
    // The extra zero byte ends the text for sscanf even when the window is full.
    char buf[scanfWindow + 1] = {};
    std::size_t nread = 0;
    try {
        position = source.tell();
        const std::uint64_t left = remaining(source);
        if (left == 0)
            return 0;
        nread = static_cast<std::size_t>(std::min<std::uint64_t>(left, scanfWindow));
        readExact(source, buf, nread);
    } catch (...) {
        return -1;
    }
    // The count of characters the conversion took, so that the position
    // moves past the value even when blanks lead it.
    char format[32];
    // Stays -1 when sscanf stops before the added %n or when the format did not fit.
    int consumed = -1;
    int result;
    // Turns "%d" into "%d%n". snprintf returns the length it needed, so 32 or more means a cut
    // format, and the plain one is used. For " 42 7" the conversion yields 42 and consumed 3, and
    // the stream ends up 3 bytes past "position".
    if (std::snprintf(format, sizeof format, "%s%%n", fmt) < int(sizeof format))
        result = std::sscanf(buf, format, val, &consumed);
    else
        result = std::sscanf(buf, fmt, val);
    if (result <= 0)
        return result;
    std::size_t length = nread;
    if (consumed >= 0) {
        length = std::min<std::size_t>(static_cast<std::size_t>(consumed), nread);
    } else {
        // Without a count, the value is taken to end at the first blank or NUL, or else at the end
        // of the window.
        for (std::size_t i = 0; i < nread; ++i) {
            const char c = buf[i];
            if (c == '\0' || c == '\t' || c == '\n' || c == ' ') {
                length = i;
                break;
            }
        }
    }
    try {
        source.seek(position + length);
    } catch (const std::exception& error) {
        rawLog.failure(LogLevel::error, "Failed to seek in RAW file after scanf_one", error);
    } catch (...) {
        rawLog.error("Failed to seek in RAW file after scanf_one: unknown error");
    }
    return result;
}

int LibRawStream::eof(void* up)
{
    try {
        const ImageInputStream& source = sourceOf(up);
        return source.tell() >= source.size() ? 1 : 0;
    } catch (...) {
        // A failing stream counts as ended, so that a loop reading until eof stops.
        return 1;
    }
}

} // namespace quillo
