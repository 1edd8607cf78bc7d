#pragma once
// Watches several folders at once: one task per folder collects its changes.
#include <vector>

#include "base/storage/IDirectoryWatcher.h"
#include "base/storage/StorageNode.h"
#include "core/runtime/ManualEvent.h"

namespace quillo {

class CombinedDirectoryWatcher final : public IDirectoryWatcher {
public:
    // Starts the watching tasks on the calling thread; each watches its
    // folder recursively until its watch fails or the process ends.
    static CountedRef<CombinedDirectoryWatcher> create(std::vector<StorageNode> directories);

    std::filesystem::path path() const override { return {}; }
    bool recursive() const override { return true; }
    // Appends the collected changes. Waits without a limit for a negative or
    // maximal timeout, otherwise at most that long (false when nothing came).
    bool readChanges(std::vector<DirectoryChange>& changes, Duration timeout) override;

    struct Shared {
        ManualEvent changeSignal;
        std::vector<DirectoryChange> changes;
    };

    CombinedDirectoryWatcher() : m_shared(std::make_shared<Shared>()) {}

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace quillo
