#pragma once
// A directory watcher over inotify, read through the event loop of the
// thread that made it. readChanges must be called on that thread.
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

private:
    std::filesystem::path m_path;
    bool m_recursive;
    std::shared_ptr<State> m_state;
};

} // namespace quillo
