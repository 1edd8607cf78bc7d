/*
 * Walks edit scripts run by run, against a base list or against each other. patchList moves one
 * cursor through the base; combineChangeLists walks two scripts in step, the second reading what
 * the first puts out; mergeLists moves one cursor that all its scripts share. The last two work on
 * Script copies, whose front run is shortened as it is consumed. At each place mergeLists lets
 * insertAtCursor take off the insertions before any script consumes the base item there, and
 * appendItemsNotIn keeps out items an earlier run has put there.
 */
#include "librarybase/revision/ListPatch.h"

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/hash/KeyedHash.h"
#include "core/log/Log.h"
#include "librarybase/revision/ChangeListBuilder.h"

namespace quillo {

namespace {

constexpr LogChannel diffLog("bramo.library.serialization.diff");

template <class T>
std::string itemsText(std::span<const T> items)
{
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += ' ';
        text += itemText(items[i]);
    }
    text += ']';
    return text;
}

template <class T>
bool itemsCorrespond(const T& a, const T& b)
{
    return a == b || isWildcard(a) || isWildcard(b);
}

[[noreturn]] void throwInvalidKind() { throw std::runtime_error("Invalid list change kind."); }

// A working copy of a script: its runs and the index of its head.
template <class T>
struct Script {
    // Held by value because dropFirstN shortens the front run in place; the caller's lists stay
    // const, and mergeLists still logs them whole when it fails.
    ChangeList<T> changes;
    std::size_t head = 0;

