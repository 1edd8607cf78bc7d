#pragma once
#include <filesystem>
#include <vector>

#include "base/handles/CountedRef.h"
#include "base/storage/DirectoryChange.h"
#include "core/runtime/Time.h"

namespace quillo {

// A running watch of a folder.
class IDirectoryWatcher {
public:
    using RefCountPolicy = ExternalSharedRefCounter;

    virtual ~IDirectoryWatcher() = default;

    virtual std::filesystem::path path() const = 0;
    virtual bool recursive() const = 0;
    // Hands over the changes since the last call, waiting (as a task) until
    // there is one or the timeout passes; durationMax means no limit.
    // False when the time passed without a change.
    virtual bool readChanges(std::vector<DirectoryChange>& changes, Duration timeout) = 0;
};

// May be empty: no watcher could be made.
using DirectoryWatcherRef = CountedRef<IDirectoryWatcher>;

} // namespace quillo
