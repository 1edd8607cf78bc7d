// Moving the used rows of a store together, in the order of their ids.
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "base/columnstore/ColumnStoreEngine.h"
#include "core/Assert.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"

namespace quillo::columnstore {
namespace {

// index is the row the content lies in now; after the sort, the position in the vector is the row
// it has to move to.
struct Elem {
    std::uint64_t index;
    IdBytes key;
};

} // namespace

void Engine::releaseDefragmenting()
{
    std::lock_guard lock(m_fileMutex);
    m_defragmenting = false;
}

bool Engine::defragment(const std::function<bool(const IdBytes&, const IdBytes&)>& sortPredicate,
                        const std::function<void(const IdBytes&, std::uint64_t)>& onMove,
                        const ColumnStoreProgress& onProgress)
{
    {
        std::lock_guard lock(m_fileMutex);
        if (m_defragmenting)
            throw std::runtime_error("Another defragmentation is in progress.");
        m_defragmenting = true;
    }
    // Declared after the flag is set, so a refused call does not clear the flag of the run in
    // progress. The locks below sit in inner scopes and are released before this destructor takes
    // the mutex.
    struct Release {
        Engine* engine;
        ~Release() { engine->releaseDefragmenting(); }
    } release{this};

    std::vector<Elem> elems;
    std::uint64_t n = 0;
    {
        std::lock_guard lock(m_fileMutex);
        if (m_fragments.empty())
            return true;
        n = m_info.firstFree;
        elems.resize(static_cast<std::size_t>(n));
        std::vector<IdBytes> ids(static_cast<std::size_t>(n));
        rawReadFixedRange(0, 0, ids.data(), ids.size());
        for (std::uint64_t r = 0; r < n; ++r)
            elems[r] = {r, ids[r]};
    }
    // Empty rows sort behind the used ones and count as equal to each other, so the used rows form
    // one block at the front.
    std::stable_sort(elems.begin(), elems.end(), [&](const Elem& a, const Elem& b) {
        if (isEmptyId(a.key))
            return false;
        if (isEmptyId(b.key))
            return true;
        return sortPredicate(a.key, b.key);
    });
    // The reverse of elems: lookup[r] is the target of the row now at r. Rows B, empty, A sort to
    // the sources 2, 0, 1, so lookup becomes 1, 2, 0.
    std::vector<std::uint64_t> lookup(static_cast<std::size_t>(n));
    for (std::uint64_t t = 0; t < n; ++t)
        lookup[elems[t].index] = t;

    // Writes row to t and gives back the row it displaced, which the caller places next. Marking t
    // as settled lets the outer loop pass over it. The caller holds m_fileMutex, so onMove runs
    // under it.
    auto swapTo = [&](RowBytes& row, std::uint64_t t) {
        RowBytes displaced = rawReadRow(t);
        rawWriteRow(t, row);
        IdBytes id;
        std::copy(row[0].begin(), row[0].end(), id.begin());
        elems[t] = {t, id};
        lookup[t] = t;
        if (onMove && !isEmptyId(id))
            onMove(id, t);
        row = std::move(displaced);
    };
    auto idOf = [](const RowBytes& row) {
        IdBytes id;
        std::copy(row[0].begin(), row[0].end(), id.begin());
        return id;
    };

    bool result = true;
    try {
        bool stopped = false;
        auto yielder = autoYielder();
        for (std::uint64_t i = 0; i < n && !stopped; ++i) {
            if (inTask())
                yielder.checkpointUninterruptible(); // the loop goes on between cycles
            if (elems[i].index == i) {
                if (isEmptyId(elems[i].key)) {
                    std::lock_guard lock(m_fileMutex);
                    // The mutex was free since the scan, so firstFree is lowered only while it
                    // still has the value read there.
                    if (m_info.firstFree == n)
                        m_info.firstFree = i;
                    break;
                }
                continue;
            }
            // Asked between cycles, with the mutex free: a stop leaves the finished moves in place
            // and firstFree as it was.
            if (onProgress && !onProgress(i, n)) {
                result = false;
                stopped = true;
                break;
            }
            std::lock_guard lock(m_fileMutex);
            if (isEmptyId(elems[i].key)) {
                if (m_info.firstFree == n)
                    m_info.firstFree = i;
                break;
            }
            std::uint64_t src = elems[i].index;
            QUILLO_ASSERT(src > i, "Row defragmentation went backwards");
            RowBytes tmp = rawReadRow(src);
            // The content now lives in tmp, so its id does not stand in two rows at once. The
            // cleared row also ends the walk when it comes back to src.
            rawWriteFixed(0, src, m_emptyValue.data());
            // Read before swapTo overwrites lookup[i] with i.
            std::uint64_t next = lookup[i];
            swapTo(tmp, i);
            // With rows B, empty, A: A goes to row 0 and displaces B, B goes to row 1 and
            // displaces the empty row, which ends the walk. The outer loop then finds row 2 empty
            // and makes it firstFree.
            while (!isEmptyId(idOf(tmp)) && lookup[next] != next) {
                QUILLO_ASSERT(next > i, "Row defragmentation cycle went backwards");
                // A cycle may span every row: the loop runs on meanwhile,
                // while the store's users wait for its mutex.
                if (inTask())
                    yielder.checkpointUninterruptible();
                std::uint64_t after = lookup[next];
                swapTo(tmp, next);
                next = after;
            }
        }
        if (!stopped && onProgress)
            result = onProgress(n, n);
    } catch (...) {
        // A second failure in flush is dropped so that the first one reaches the caller.
        try {
            flush();
        } catch (...) {
        }
        throw;
    }
    flush();
    return result;
}

// Returns the larger of two shares, 0 for a compact and ordered store. Ordered ids in rows A,
// empty, B, C give one break among 3 used rows and one gap among 4 rows, so the score is 1/3.
double Engine::computeFragmentationScore(const std::function<bool(const IdBytes&, const IdBytes&)>& sortPredicate)
{
    {
        std::lock_guard lock(m_fileMutex);
        if (m_fragments.empty())
            return 0;
    }
    std::uint64_t elemcount = 0, maxidx = 0, fragcount = 0;
    IdBytes lastId{};
    forEachId([&](std::uint64_t row, const IdBytes& id) {
        if (row == 0) {
            if (!isEmptyId(id))
                ++elemcount;
        } else if (!isEmptyId(id)) {
            maxidx = row;
            ++elemcount;
            // A break is a used row behind an empty one, or one the predicate does not place after
            // its predecessor. Row 0 has no predecessor and cannot be one.
            if (isEmptyId(lastId) || (sortPredicate && !sortPredicate(lastId, id)))
                ++fragcount;
        }
        lastId = id;
        return 0;
    });
    if (elemcount == 0)
        return 0;
    double fragamount = double(fragcount) / double(elemcount);
    double gapamount = double(maxidx + 1 - elemcount) / double(maxidx + 1);
    return std::max(fragamount, gapamount);
}

} // namespace quillo::columnstore
