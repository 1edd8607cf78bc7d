/*
 * Copies a peer's stream to a file and hashes it on the way, using two buffers in turn. While two
 * jobs write and hash one piece, the next is read into the other buffer. Both jobs are joined
 * before the buffers change roles, so a buffer is not refilled while a job still reads it.
 */
#include "librarystorage/sync/TransferCopy.h"

#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "core/runtime/Task.h"
#include "filesystem/checksum/StrongChecksumStream.h"

namespace quillo::sync {
namespace {

// Fills the buffer from the stream; shorter only at the end of the stream.
std::size_t readTransferPiece(const PeerInputStream& input, std::byte* buffer)
{
    std::size_t filled = 0;
    // The stream may deliver less than asked for, so reads repeat until the piece is full:
    // 200,000, 200,000 and 124,288 bytes make one piece.
    while (filled < transferPieceSize) {
        const std::size_t got = input(reinterpret_cast<char*>(buffer) + filled, transferPieceSize - filled);
        if (got == 0)
            break;
        if (got > transferPieceSize - filled)
            throw std::runtime_error("The peer's file stream delivered more bytes than asked for");
        filled += got;
    }
    return filled;
}

// One job beside the reading task; its failure is kept for the reader.
class PieceJob {
public:
    PieceJob() = default;
    PieceJob(const PieceJob&) = delete;
    PieceJob& operator=(const PieceJob&) = delete;
    // The job uses this object and data of its caller, so it must have ended before either goes
    // away, also when an exception unwinds the stack.
    ~PieceJob() { m_task.joinUninterruptible(); }

    template <class F>
    void start(F job)
    {
        m_task = runTask([this, job = std::move(job)]() mutable {
            try {
                job();
            } catch (...) {
                m_failure = std::current_exception();
            }
        });
    }
    void finish()
    {
        m_task.joinUninterruptible();
        // The exchange clears the stored failure, so it is raised once and does not reappear after
        // a later job.
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
    }

private:
    Task m_task;
    std::exception_ptr m_failure;
};

} // namespace

CopiedContent copyAndHash(const PeerInputStream& input, FileStream& output)
{
    StrongChecksumStream hasher = createStrongChecksumStream();
    std::unique_ptr<std::byte[]> buffers[2] = {std::make_unique_for_overwrite<std::byte[]>(transferPieceSize),
                                                std::make_unique_for_overwrite<std::byte[]>(transferPieceSize)};
    // Declared after the buffers: the jobs end before the buffers go.
    PieceJob writing;
    PieceJob hashing;
    CopiedContent result;
    int current = 0;
    for (;;) {
        std::size_t count = 0;
        std::exception_ptr readFailure;
        try {
            count = readTransferPiece(input, buffers[current].get());
        } catch (...) {
            // Kept until both jobs are joined. A failure of the piece before is raised in
            // preference to it.
            readFailure = std::current_exception();
        }
        writing.finish();
        hashing.finish();
        if (readFailure)
            std::rethrow_exception(readFailure);
        // An empty piece marks the end of the stream; the jobs are already joined, so the hasher
        // has seen all the data.
        if (count == 0)
            break;
        result.size += count;
        const std::span<const std::byte> piece(buffers[current].get(), count);
        writing.start([&output, piece] { output.write(piece); });
        hashing.start([&hasher, piece] { hasher.write(piece); });
        current ^= 1;
    }
    hasher.finalize();
    result.checksum = hasher.checksum();
    return result;
}

} // namespace quillo::sync
