#pragma once
// A directory watcher over inotify, read through the event loop of the
// thread that made it. readChanges must be called on that thread.
//
// All watchers of one event loop share one inotify instance (the system
// allows few instances per user). When the kernel's event queue overflows,
// or a folder below the root cannot be watched, the watcher reports the
// root as `added`: everything below it may have changed.
#include <filesystem>
#include <memory>

#include "base/storage/IDirectoryWatcher.h"

namespace quillo {

class InotifyWatcher final : public IDirectoryWatcher {
public:
    // Throws when the folder cannot be watched or the thread has no event loop.
    InotifyWatcher(std::filesystem::path path, bool recursive);
    ~InotifyWatcher() override;

    std::filesystem::path path() const override { return m_path; }
    bool recursive() const override { return m_recursive; }
    bool readChanges(std::vector<DirectoryChange>& changes, Duration timeout) override;

    struct State;
    class Instance;

private:
    std::filesystem::path m_path;
    bool m_recursive;
    std::shared_ptr<Instance> m_instance;
    std::unique_ptr<State> m_state;
};

} // namespace quillo