    bool done() const { return head >= changes.size(); }
    Change<T>& front() { return changes[head]; }
    // Moves the index only: the popped run stays in changes, so the spans insertAtCursor has taken
    // from it remain valid.
    void pop() { ++head; }
};

template <class T>
std::string scriptsText(std::span<const ChangeList<T>> lists, std::span<const std::size_t> heads)
{
    std::string text;
    for (std::size_t l = 0; l < lists.size(); ++l) {
        text += "\n    [";
        for (std::size_t c = heads.empty() ? 0 : heads[l]; c < lists[l].size(); ++c)
            text += "\n        " + lists[l][c].toString();
        text += "\n    ]";
    }
    return text;
}

// Keyed hashes for sets of list items, which come from catalogs and peers.
struct ItemHash {
    std::size_t operator()(const NodeID& id) const noexcept { return std::hash<NodeID>{}(id); }
    std::size_t operator()(const Text& text) const noexcept { return KeyedHash{}(text.view()); }
    std::size_t operator()(const NodeIDPair& pair) const noexcept
    {
        return static_cast<std::size_t>(keyedHash((*this)(pair.first), (*this)(pair.second)));
    }
};

// The order of items, as their <=> gives it; node IDs by their bytes read
// as two big-endian words, which takes no call per comparison.
template <class T>
std::strong_ordering compareItems(const T& a, const T& b)
{
    return a <=> b;
}

inline std::pair<std::uint64_t, std::uint64_t> orderWords(const NodeID& id)
{
    const auto bigEndian = [](std::uint64_t word) {
        // Without the swap a little-endian machine would put the bytes 01 00 (read as 1) before 00
        // 01 (read as 256), though by bytes 00 01 comes first.
        if constexpr (std::endian::native == std::endian::little)
            return __builtin_bswap64(word);
        else
            return word;
    };
    return {bigEndian(id.id.ldata(0)), bigEndian(id.id.ldata(1))};
}

inline std::strong_ordering compareItems(const NodeID& a, const NodeID& b) { return orderWords(a) <=> orderWords(b); }

std::strong_ordering compareItems(const NodeIDPair& a, const NodeIDPair& b)
{
    const std::strong_ordering first = compareItems(a.first, b.first);
    return first != 0 ? first : compareItems(a.second, b.second);
}

// The least and greatest of the items added, and whether they came in
// ascending order.
template <class T>
class ItemRange {
public:
    void add(const T& item)
    {
        // An equal neighbour still counts as ascending. An item no less than the greatest can set
        // the least only when it is the first one, so the early return misses nothing.
        if (!m_greatest || compareItems(*m_greatest, item) <= 0) {
            m_greatest = &item;
            if (!m_least)
                m_least = &item;
            return;
        }
        m_ascending = false;
        if (compareItems(item, *m_least) < 0)
            m_least = &item;
    }
    bool ascending() const { return m_ascending; }
    bool holds(const T& item) const
    {
        return m_least && compareItems(item, *m_least) >= 0 && compareItems(item, *m_greatest) <= 0;
    }
    bool overlaps(const ItemRange& other) const
    {
        // The bounds are inclusive: a to c and c to f overlap at c. An empty side never overlaps,
        // so appendItemsNotIn then appends the run as it is.
        return m_least && other.m_least && compareItems(*other.m_greatest, *m_least) >= 0 &&
               compareItems(*m_greatest, *other.m_least) >= 0;
    }

private:
    // Pointers to the caller's items, not copies: the lists added must outlive the range and stay
    // unchanged.
    const T* m_least = nullptr;
    const T* m_greatest = nullptr;
    bool m_ascending = true;
};

// Calls f with the items of the runs in turn.
template <class T, class F>
void forEachItem(std::span<const std::span<const T>> runs, F&& f)
{
    for (const std::span<const T> run : runs)
        for (const T& item : run)
            f(item);
}

// Appends the items of the ascending run that the ascending other does not
// hold, in one walk over both.
template <class T>
void appendAscendingItemsNotIn(std::span<const T> other, std::span<const T> run, std::vector<T>& result)
{
    auto next = other.begin();
    for (const T& item : run) {
        // next stays on a matching item, so an item repeated in the run is left out each time.
        // With other [a c] and run [b c c], next moves from a to c, b is appended and both c are
        // dropped.
        while (next != other.end() && compareItems(*next, item) < 0)
            ++next;
        if (next == other.end() || !(*next == item))
            result.push_back(item);
    }
}

// Appends the run's items that none of the earlier runs holds. Only items
// within the other side's range can be on both; two ascending runs are
// walked side by side, else a set holds the smaller side's items within
// the other's range, so that runs of separate ranges, ascending runs and a
// short run beside a long one take little more than a pass over each.
template <class T>
void appendItemsNotIn(std::span<const std::span<const T>> earlier, std::span<const T> run, std::vector<T>& result)
{
    ItemRange<T> earlierRange;
    std::size_t earlierCount = 0;
    forEachItem<T>(earlier, [&](const T& item) {
        earlierRange.add(item);
        ++earlierCount;
    });
    ItemRange<T> runRange;
    for (const T& item : run)
        runRange.add(item);
    if (!earlierRange.overlaps(runRange)) {
        result.insert(result.end(), run.begin(), run.end());
        return;
    }
    // ascending() speaks for the items of all earlier runs taken in turn, but the walk needs them
    // in a single span, hence the size test.
    if (earlier.size() == 1 && earlierRange.ascending() && runRange.ascending()) {
        appendAscendingItemsNotIn(earlier.front(), run, result);
        return;
    }
    boost::unordered_flat_set<T, ItemHash> set;
    // The smaller side goes into the set: with 3 items in the run and 10000 earlier ones, the set
    // holds at most 3 and the earlier items are merely looked up.
    if (run.size() <= earlierCount) {
        // The run's items, and those of them an earlier run holds too.
        set.reserve(run.size());
        for (const T& item : run)
            if (earlierRange.holds(item))
                set.insert(item);
        // Gathers the run's items that were met in an earlier run. The result is then filled by
        // walking the run itself, which keeps its order and its own repeats.
        boost::unordered_flat_set<T, ItemHash> shared;
        forEachItem<T>(earlier, [&](const T& item) {
            if (runRange.holds(item) && set.contains(item))
                shared.insert(item);
        });
        if (shared.empty())
            result.insert(result.end(), run.begin(), run.end());
        else
            for (const T& item : run)
                if (!shared.contains(item))
                    result.push_back(item);
    } else {
        set.reserve(earlierCount);
        forEachItem<T>(earlier, [&](const T& item) {
            if (runRange.holds(item))
                set.insert(item);
        });
        for (const T& item : run)
            if (!earlierRange.holds(item) || !set.contains(item))
                result.push_back(item);
    }
}

// The insertions every script makes at the place its head is at, taken
// off the scripts: runs in the order of their items, so that the order of
// the scripts does not matter, and an item another script inserts here too
// only once. False when no script inserts here.
template <class T>
bool insertAtCursor(std::vector<Script<T>>& scripts, std::vector<T>& result)
{
    // Each inserting script's runs of items here.
    std::vector<std::vector<std::span<const T>>> inserted;
    for (Script<T>& script : scripts) {
        std::vector<std::span<const T>> pieces;
        // Empty runs are stepped over as well, so insert x, match 0, insert y counts as one place.
        // A remove or match of some length ends the place and stays at the front for mergeLists.
        for (; !script.done(); script.pop()) {
            const Change<T>& head = script.front();
            if (head.kind() == ChangeKind::insert) {
                if (head.hasItems())
                    pieces.push_back(head.items());
            } else if (head.effectiveLength() > 0) {
                break;
            }
        }
        if (!pieces.empty())
            inserted.push_back(std::move(pieces));
    }
    if (inserted.empty())
        return false;
    if (inserted.size() == 1) {
        for (const std::span<const T> piece : inserted.front())
            result.insert(result.end(), piece.begin(), piece.end());
        return true;
    }
    // Each script's items as one run: its one piece, else its pieces joined.
    std::vector<std::vector<T>> joined;
    std::vector<std::span<const T>> runs;
    for (const std::vector<std::span<const T>>& pieces : inserted) {
        if (pieces.size() == 1) {
            runs.push_back(pieces.front());
            continue;
        }
        std::vector<T>& run = joined.emplace_back();
        for (const std::span<const T> piece : pieces)
            run.insert(run.end(), piece.begin(), piece.end());
    }
    for (const std::vector<T>& run : joined)
        runs.emplace_back(run);
    const auto compareRuns = [](std::span<const T> a, std::span<const T> b) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(),
                                                      [](const T& x, const T& y) { return compareItems(x, y); });
    };
    std::sort(runs.begin(), runs.end(), [&](std::span<const T> a, std::span<const T> b) { return compareRuns(a, b) < 0; });
    result.insert(result.end(), runs.front().begin(), runs.front().end());
    // Sorting has put equal runs side by side, so a look at the previous one skips each copy. For
    // [b c] and [a c] from two scripts the order is [a c], [b c]: the first goes in whole, the
    // second adds just b, and the result is a c b, not sorted as a whole.
    for (std::size_t r = 1; r < runs.size(); ++r)
        if (!std::equal(runs[r].begin(), runs[r].end(), runs[r - 1].begin(), runs[r - 1].end()))
            appendItemsNotIn<T>(std::span<const std::span<const T>>(runs).first(r), runs[r], result);
    return true;
}

} // namespace

