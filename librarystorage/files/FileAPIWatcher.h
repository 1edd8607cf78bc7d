#pragma once
// Watching a folder of a paired device: long polls of its file interface's
// waitForChanges, kept to the changes at or below the folder.
#include <memory>
#include <string>

#include "base/storage/IDirectoryWatcher.h"
#include "librarybase/peer/BramoFileAPI.h"

namespace quillo::files {

class FileAPIWatcher final : public IDirectoryWatcher {
public:
    static constexpr Duration longestPoll = std::chrono::seconds(60);

    // "path" is the watched folder's internet path, with its trailing "/".
    FileAPIWatcher(std::shared_ptr<BramoFileAPI> api, std::string path, bool recursive);

    std::filesystem::path path() const override;
    bool recursive() const override { return m_recursive; }
    // Polls for at most a minute at a time until a change of the folder (or
    // of anything below it, when recursive) arrives or the timeout passes.
    // Changes with a path that has no native form are left out.
    bool readChanges(std::vector<DirectoryChange>& changes, Duration timeout) override;

    // Whether a change of that internet path concerns the watched folder.
    bool concerns(const std::string& changedPath) const;

private:
    std::shared_ptr<BramoFileAPI> m_api;
    std::string m_path;
    bool m_recursive;
};

} // namespace quillo::files
