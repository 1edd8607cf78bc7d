#include "librarystorage/revisions/ChangedNodeTracker.h"

#include "librarybase/store/Library.h"

namespace quillo {

void ChangedNodeTracker::start(Library& library)
{
    stop();
    m_library = &library;
    m_connection = library.gobalChangeSignal().connect([this](GenericNodeChange change) {
        m_changed.insert(change.node());
    });
}

void ChangedNodeTracker::stop()
{
    m_connection.disconnect();
    m_library = nullptr;
    m_changed.clear();
}

bool ChangedNodeTracker::tracks(const Library& library) const
{
    // The connection ends with the library's signal, so a new library at the same address is not taken for it.
    return m_library == &library && m_connection.connected();
}

std::vector<RuntimeNodeID> ChangedNodeTracker::take()
{
    std::vector<RuntimeNodeID> changed(m_changed.begin(), m_changed.end());
    m_changed.clear();
    return changed;
}

} // namespace quillo