template <class T>
std::vector<T> patchList(std::span<const T> base, const ChangeList<T>& changes)
{
    std::vector<T> result;
    result.reserve(base.size());
    // For base [a b c d] and the script match 1, remove [b], insert [x], the cursor goes to 1 and
    // then 2, x is added without moving it, and the tail follows: [a x c d].
    std::size_t cursor = 0;
    for (const Change<T>& change : changes) {
        if (change.kind() == ChangeKind::insert) {
            result.insert(result.end(), change.items().begin(), change.items().end());
            continue;
        }
        if (change.kind() != ChangeKind::remove && change.kind() != ChangeKind::match)
            throwInvalidKind();
        // Cannot wrap: each run is checked against what is left before the cursor moves, so the
        // cursor never passes the base's end.
        const std::size_t left = base.size() - cursor;
        bool fits = change.length() >= 0 && static_cast<std::uint64_t>(change.length()) <= left;
        const auto items = change.items();
        if (fits && !items.empty()) {
            // The item count is checked apart from length() because it bounds the reads of the
            // base here and becomes the covered length below.
            fits = items.size() <= left;
            for (std::size_t i = 0; fits && i < items.size(); ++i)
                fits = isWildcard(items[i]) || items[i] == base[cursor + i];
        }
        if (!fits) {
            diffLog.diagnostic("base: {}", itemsText(base.subspan(cursor)));
            diffLog.diagnostic("diff: {}", changeListText(changes));
            throw std::runtime_error("Diff does not match patch source.");
        }
        const std::size_t covered = items.empty() ? static_cast<std::size_t>(change.length()) : items.size();
        // Copied from the base and not from the run, so that a wildcard gives the real item.
        if (change.kind() == ChangeKind::match)
            result.insert(result.end(), base.begin() + static_cast<std::ptrdiff_t>(cursor),
                          base.begin() + static_cast<std::ptrdiff_t>(cursor + covered));
        cursor += covered;
    }
    result.insert(result.end(), base.begin() + static_cast<std::ptrdiff_t>(cursor), base.end());
    return result;
}

