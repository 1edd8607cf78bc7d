#pragma once
// What a field change keeps for the readers of its previous value, per kind
// of field. A plain value is kept as it was. A node set keeps a share of the
// set after the change and what the change did to it, and rebuilds the
// previous set on the first request. A multi-map, which the change altered
// in place, keeps what the change did and is handed the map's content just
// before the map's next change, so that the previous map can be rebuilt
// whenever it is asked for.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "librarybase/node/NodeMultiMap.h"
#include "librarybase/node/NodeSetEdit.h"
#include "librarybase/store/ChangeRecords.h"

namespace quillo::detail {

template <class V>
class ValueClosure final : public PreviousValueSource<V> {
public:
    explicit ValueClosure(V previous) : m_previous(std::move(previous)) {}
    V previous() const override { return m_previous; }

private:
    V m_previous;
};

template <class Set>
class SetChangeClosure final : public PreviousValueSource<Set> {
public:
    // Filled by the write: the undo record first, then the set after the change.
    NodeSetUndo<Set> undo;
    Set after;

    Set previous() const override
    {
        if (!m_previous)
            m_previous = undo.rebuild(after);
        return *m_previous;
    }

private:
    mutable std::optional<Set> m_previous;
};

// One step of a multi-map change: a pair it added or removed.
struct MultiMapStep {
    NodeID key;
    RuntimeNodeID node;
    bool added;
};
using MultiMapSteps = std::vector<MultiMapStep>;

template <class T>
class MultiMapChangeClosure final : public PreviousValueSource<NodeMultiMap<T>>, public NodeMultiMapSnapshot {
public:
    // hadMap: whether the field had a map before the change; live: the field
    // after the change.
    MultiMapChangeClosure(bool hadMap, NodeMultiMap<T> live, MultiMapSteps steps)
        : m_hadMap(hadMap), m_live(std::move(live)), m_steps(std::move(steps))
    {
    }

    void capture(const Map& current) override { rebuildFrom(current); }

    NodeMultiMap<T> previous() const override
    {
        if (!m_hadMap)
            return NodeMultiMap<T>();
        if (!m_previous)
            rebuildFrom(*m_live.map());
        return *m_previous;
    }

private:
    // The previous map: the steps undone, last first, on a copy of the map
    // as it was right after the change.
    void rebuildFrom(const Map& afterChange) const
    {
        if (m_previous)
            return;
        Map map = afterChange;
        for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
            if (!step->added) {
                map.emplace(step->key, step->node);
                continue;
            }
            auto [first, last] = map.equal_range(step->key);
            for (; first != last; ++first) {
                if (first->second == step->node) {
                    map.erase(first);
                    break;
                }
            }
        }
        m_previous = NodeMultiMap<T>::fromMap(std::move(map));
    }

    bool m_hadMap;
    NodeMultiMap<T> m_live;
    MultiMapSteps m_steps;
    mutable std::optional<NodeMultiMap<T>> m_previous;
};

} // namespace quillo::detail
