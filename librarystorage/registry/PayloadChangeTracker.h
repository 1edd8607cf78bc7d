#pragma once
// Watches a loaded library's node store: records the containers whose file
// relations and the export collections whose exports must be redone, and
// fires the payload's trigger signals. It only marks and signals; the work
// runs later in the scheduled tasks. Event-loop thread only.
#include <functional>
#include <set>
#include "core/signal/Signal.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/store/ChangeRecords.h"
#include "librarystorage/registry/LibraryPayload.h"

namespace quillo {
class Library;
}

namespace quillo::registry {

class PayloadChangeTracker {
public:
    // "organizing" tells whether the storage organises automatically right now.
    PayloadChangeTracker(Library& library, PayloadSignals& signals, std::function<bool()> organizing);
    PayloadChangeTracker(const PayloadChangeTracker&) = delete;
    PayloadChangeTracker& operator=(const PayloadChangeTracker&) = delete;

    // The listeners of file, container, instance and library-structure
    // changes; the second call does nothing.
    void watchFiles();
    // The listeners of library name and export-collection changes; the
    // second call does nothing.
    void watchOrganization();
    bool watchingFiles() const { return m_watchingFiles; }

    // Events and shoe-box folders whose file relations must be recomputed.
    std::set<RuntimeNodeID>& changedContainers() { return m_changedContainers; }
    // Export collections whose exports must be refreshed.
    std::set<RuntimeNodeID>& changedExportCollections() { return m_changedExportCollections; }
    // Takes the marked containers, leaving the set empty. Containers that
    // joined while the library was not organised (a clone's) are taken
    // once it is, so that a clone computes no relations of its own.
    std::set<RuntimeNodeID> takeChangedContainers();
    // Marks every event, then every shoe-box folder.
    void markAllContainers();
    // Marks every export collection of the library's group tree.
    void markAllExportCollections();

private:
    void addChangedFile();
    // A container that joins the library holding files.
    template <class Container>
    void markJoinedContainer(const NodeOwnerChange& change);

    Library& m_library;
    PayloadSignals& m_signals;
    std::function<bool()> m_organizing;
    std::set<RuntimeNodeID> m_changedContainers;
    std::set<RuntimeNodeID> m_joinedContainers;
    std::set<RuntimeNodeID> m_changedExportCollections;
    ConnectionContainer m_connections;
    bool m_watchingFiles = false;
    bool m_watchingOrganization = false;
};

} // namespace quillo::registry