template <class T>
ChangeList<T> combineChangeLists(const ChangeList<T>& firstList, const ChangeList<T>& secondList)
{
    Script<T> first{firstList};
    Script<T> second{secondList};
    ChangeListBuilder<T> result;
    while (!first.done() && !second.done()) {
        // The base items removed here never reach second's input, so these runs go out without
        // consuming anything of second. Its insertions below likewise consume nothing of first.
        while (!first.done() && first.front().kind() == ChangeKind::remove) {
            result.add(first.front());
            first.pop();
        }
        while (!second.done() && second.front().kind() == ChangeKind::insert) {
            result.add(second.front());
            second.pop();
        }
        if (first.done() || second.done())
            break;
        Change<T>& f = first.front();
        Change<T>& s = second.front();
        // The shorter run sets the step. With insert [a b] in first and remove [a] in second, n is
        // 1: a vanishes, and insert [b] stays at first's front for the next round.
        const std::int64_t n = std::min(f.effectiveLength(), s.effectiveLength());
        if (n < 0)
            throw std::runtime_error("Second diff does not match first diff.");
        // Items can be compared only when both runs name them; a run by count is taken to fit.
        if (f.hasItems() && s.hasItems()) {
            for (std::int64_t i = 0; i < n; ++i)
                if (!itemsCorrespond(f.items()[static_cast<std::size_t>(i)], s.items()[static_cast<std::size_t>(i)]))
                    throw std::runtime_error("Second diff does not match first diff.");
        }
        // An item first puts in and second takes out was never in the base and is not in the final
        // list, so nothing is added. The empty branch keeps this pair from ending as an invalid
        // kind.
        if (f.kind() == ChangeKind::insert && s.kind() == ChangeKind::remove) {
        } else if (f.kind() == ChangeKind::insert && s.kind() == ChangeKind::match) {
            result.add(f.takeFirstN(n));
        } else if (f.kind() == ChangeKind::match && s.kind() == ChangeKind::remove) {
            result.add(s.takeFirstN(n));
        } else if (f.kind() == ChangeKind::match && s.kind() == ChangeKind::match) {
            // A run with items is chosen when either side has one, since patchList can check items
            // against its base but a count only by its length.
            result.add(s.hasItems() ? s.takeFirstN(n) : f.takeFirstN(n));
        } else {
            throwInvalidKind();
        }
        // Both shrink by n, the length of the shorter, so at least one run is popped below and the
        // loop always advances.
        f.dropFirstN(n);
        s.dropFirstN(n);
        if (f.effectiveLength() <= 0)
            first.pop();
        if (s.effectiveLength() <= 0)
            second.pop();
    }
    // At least one script is done here. The rest of first stands, because a second that ends early
    // keeps what remains; the rest of second applies to the tail of the base that first left
    // alone.
    for (; !first.done(); first.pop())
        result.add(first.front());
    for (; !second.done(); second.pop())
        result.add(second.front());
    return std::move(result).take();
}

