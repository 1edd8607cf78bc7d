#include "librarystorage/sync/LocalLibraryFileStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/net/Http.h"
#include "core/runtime/Task.h"
#include "librarystorage/sync/ConnectionTracker.h"

namespace quillo::sync {

namespace {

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
        if (m_begin == m_end && !refill())
            return 0;
        const std::size_t count = std::min(size, m_end - m_begin);
        std::memcpy(data, m_buffer.data() + m_begin, count);
        m_begin += count;
        return count;
    }

private:
    // False at the end of the file, which is then closed.
    bool refill()
    {
        if (m_buffer.empty())
            m_buffer.resize(fileDataPieceSize);
        const std::size_t count = m_file.read(std::as_writable_bytes(std::span(m_buffer)));
        m_begin = 0;
        m_end = count;
        if (count == 0) {
            m_ended = true;
            m_file = FileStream(); // the last handle closes the file
            std::vector<char>().swap(m_buffer);
        }
        return count != 0;
    }

    FileStream m_file;
    ConnectionTracker& m_tracker;
    Task m_readingTask;
    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_ended = false;
};

} // namespace

PeerInputStream trackedFileStream(FileStream file, ConnectionTracker& tracker)
{
    auto reader = std::make_shared<TrackedFileReader>(std::move(file), tracker);
    return [reader](char* data, std::size_t size) { return reader->read(data, size); };
}

} // namespace quillo::sync
