#include "librarybase/revision/ListDiff.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/Assert.h"

namespace quillo {

namespace {

constexpr std::int32_t unreachable = std::numeric_limits<std::int32_t>::max();

std::int32_t plusOne(std::int32_t score) { return score == unreachable ? unreachable : score + 1; }

template <class T>
Change<T> runOf(ChangeKind kind, std::span<const T> items)
{
    return Change<T>::withItems(kind, std::vector<T>(items.begin(), items.end()));
}

// One step per valid cell, 2 bits each.
class StepMatrix {
public:
    explicit StepMatrix(std::uint64_t cells) : m_bits((cells + 3) / 4, 0) {}
    void set(std::uint64_t cell, ChangeKind kind)
    {
        m_bits[cell / 4] |= static_cast<std::uint8_t>(static_cast<unsigned>(kind) << (cell % 4 * 2));
    }
    ChangeKind get(std::uint64_t cell) const { return static_cast<ChangeKind>(m_bits[cell / 4] >> (cell % 4 * 2) & 3); }

private:
    std::vector<std::uint8_t> m_bits;
};

// A run found while walking back, by its position in the old or new list.
struct Run {
    ChangeKind kind;
    std::uint64_t begin; // first item, in the old list (remove, match) or the new one (insert)
    std::uint64_t count;
};

template <class T>
ChangeList<T> bandDiff(std::span<const T> a, std::span<const T> b, std::uint64_t maxDiag)
{
    const DiagonalBand band(a.size(), b.size(), maxDiag);
    StepMatrix steps(band.cellCount());
    const std::uint64_t rowSize = band.rowSize();
    std::vector<std::int32_t> previous(rowSize, unreachable);
    std::vector<std::int32_t> current(rowSize, unreachable);
    for (std::uint64_t i = 0; i < band.rows(); ++i) {
        const std::uint64_t start = band.start(i);
        const std::uint64_t end = band.end(i);
        const std::uint64_t previousStart = i > 0 ? band.start(i - 1) : 0;
        const std::uint64_t previousEnd = i > 0 ? band.end(i - 1) : 0;
        // score(i - 1, q)
        const auto above = [&](std::int64_t q) -> std::int32_t {
            if (i == 0)
                return static_cast<std::int32_t>(q + 1);
            if (q < 0)
                return static_cast<std::int32_t>(i); // (i - 1) + 1
            const auto column = static_cast<std::uint64_t>(q);
            if (column < previousStart || column >= previousEnd)
                return unreachable;
            return previous[column - previousStart];
        };
        for (std::uint64_t j = start; j < end; ++j) {
            const std::int32_t diagonal = above(static_cast<std::int64_t>(j) - 1);
            const std::int32_t up = plusOne(above(static_cast<std::int64_t>(j)));
            std::int32_t leftScore;
            if (j == 0)
                leftScore = static_cast<std::int32_t>(i + 1);
            else if (j - 1 < start)
                leftScore = unreachable;
            else
                leftScore = current[j - 1 - start];
            const std::int32_t left = plusOne(leftScore);
            std::int32_t score;
            ChangeKind step;
            if (a[i] == b[j] && diagonal <= up && diagonal <= left) {
                score = diagonal;
                step = ChangeKind::match;
            } else if (up < left) {
                score = up;
                step = ChangeKind::remove;
            } else {
                score = left;
                step = ChangeKind::insert;
            }
            current[j - start] = score;
            steps.set(i * rowSize + (j - start), step);
        }
        std::swap(previous, current);
    }

    // Walk back from the last cell.
    std::vector<Run> runs;
    std::int64_t i = static_cast<std::int64_t>(band.rows()) - 1;
    std::int64_t j = static_cast<std::int64_t>(band.cols()) - 1;
    while (i >= 0 || j >= 0) {
        ChangeKind kind;
        if (i < 0) {
            kind = ChangeKind::insert;
        } else if (j < 0) {
            kind = ChangeKind::remove;
        } else {
            const auto row = static_cast<std::uint64_t>(i);
            const auto col = static_cast<std::uint64_t>(j);
            QUILLO_ASSERT(band.isValidCell(row, col), "List diff path left its band.");
            kind = steps.get(row * rowSize + (col - band.start(row)));
        }
        const std::uint64_t position = static_cast<std::uint64_t>(kind == ChangeKind::insert ? j : i);
        if (runs.empty() || runs.back().kind != kind)
            runs.push_back({kind, position, 1});
        else {
            runs.back().begin = position;
            ++runs.back().count;
        }
        if (kind != ChangeKind::insert)
            --i;
        if (kind != ChangeKind::remove)
            --j;
    }
    ChangeList<T> result;
    result.reserve(runs.size());
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        const std::span<const T> source = run->kind == ChangeKind::insert ? b : a;
        result.push_back(runOf(run->kind, source.subspan(run->begin, run->count)));
    }
    return result;
}

template <class T>
void appendRun(ChangeList<T>& result, ChangeKind kind, std::span<const T> items)
{
    if (items.empty())
        return;
    if (!result.empty() && result.back().kind() == kind && result.back().hasItems()) {
        std::vector<T> joined(result.back().items().begin(), result.back().items().end());
        joined.insert(joined.end(), items.begin(), items.end());
        result.back() = Change<T>::withItems(kind, std::move(joined));
        return;
    }
    result.push_back(runOf(kind, items));
}

// Over budget: keep the common head and tail, diff only what lies between.
template <class T>
ChangeList<T> trimmedDiff(std::span<const T> a, std::span<const T> b, std::uint64_t maxDiag, std::uint64_t cellBudget)
{
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const auto midA = a.subspan(head, a.size() - head - tail);
    const auto midB = b.subspan(head, b.size() - head - tail);
    ChangeList<T> result;
    appendRun(result, ChangeKind::match, a.first(head));
    if (midA.empty()) {
        appendRun(result, ChangeKind::insert, midB);
    } else if (midB.empty()) {
        appendRun(result, ChangeKind::remove, midA);
    } else {
        const DiagonalBand band(midA.size(), midB.size(), maxDiag);
        const ChangeList<T> middle = band.cellCount() <= cellBudget ? bandDiff(midA, midB, maxDiag) : diffLarge(midA, midB);
        for (const Change<T>& change : middle)
            appendRun(result, change.kind(), change.items());
    }
    appendRun(result, ChangeKind::match, a.last(tail));
    return result;
}

} // namespace