template <class T>
std::vector<T> mergeLists(std::span<const T> base, std::span<const ChangeList<T>> changeLists)
{
    std::vector<Script<T>> scripts;
    scripts.reserve(changeLists.size());
    for (const ChangeList<T>& list : changeLists)
        scripts.push_back({list});
    std::vector<T> result;
    result.reserve(base.size());
    std::size_t cursor = 0;
    bool used = false;

    const auto fail = [&](std::size_t index) {
        diffLog.diagnostic("didx: {}", index);
        diffLog.diagnostic("base: {}", itemsText(base));
        diffLog.diagnostic("diffs: {}", scriptsText<T>(changeLists, {}));
        if (used) {
            diffLog.diagnostic("base-cur: {}", itemsText(base.subspan(cursor)));
            std::vector<ChangeList<T>> remaining;
            for (const Script<T>& script : scripts)
                remaining.emplace_back(script.changes.begin() + static_cast<std::ptrdiff_t>(std::min(script.head, script.changes.size())),
                                       script.changes.end());
            diffLog.diagnostic("diffs-cur: {}", scriptsText<T>(remaining, {}));
        }
        throw std::runtime_error("Diff does not match base.");
    };

    const auto anyLeft = [&] {
        for (const Script<T>& script : scripts)
            if (!script.done())
                return true;
        return false;
    };
    // With base [a b c], one script remove 1, insert [y] and another match 1, insert [x]: a is
    // dropped, x and y go in by their order, both scripts are done, and the copy after the loop
    // adds b c, giving [x y b c].
    while (anyLeft()) {
        // dropFirstN below leaves used-up runs at length 0. They go here, so that the heads read
        // further down have at least one unit left.
        for (Script<T>& script : scripts)
            while (!script.done() && script.front().effectiveLength() <= 0)
                script.pop();
        // Starts a new round after inserting, so the base item at the cursor is consumed only once
        // no script has an insertion left in front of it.
        if (insertAtCursor(scripts, result)) {
            used = true;
            continue;
        }
        // Past the base's end, runs by count drain together in one step.
        std::int64_t units = 1;
        // Counts of 5 and 3 take one step of 3 and then one of 2, where single units would make
        // the time depend on the counts. The shortest run sets the step so that an insertion
        // behind it is still reached at its own place.
        if (cursor >= base.size()) {
            std::int64_t least = -1;
            for (Script<T>& script : scripts) {
                if (script.done())
                    continue;
                // Each round looks at the first item of a run alone, so a run with items holds
                // everyone to single steps.
                if (script.front().hasItems()) {
                    least = 1;
                    break;
                }
                least = least < 0 ? script.front().effectiveLength() : std::min(least, script.front().effectiveLength());
            }
            units = std::max<std::int64_t>(least, 1);
        }
        // Gathered over all scripts before the base item is copied, since a script that removes it
        // may come after one that matches it.
        bool removed = false;
        bool consumed = false;
        for (std::size_t index = 0; index < scripts.size(); ++index) {
            Script<T>& script = scripts[index];
            if (script.done())
                continue;
            Change<T>& head = script.front();
            if (head.kind() != ChangeKind::remove && head.kind() != ChangeKind::match)
                throwInvalidKind();
            if (head.hasItems()) {
                const T& item = head.items()[0];
                if (!isWildcard(item) && (cursor >= base.size() || !(base[cursor] == item)))
                    fail(index);
            }
            if (head.kind() == ChangeKind::remove)
                removed = true;
            head.dropFirstN(units);
            consumed = true;
        }
        // When the pops above ended the last script, nothing was consumed; the cursor then stays,
        // and the copy after the loop takes the item.
        if (consumed && cursor < base.size()) {
            if (!removed)
                result.push_back(base[cursor]);
            ++cursor;
        }
        used = used || consumed;
    }
    // Base items that no script accounted for stay.
    result.insert(result.end(), base.begin() + static_cast<std::ptrdiff_t>(cursor), base.end());
    return result;
}

// The header only declares these templates, so callers can link with just the element types listed
// here. A further type needs an entry here and an ItemHash overload.
#define QUILLO_LIST_PATCH(T)                                                                                          \
    template std::vector<T> patchList(std::span<const T>, const ChangeList<T>&);                                     \
    template ChangeList<T> combineChangeLists(const ChangeList<T>&, const ChangeList<T>&);                            \
    template std::vector<T> mergeLists(std::span<const T>, std::span<const ChangeList<T>>);
QUILLO_LIST_PATCH(NodeID)
QUILLO_LIST_PATCH(NodeIDPair)
QUILLO_LIST_PATCH(Text)
#undef QUILLO_LIST_PATCH

} // namespace quillo
