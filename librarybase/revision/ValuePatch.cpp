/*
 * Computes, applies, joins and merges the diffs of single field values. diffValues chooses by the
 * kind of the values, while the other three functions first settle the unchanged and whole-value
 * cases and then offer the scripts to one helper per element type (NodeID, NodeIDPair, Text). A
 * helper returns false when the diffs hold no script of its type, so the one that fits does the
 * work. The list algorithms come from ListDiff and ListPatch; the code here finds the types, wraps
 * the results and reports kinds that do not fit.
 */
#include "librarybase/revision/ValuePatch.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "librarybase/revision/ListDiff.h"
#include "librarybase/revision/ListPatch.h"

namespace quillo {

namespace {

using Kind = SerializedValue::Kind;

constexpr std::size_t valueDiffBand = 64;

// Ties a script's element type to the array type, value kind and error name of its list. The
// general template has no body, so another element type fails to compile.
template <class T>
struct ListTraits;
template <>
struct ListTraits<NodeID> {
    using Array = SerializedValue::NodeList;
    static constexpr Kind kind = Kind::nodeList;
    static constexpr std::string_view name = "NodeID";
};
template <>
struct ListTraits<NodeIDPair> {
    using Array = SerializedValue::NodePairList;
    static constexpr Kind kind = Kind::nodePairList;
    static constexpr std::string_view name = "NodeID pair";
};
template <>
struct ListTraits<Text> {
    using Array = SerializedValue::StringList;
    static constexpr Kind kind = Kind::stringList;
    static constexpr std::string_view name = "string";
};


std::string_view elementName(Kind kind)
{
    switch (kind) {
    case Kind::nodeList:
        return ListTraits<NodeID>::name;
    case Kind::nodePairList:
        return ListTraits<NodeIDPair>::name;
    case Kind::stringList:
        return ListTraits<Text>::name;
    default:
        return kindName(kind);
    }
}

// Only meaningful for the three script kinds: unchanged and newValue would also come out as
// "string", but they are handled before a mismatch can be thrown.
std::string_view elementName(ValueDiff::Kind kind)
{
    switch (kind) {
    case ValueDiff::Kind::nodeListChanges:
        return ListTraits<NodeID>::name;
    case ValueDiff::Kind::nodePairListChanges:
        return ListTraits<NodeIDPair>::name;
    default:
        return ListTraits<Text>::name;
    }
}

[[noreturn]] void throwMismatch(const SerializedValue& source, const ValueDiff& diff)
{
    throw std::runtime_error(
        fmt::format("Value list change type mismatch: {} vs. {}", elementName(source.kind()), elementName(diff.kind())));
}

template <class T>
ValueDiff diffLists(const SerializedValue& source, const SerializedValue& target)
{
    using Array = typename ListTraits<T>::Array;
    const ChangeList<T> changes =
        diffList<T>(source.get<Array>().span(), target.get<Array>().span(), valueDiffBand);
    // An empty script or a lone match means that nothing was added or removed, so equal lists give
    // unchanged instead of a script that does nothing.
    if (changes.empty() || (changes.size() == 1 && changes[0].kind() == ChangeKind::match))
        return {};
    return ValueDiff(limitMatches(changes));
}

// The list of "source" with the script, when the script's type fits it.
template <class T>
bool patchAs(const SerializedValue& source, const ValueDiff& diff, SerializedValue& result)
{
    // Null for a diff of another kind; false then tells the caller to try the next element type.
    const ChangeList<T>* changes = diff.changes<T>();
    if (!changes)
        return false;
    // Must come before get<Array>(), which needs a list of this type. A NodeID script for a string
    // list throws "Value list change type mismatch: string vs. NodeID".
    if (source.kind() != ListTraits<T>::kind)
        throwMismatch(source, diff);
    using Array = typename ListTraits<T>::Array;
    result = SerializedValue(Array(patchList<T>(source.get<Array>().span(), *changes)));
    return true;
}

// Handles the case where both diffs are scripts over T; "result" is written only when true is
// returned.
template <class T>
bool mergeAs(const SerializedValue& base, const ValueDiff& toMerge, const ValueDiff& mergeTarget, SerializedValue& result)
{
    const ChangeList<T>* first = toMerge.changes<T>();
    const ChangeList<T>* second = mergeTarget.changes<T>();
    if (!first || !second)
        return false;
    if (base.kind() != ListTraits<T>::kind)
        throwMismatch(base, toMerge);
    using Array = typename ListTraits<T>::Array;
    const ChangeList<T> lists[] = {*first, *second};
    result = SerializedValue(Array(mergeLists<T>(base.get<Array>().span(), lists)));
    return true;
}

// Joins the scripts alone; no base value is needed.
template <class T>
bool combineAs(const ValueDiff& first, const ValueDiff& second, ValueDiff& result)
{
    const ChangeList<T>* a = first.changes<T>();
    const ChangeList<T>* b = second.changes<T>();
    if (!a || !b)
        return false;
    result = ValueDiff(combineChangeLists<T>(*a, *b));
    return true;
}

} // namespace

ValueDiff diffValues(const SerializedValue& source, const SerializedValue& target)
{
    // The cases below read both values by the source's kind, so unequal kinds have to leave here.
    if (source.kind() != target.kind())
        return ValueDiff(target);
    switch (source.kind()) {
    case Kind::nodeList:
        return diffLists<NodeID>(source, target);
    case Kind::nodePairList:
        return diffLists<NodeIDPair>(source, target);
    case Kind::stringList:
        return diffLists<Text>(source, target);
    default:
        return source == target ? ValueDiff() : ValueDiff(target);
    }
}

SerializedValue patchValue(const SerializedValue& source, const ValueDiff& diff)
{
    switch (diff.kind()) {
    case ValueDiff::Kind::unchanged:
        return source;
    case ValueDiff::Kind::newValue:
        return diff.newValue();
    default:
        break;
    }
    SerializedValue result;
    if (patchAs<NodeID>(source, diff, result) || patchAs<NodeIDPair>(source, diff, result)
        || patchAs<Text>(source, diff, result))
        return result;
    throwMismatch(source, diff);
}

ValueDiff combineValueDiffs(const ValueDiff& first, const ValueDiff& second)
{
    if (first.kind() == ValueDiff::Kind::unchanged)
        return second;
    // The first diff fixes the value whatever the source was, so the second is applied to it now
    // and the result is again a whole value. A script that does not fit that value throws here.
    if (first.kind() == ValueDiff::Kind::newValue)
        return ValueDiff(patchValue(first.newValue(), second));
    if (second.kind() == ValueDiff::Kind::unchanged)
        return first;
    // A new value overwrites whatever the first script did, so that script is dropped.
    if (second.kind() == ValueDiff::Kind::newValue)
        return second;
    ValueDiff result;
    if (combineAs<NodeID>(first, second, result) || combineAs<NodeIDPair>(first, second, result)
        || combineAs<Text>(first, second, result))
        return result;
    throw std::runtime_error(fmt::format("Combining diff values of different kinds: {} + {}",
                                         valueDiffKindName(first.kind()), valueDiffKindName(second.kind())));
}

SerializedValue mergeValues(const SerializedValue& base, const ValueDiff& toMerge, const ValueDiff& mergeTarget,
                            bool preferTarget)
{
    // With a change on one side only there is no conflict; if both are unchanged, patchValue
    // returns the base.
    if (toMerge.kind() == ValueDiff::Kind::unchanged)
        return patchValue(base, mergeTarget);
    if (mergeTarget.kind() == ValueDiff::Kind::unchanged)
        return patchValue(base, toMerge);
    // Two new values, or diffs of different kinds, cannot be merged by item, so one side is lost
    // whole. For base 1, toMerge 2 and mergeTarget 3 the result is 2, or 3 with preferTarget.
    if (toMerge.kind() != mergeTarget.kind() || toMerge.kind() == ValueDiff::Kind::newValue)
        return patchValue(base, preferTarget ? mergeTarget : toMerge);
    SerializedValue result;
    if (mergeAs<NodeID>(base, toMerge, mergeTarget, result) || mergeAs<NodeIDPair>(base, toMerge, mergeTarget, result)
        || mergeAs<Text>(base, toMerge, mergeTarget, result))
        return result;
    throwMismatch(base, toMerge);
}

} // namespace quillo