DiagonalBand::DiagonalBand(std::uint64_t rows, std::uint64_t cols, std::uint64_t maxDiag) : m_rows(rows), m_cols(cols)
{
    QUILLO_ASSERT(rows > 0 && cols > 0, "A list diff band needs rows and columns.");
    const std::uint64_t smaller = std::min(rows, cols);
    m_skip = maxDiag < smaller - 1 ? smaller - 1 - maxDiag : 0;
    QUILLO_ASSERT(m_skip < smaller, "A list diff band skips too many diagonals.");
    m_rowSize = std::min(rows + cols - 2 * m_skip - 1, cols);
}

template <class T>
ChangeList<T> diffLarge(std::span<const T> a, std::span<const T> b)
{
    ChangeList<T> result;
    std::size_t ai = 0;
    std::size_t bi = 0;
    ChangeKind open = ChangeKind::match;
    std::size_t openA = 0;
    std::size_t openB = 0;
    bool isOpen = false;
    const auto close = [&] {
        if (!isOpen)
            return;
        if (open == ChangeKind::insert)
            result.push_back(runOf(open, b.subspan(openB, bi - openB)));
        else
            result.push_back(runOf(open, a.subspan(openA, ai - openA)));
        isOpen = false;
    };
    while (ai < a.size() && bi < b.size()) {
        const ChangeKind kind = a[ai] == b[bi] ? ChangeKind::match : (a[ai] < b[bi] ? ChangeKind::remove : ChangeKind::insert);
        if (!isOpen || kind != open) {
            close();
            open = kind;
            openA = ai;
            openB = bi;
            isOpen = true;
        }
        if (kind != ChangeKind::insert)
            ++ai;
        if (kind != ChangeKind::remove)
            ++bi;
    }
    close();
    if (ai < a.size())
        result.push_back(runOf(ChangeKind::remove, a.subspan(ai)));
    if (bi < b.size())
        result.push_back(runOf(ChangeKind::insert, b.subspan(bi)));
    return result;
}

template <class T>
ChangeList<T> diffList(std::span<const T> a, std::span<const T> b, std::size_t maxDiag, std::uint64_t cellBudget)
{
    if (a.empty() && b.empty())
        return {Change<T>::match(std::vector<T>{})};
    if (a.empty())
        return {runOf(ChangeKind::insert, b)};
    if (b.empty())
        return {runOf(ChangeKind::remove, a)};
    if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()))
        return {runOf(ChangeKind::match, a)};
    const std::size_t difference = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (difference > listDiffLargeThreshold)
        return diffLarge(a, b);
    const DiagonalBand band(a.size(), b.size(), maxDiag);
    if (band.cellCount() > cellBudget)
        return trimmedDiff(a, b, maxDiag, cellBudget);
    return bandDiff(a, b, maxDiag);
}

template <class T>
ChangeList<T> limitMatches(const ChangeList<T>& changes)
{
    ChangeList<T> result;
    result.reserve(changes.size());
    for (const Change<T>& change : changes) {
        const auto items = change.items();
        if (change.kind() == ChangeKind::match && items.size() >= 7) {
            result.push_back(runOf(ChangeKind::match, items.first(3)));
            result.push_back(Change<T>::match(static_cast<std::int64_t>(items.size() - 6)));
            result.push_back(runOf(ChangeKind::match, items.last(3)));
        } else {
            result.push_back(change);
        }
    }
    return result;
}

#define QUILLO_LIST_DIFF(T)                                                                                           \
    template ChangeList<T> diffList(std::span<const T>, std::span<const T>, std::size_t, std::uint64_t);              \
    template ChangeList<T> diffLarge(std::span<const T>, std::span<const T>);                                         \
    template ChangeList<T> limitMatches(const ChangeList<T>&);
QUILLO_LIST_DIFF(NodeID)
QUILLO_LIST_DIFF(NodeIDPair)
QUILLO_LIST_DIFF(Text)
#undef QUILLO_LIST_DIFF

} // namespace quillo
