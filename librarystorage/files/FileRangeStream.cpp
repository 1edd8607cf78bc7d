/*
 * Serves a range of a local file as a pull stream. The file is opened and positioned on the worker
 * pool before openFileRange returns, so open errors reach its caller directly, while each later
 * pull reads one block on the pool.
 */
#include "librarystorage/files/FileRangeStream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <system_error>

#include "base/storage/FileStream.h"
#include "base/storage/PosixFileStream.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/peer/BramoFileAPI.h"

namespace quillo::files {

PeerInputStream openFileRange(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t limit)
{
    auto stream = WorkerPool::shared().run([&] {
        auto opened = CountedRef<PosixFileStream>::create(file, FileMode::read);
        // A stream that is not open but holds no error code is reported as a directory.
        if (!opened->isOpen())
            throw std::system_error(opened->openError() ? opened->openError() : EISDIR, std::generic_category(),
                                    "Failed to open " + file.string());
        opened->seek(offset);
        return FileStream(opened);
    });
    struct Range {
        FileStream stream;
        bool limited;
        std::uint64_t due;
    };
    // Copies of the returned callable share this state, hence one file position and one count of
    // bytes still due.
    auto range = std::make_shared<Range>(Range{std::move(stream), limit != BramoFileAPI::wholeFile, limit});
    return [range](char* data, std::size_t size) -> std::size_t {
        if (range->limited)
            size = static_cast<std::size_t>(std::min<std::uint64_t>(size, range->due));
        // A used-up range leaves by this way with 0, the normal end.
        if (size == 0)
            return 0;
        const auto buffer = std::as_writable_bytes(std::span(data, size));
        const std::size_t count = WorkerPool::shared().run([&] { return range->stream.read(buffer); });
        if (range->limited) {
            // With 100 bytes due but 60 left in the file, a pull of 50 succeeds and leaves 50 due;
            // the next pull of 50 gets 10 and throws.
            if (count < size)
                throw EndOfStreamError();
            range->due -= count;
        }
        return count;
    };
}

Duration changeWaitOf(std::uint64_t milliseconds)
{
    constexpr std::uint64_t century = 100ull * 365 * 24 * 3600 * 1000;
    return std::chrono::milliseconds(std::min(milliseconds, century));
}

} // namespace quillo::files
