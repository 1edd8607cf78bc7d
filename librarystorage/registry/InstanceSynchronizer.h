#pragma once
// Pulls the changes of another instance of a library into it: checks the
// access to the remote instance, runs the synchronisation and keeps the
// device's error log. At most one synchronisation per remote instance runs
// at a time; a remote instance is asked for a new authorisation at most once.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include "core/activity/Activity.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/schema/NodeData.h"
#include "librarystorage/registry/InstanceSyncHooks.h"

namespace quillo::registry {

class BramoAPIAccessor;

// What a synchronisation's activity shows for one progress report.
struct SyncProgressView {
    std::string title;
    std::string message;
    std::int64_t amountDone = 0;
    std::int64_t totalAmount = 0;
    bool operator==(const SyncProgressView&) const = default;
};

SyncProgressView syncProgressView(const SyncProgress& progress, std::string_view hostName);

// "name: error: detail", or "name: error" without a detail.
std::string syncFileErrorText(std::string_view fileName, std::string_view error, std::string_view detail);

class InstanceSynchronizer {
public:
    // Called after a pull that took in a source HEAD, with that HEAD.
    using PulledCallback = std::function<void(const RevisionID& sourceHead)>;

    explicit InstanceSynchronizer(InstanceSyncHooks hooks, PulledCallback pulled = {})
        : m_hooks(std::move(hooks)), m_pulled(std::move(pulled))
    {
    }

    // Pulls `instance` (a node of any loaded library) into the target through
    // the accessor of its device. Returns at once while a synchronisation
    // with the same instance runs. Failures end in the log and in the
    // device's error log, which a synchronisation without errors clears.
    // Never throws.
    void synchronize(const SyncTarget& target, Node<InstanceNodeData> instance, BramoAPIAccessor& accessor,
                     Activity::Context& context);

    bool isSynchronizing(const NodeID& instance) const { return m_synchronizingRemoteInstances.contains(instance); }

private:
    // True once per remote instance: a re-authorisation is requested at most once.
    bool reauthorize(RuntimeNodeID instance) { return m_reauthorizedInstances.insert(instance).second; }
    void pull(const SyncTarget& target, Node<InstanceNodeData> instance, const NodeID& id,
              BramoAPIAccessor& accessor, Activity::Context& context);

    InstanceSyncHooks m_hooks;
    PulledCallback m_pulled;
    std::set<NodeID> m_synchronizingRemoteInstances;
    std::set<RuntimeNodeID> m_reauthorizedInstances;
};

} // namespace quillo::registry
