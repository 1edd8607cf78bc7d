#include "librarybase/revision/ListPatch.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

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
    ChangeList<T> changes;
    std::size_t head = 0;

    bool done() const { return head >= changes.size(); }
    Change<T>& front() { return changes[head]; }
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

// The insertions every script makes at the place its head is at, taken
// off the scripts: runs in the order of their items, so that the order of
// the scripts does not matter, and an item another script inserts here too
// only once. False when no script inserts here.
template <class T>
bool insertAtCursor(std::vector<Script<T>>& scripts, std::vector<T>& result)
{
    std::vector<std::vector<T>> runs;
    for (Script<T>& script : scripts) {
        std::vector<T> run;
        for (; !script.done(); script.pop()) {
            const Change<T>& head = script.front();
            if (head.kind() == ChangeKind::insert)
                run.insert(run.end(), head.items().begin(), head.items().end());
            else if (head.effectiveLength() > 0)
                break;
        }
        if (!run.empty())
            runs.push_back(std::move(run));
    }
    if (runs.empty())
        return false;
    std::sort(runs.begin(), runs.end());
    std::set<T> earlier;
    for (const std::vector<T>& run : runs) {
        for (const T& item : run)
            if (!earlier.count(item))
                result.push_back(item);
        earlier.insert(run.begin(), run.end());
    }
    return true;
}

} // namespace

template <class T>
std::vector<T> patchList(std::span<const T> base, const ChangeList<T>& changes)
{
    std::vector<T> result;
    result.reserve(base.size());
    std::size_t cursor = 0;
    for (const Change<T>& change : changes) {
        if (change.kind() == ChangeKind::insert) {
            result.insert(result.end(), change.items().begin(), change.items().end());
            continue;
        }
        if (change.kind() != ChangeKind::remove && change.kind() != ChangeKind::match)
            throwInvalidKind();
        const std::size_t left = base.size() - cursor;
        bool fits = change.length() >= 0 && static_cast<std::uint64_t>(change.length()) <= left;
        const auto items = change.items();
        if (fits && !items.empty()) {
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
        const std::int64_t n = std::min(f.effectiveLength(), s.effectiveLength());
        if (n < 0)
            throw std::runtime_error("Second diff does not match first diff.");
        if (f.hasItems() && s.hasItems()) {
            for (std::int64_t i = 0; i < n; ++i)
                if (!itemsCorrespond(f.items()[static_cast<std::size_t>(i)], s.items()[static_cast<std::size_t>(i)]))
                    throw std::runtime_error("Second diff does not match first diff.");
        }
        if (f.kind() == ChangeKind::insert && s.kind() == ChangeKind::remove) {
        } else if (f.kind() == ChangeKind::insert && s.kind() == ChangeKind::match) {
            result.add(f.takeFirstN(n));
        } else if (f.kind() == ChangeKind::match && s.kind() == ChangeKind::remove) {
            result.add(s.takeFirstN(n));
        } else if (f.kind() == ChangeKind::match && s.kind() == ChangeKind::match) {
            result.add(s.hasItems() ? s.takeFirstN(n) : f.takeFirstN(n));
        } else {
            throwInvalidKind();
        }
        f.dropFirstN(n);
        s.dropFirstN(n);
        if (f.effectiveLength() <= 0)
            first.pop();
        if (s.effectiveLength() <= 0)
            second.pop();
    }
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
    while (anyLeft()) {
        for (Script<T>& script : scripts)
            while (!script.done() && script.front().effectiveLength() <= 0)
                script.pop();
        if (insertAtCursor(scripts, result)) {
            used = true;
            continue;
        }
        // Past the base's end, runs by count drain together in one step.
        std::int64_t units = 1;
        if (cursor >= base.size()) {
            std::int64_t least = -1;
            for (Script<T>& script : scripts) {
                if (script.done())
                    continue;
                if (script.front().hasItems()) {
                    least = 1;
                    break;
                }
                least = least < 0 ? script.front().effectiveLength() : std::min(least, script.front().effectiveLength());
            }
            units = std::max<std::int64_t>(least, 1);
        }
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

#define QUILLO_LIST_PATCH(T)                                                                                          \
    template std::vector<T> patchList(std::span<const T>, const ChangeList<T>&);                                     \
    template ChangeList<T> combineChangeLists(const ChangeList<T>&, const ChangeList<T>&);                            \
    template std::vector<T> mergeLists(std::span<const T>, std::span<const ChangeList<T>>);
QUILLO_LIST_PATCH(NodeID)
QUILLO_LIST_PATCH(NodeIDPair)
QUILLO_LIST_PATCH(Text)
#undef QUILLO_LIST_PATCH

} // namespace quillo
