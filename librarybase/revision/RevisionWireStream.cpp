#include "librarybase/revision/RevisionWireStream.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <stdexcept>
#include <vector>

#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"

namespace quillo {

namespace {

// Slices encoded ahead of the one being read: this many, and with known
// lengths as many more as fit in the budget, so that a slice far larger
// than the others (a root listing every node) starts early enough.
constexpr std::size_t slicesAhead = 3;
constexpr std::uint64_t bytesAhead = 8 << 20;

// One slice's bytes, filled by a task that waits for the pool.
struct EncodedSlice {
    std::string bytes;
    std::exception_ptr failure;
};

// The total length of the slices, each encoded once on the pool and
// dropped; the pool's threads take contiguous groups of slices.
std::vector<std::uint64_t> measureSlices(const std::shared_ptr<const RevisionWirePieces>& pieces)
{
    const std::size_t count = pieces->sliceCount();
    auto lengths = std::make_shared<std::vector<std::uint64_t>>(count);
    auto failures = std::make_shared<std::vector<std::exception_ptr>>();
    const std::size_t groups = std::min<std::size_t>(count, WorkerPool::shared().threadCount());
    std::vector<Task> tasks;
    for (std::size_t group = 0; group < groups; ++group) {
        const std::size_t begin = count * group / groups, end = count * (group + 1) / groups;
        tasks.push_back(runTask([pieces, lengths, failures, begin, end] {
            try {
                runInWorker([&] {
                    for (std::size_t i = begin; i < end; ++i)
                        (*lengths)[i] = pieces->sliceLength(i);
                });
            } catch (...) {
                failures->push_back(std::current_exception());
            }
        }));
    }
    for (const Task& task : tasks)
        task.join();
    if (!failures->empty())
        std::rethrow_exception(failures->front());
    return std::move(*lengths);
}

class RevisionWireReader {
public:
    RevisionWireReader(std::shared_ptr<const RevisionWirePieces> pieces, std::string head,
                       std::vector<std::uint64_t> sliceLengths)
        : m_pieces(std::move(pieces)), m_current(std::move(head)), m_sliceLengths(std::move(sliceLengths))
    {
    }
    RevisionWireReader(const RevisionWireReader&) = delete;
    RevisionWireReader& operator=(const RevisionWireReader&) = delete;

    std::size_t read(char* data, std::size_t size)
    {
        while (m_offset == m_current.size()) {
            if (!nextPiece())
                return 0;
        }
        const std::size_t count = std::min(size, m_current.size() - m_offset);
        std::memcpy(data, m_current.data() + m_offset, count);
        m_offset += count;
        return count;
    }

private:
    // False after the tail.
    bool nextPiece()
    {
        m_offset = 0;
        m_current.clear();
        if (m_nextRead == m_pieces->sliceCount()) {
            if (m_tailGiven)
                return false;
            m_current = m_pieces->tail();
            m_tailGiven = true;
            return true;
        }
        while (m_nextStart < m_pieces->sliceCount() && startsNow(m_nextStart))
            startSlice(m_nextStart++);
        auto [slice, task] = std::move(m_ahead.front());
        m_ahead.pop_front();
        task.join();
        if (slice->failure)
            std::rethrow_exception(slice->failure);
        if (!m_sliceLengths.empty() && slice->bytes.size() != m_sliceLengths[m_nextRead])
            throw std::runtime_error("A revision slice changed its length between measuring and sending.");
        if (!m_sliceLengths.empty())
            m_bytesAhead -= m_sliceLengths[m_nextRead];
        ++m_nextRead;
        m_current = std::move(slice->bytes);
        return true;
    }

    bool startsNow(std::size_t index) const
    {
        if (index <= m_nextRead + slicesAhead)
            return true;
        return !m_sliceLengths.empty() && m_bytesAhead + m_sliceLengths[index] <= bytesAhead;
    }

    void startSlice(std::size_t index)
    {
        if (!m_sliceLengths.empty())
            m_bytesAhead += m_sliceLengths[index];
        auto slice = std::make_shared<EncodedSlice>();
        Task task = runTask([slice, pieces = m_pieces, index] {
            try {
                slice->bytes = runInWorker([&] {
                    std::string bytes;
                    pieces->appendSlice(bytes, index);
                    return bytes;
                });
            } catch (...) {
                slice->failure = std::current_exception();
            }
        });
        m_ahead.emplace_back(std::move(slice), std::move(task));
    }

    std::shared_ptr<const RevisionWirePieces> m_pieces;
    std::string m_current;
    std::size_t m_offset = 0;
    std::vector<std::uint64_t> m_sliceLengths; // BSON only
    std::deque<std::pair<std::shared_ptr<EncodedSlice>, Task>> m_ahead;
    std::uint64_t m_bytesAhead = 0; // of the started slices not yet taken, when their lengths are known
    std::size_t m_nextStart = 0;
    std::size_t m_nextRead = 0;
    bool m_tailGiven = false;
};

} // namespace

RevisionWireBody revisionWireBody(std::shared_ptr<const LibraryRevision> revision, RevisionWireForm form,
                                  std::string lead, std::size_t nodesPerSlice)
{
    auto pieces = std::make_shared<const RevisionWirePieces>(std::move(revision), form, nodesPerSlice);
    RevisionWireBody body;
    std::vector<std::uint64_t> lengths;
    std::string head = std::move(lead);
    if (form == RevisionWireForm::bson) {
        lengths = measureSlices(pieces);
        std::uint64_t total = 0;
        for (std::uint64_t length : lengths)
            total += length;
        head += pieces->head(total);
        body.length = head.size() + total + pieces->tail().size();
    } else {
        head += pieces->head(0);
    }
    auto reader = std::make_shared<RevisionWireReader>(std::move(pieces), std::move(head), std::move(lengths));
    body.read = [reader](char* data, std::size_t size) { return reader->read(data, size); };
    return body;
}

} // namespace quillo
