/*
 * Produces a revision's peer form as a body that is read bit by bit while later slices are still
 * being encoded on the worker pool. For BSON the slices are measured first, because the head
 * carries the total length; JSON skips this and leaves the body's length unset. The reader then
 * gives out the head, the slices in index order and the tail, starting a few slices ahead of the
 * one it needs.
 */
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

// Slices encoded ahead of the one being read. With known lengths the
// longest slice (a root listing every node, say) is also started at once, so
// that it is ready in time; no more, so that the pool keeps threads for others.
constexpr std::size_t slicesAhead = 3;

// Slices are counted in this many groups at once: half of the pool's
// threads, so that the loop thread still finds a processor.
std::size_t poolLanes() { return std::max<std::size_t>(1, WorkerPool::shared().threadCount() / 2); }

// One slice's bytes, filled by a task that waits for the pool.
struct EncodedSlice {
    // Shared by the task and the reader, so it stays alive whichever of them ends first. Both
    // members are to be read only after the task is joined.
    std::string bytes;
    std::exception_ptr failure;
};

// The lengths of the slices, counted on the pool; the pool's threads take
// contiguous groups of slices.
std::vector<std::uint64_t> measureSlices(const std::shared_ptr<const RevisionWirePieces>& pieces)
{
    const std::size_t count = pieces->sliceCount();
    auto lengths = std::make_shared<std::vector<std::uint64_t>>(count);
    auto failures = std::make_shared<std::vector<std::exception_ptr>>();
    // With no slices there are no groups, so the division below is never reached and the result is
    // empty.
    const std::size_t groups = std::min(count, poolLanes());
    std::vector<Task> tasks;
    for (std::size_t group = 0; group < groups; ++group) {
        // Neighbouring groups share a bound, so no slice is missed or counted twice: 10 slices in
        // 4 groups give 0-2, 2-5, 5-7 and 7-10, ends excluded. Each group writes only its own
        // elements of the shared vector.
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
    // All groups are joined before failures are looked at, so none is still writing when the
    // lengths are moved out. Only the first recorded failure is passed on.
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
        if (!m_sliceLengths.empty()) {
            m_longest = static_cast<std::size_t>(std::max_element(m_sliceLengths.begin(), m_sliceLengths.end()) -
                                                 m_sliceLengths.begin());
            m_longestSlice = startSlice(m_longest);
        }
    }
    RevisionWireReader(const RevisionWireReader&) = delete;
    RevisionWireReader& operator=(const RevisionWireReader&) = delete;

    // Returns at most what is left of the current piece: asked for 100 bytes with 30 left, it
    // gives 30. The loop steps over empty pieces, and 0 for a non-empty request means the end.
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
        // Resetting both first leaves an empty piece after the tail, so further reads come back
        // here and keep returning 0.
        m_offset = 0;
        m_current.clear();
        if (m_nextRead == m_pieces->sliceCount()) {
            if (m_tailGiven)
                return false;
            m_current = m_pieces->tail();
            m_tailGiven = true;
            return true;
        }
        // Keeps a window of started slices: reading slice 0 starts 0 to 3, and reading slice 1
        // then adds 4.
        while (m_nextStart < m_pieces->sliceCount() && m_nextStart <= m_nextRead + slicesAhead) {
            // The longest slice has been running since construction and must not be encoded a
            // second time.
            if (!(m_longestSlice.first && m_nextStart == m_longest))
                m_ahead.push_back(startSlice(m_nextStart));
            ++m_nextStart;
        }
        const bool longest = m_longestSlice.first && m_nextRead == m_longest;
        // Moving the pair out empties its pointer, which marks the longest slice as taken. The
        // queue is in index order without that slice, so its front is otherwise the one to read
        // next.
        auto [slice, task] = std::move(longest ? m_longestSlice : m_ahead.front());
        if (!longest)
            m_ahead.pop_front();
        task.join();
        if (slice->failure)
            std::rethrow_exception(slice->failure);
        // The measured lengths are already part of the BSON head and the announced body length, so
        // a slice of another size would make both wrong.
        if (!m_sliceLengths.empty() && slice->bytes.size() != m_sliceLengths[m_nextRead])
            throw std::runtime_error("A revision slice changed its length between measuring and sending.");
        ++m_nextRead;
        m_current = std::move(slice->bytes);
        return true;
    }

    using Started = std::pair<std::shared_ptr<EncodedSlice>, Task>;

    Started startSlice(std::size_t index)
    {
        auto slice = std::make_shared<EncodedSlice>();
        const std::size_t length = m_sliceLengths.empty() ? 0 : m_sliceLengths[index];
        // Holds its own references to the slice and the pieces instead of the reader, so it can
        // finish after the reader is gone.
        Task task = runTask([slice, pieces = m_pieces, index, length] {
            try {
                slice->bytes = runInWorker([&] {
                    std::string bytes;
                    // The measured length avoids regrowing the string; for JSON it is 0 and
                    // reserves nothing.
                    bytes.reserve(length);
                    pieces->appendSlice(bytes, index);
                    return bytes;
                });
            } catch (...) {
                slice->failure = std::current_exception();
            }
        });
        return {std::move(slice), std::move(task)};
    }

    std::shared_ptr<const RevisionWirePieces> m_pieces;
    std::string m_current;
    std::size_t m_offset = 0;
    std::vector<std::uint64_t> m_sliceLengths; // BSON only
    std::deque<Started> m_ahead;
    std::size_t m_longest = 0;
    Started m_longestSlice; // until taken; BSON only
    std::size_t m_nextStart = 0;
    std::size_t m_nextRead = 0;
    bool m_tailGiven = false;
};

} // namespace

// The lead is put before the head and counted in the length: lead and head of 100 bytes, slices of
// 5,000 and a tail of 2 give 5,102.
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
    // Copies of this callable share one reader and so one position. The reader has no lock, so
    // calls must not overlap.
    body.read = [reader](char* data, std::size_t size) { return reader->read(data, size); };
    return body;
}

} // namespace quillo
