#include "librarystorage/sync/LocalLibraryFileStream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "base/net/Http.h"
#include "core/runtime/Task.h"
#include "librarystorage/sync/ConnectionTracker.h"

namespace quillo::sync {

namespace {

// One piece read from the storage; shared with the task that reads it.
struct StoragePiece {
    std::vector<char> bytes;
    std::size_t size = 0;
    std::exception_ptr failure;
};

// Hands out the current piece while the next one is read by a task of its
// own, which registers with the tracker like the call it serves.
class TrackedFileReader {
public:
    TrackedFileReader(FileStream file, ConnectionTracker& tracker)
        : m_file(std::move(file)), m_tracker(tracker), m_readingTask(currentTask())
    {
    }
    TrackedFileReader(const TrackedFileReader&) = delete;
    TrackedFileReader& operator=(const TrackedFileReader&) = delete;

    std::size_t read(char* data, std::size_t size)
    {
        if (size == 0 || m_ended)
            return 0;
        if (m_tracker.isShutDown())
            throw HttpStatusError(503, "API has been shut down");
        if (Task task = currentTask(); task && !(task == m_readingTask)) {
            m_tracker.registerConnection();
            m_readingTask = std::move(task);
        }
        if ((!m_current || m_begin == m_current->size) && !takeNextPiece())
            return 0;
        const std::size_t count = std::min(size, m_current->size - m_begin);
        std::memcpy(data, m_current->bytes.data() + m_begin, count);
        m_begin += count;
        return count;
    }

private:
    void startNextRead()
    {
        std::shared_ptr<StoragePiece> piece = m_spare ? std::move(m_spare) : std::make_shared<StoragePiece>();
        piece->bytes.resize(fileDataPieceSize);
        piece->size = 0;
        m_next = piece;
        m_nextRead = runTask([piece, file = m_file, &tracker = m_tracker]() mutable {
            try {
                tracker.registerConnection();
                piece->size = file.read(std::as_writable_bytes(std::span(piece->bytes)));
            } catch (...) {
                piece->failure = std::current_exception();
            }
        });
    }

    // False at the end of the file, which is then released.
    bool takeNextPiece()
    {
        if (!m_nextRead)
            startNextRead();
        m_nextRead.join();
        m_nextRead = Task();
        std::shared_ptr<StoragePiece> piece = std::move(m_next);
        if (piece->failure)
            std::rethrow_exception(piece->failure);
        if (piece->size == 0) {
            m_ended = true;
            m_file = FileStream(); // the last handle closes the file
            m_current.reset();
            m_spare.reset();
            return false;
        }
        m_spare = std::move(m_current);
        m_current = std::move(piece);
        m_begin = 0;
        if (m_current->size == fileDataPieceSize)
            startNextRead(); // read ahead while this piece is sent
        return true;
    }

    FileStream m_file;
    ConnectionTracker& m_tracker;
    Task m_readingTask;
    std::shared_ptr<StoragePiece> m_current;
    std::size_t m_begin = 0;
    std::shared_ptr<StoragePiece> m_next;
    std::shared_ptr<StoragePiece> m_spare;
    Task m_nextRead;
    bool m_ended = false;
};

} // namespace

PeerInputStream trackedFileStream(FileStream file, ConnectionTracker& tracker)
{
    auto reader = std::make_shared<TrackedFileReader>(std::move(file), tracker);
    return [reader](char* data, std::size_t size) { return reader->read(data, size); };
}

} // namespace quillo::sync
