#pragma once
// The nodes of one library whose fields changed since the tracking started
// or the changes were last taken, from the library's change records.
#include <functional>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/signal/Signal.h"
#include "librarybase/node/Node.h"

namespace quillo {

class Library;

class ChangedNodeTracker {
public:
    // Tracks no library.
    ChangedNodeTracker() = default;
    ChangedNodeTracker(const ChangedNodeTracker&) = delete;
    ChangedNodeTracker& operator=(const ChangedNodeTracker&) = delete;
    ~ChangedNodeTracker() { stop(); }

    // Starts over on the library: no node counts as changed.
    void start(Library& library);
    void stop();
    // Whether it has tracked this library, alive, since it started.
    bool tracks(const Library& library) const;

    // The changed nodes; the tracking goes on with none.
    std::vector<RuntimeNodeID> take();

private:
    const Library* m_library = nullptr;
    Connection m_connection;
    boost::unordered_flat_set<RuntimeNodeID, std::hash<RuntimeNodeID>> m_changed;
};

} // namespace quillo
