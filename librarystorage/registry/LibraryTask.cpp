/*
 * Works out when a pending task is due and how it hashes, and gives its kind a name for log lines.
 * The due time is recomputed from the stored request times and limits on each call, so a merged
 * request needs no more than new field values.
 */
#include "librarystorage/registry/LibraryTask.h"

#include <algorithm>
#include <functional>

namespace quillo::registry {

std::string_view libraryTaskKindName(LibraryTaskKind kind)
{
    switch (kind) {
    case LibraryTaskKind::updateKeywords: return "updateKeywords";
    case LibraryTaskKind::updateFileRelations: return "updateFileRelations";
    case LibraryTaskKind::scan: return "scan";
    case LibraryTaskKind::organize: return "organize";
    case LibraryTaskKind::export_: return "export_";
    case LibraryTaskKind::storeRevision: return "storeRevision";
    case LibraryTaskKind::collectMissingFiles: return "collectMissingFiles";
    case LibraryTaskKind::sync: return "sync";
    case LibraryTaskKind::cleanUpRevisions: return "cleanUpRevisions";
    }
    return "unknown";
}

namespace {
// Adds without overflowing: a huge timeout means "no limit".
MonoTime saturatingAdd(MonoTime time, Duration duration)
{
    // The test is done by subtraction because the sum itself could already overflow.
    if (duration > MonoTime::max() - time)
        return MonoTime::max();
    return time + duration;
}
} // namespace

MonoTime LibraryTask::triggerTime() const
{
    // With a delay of 5 s, a timeout of 30 s and requests at 0 s and 28 s, this gives min(33, 30)
    // = 30 s.
    return std::min(saturatingAdd(nudgeTime, delay), saturatingAdd(initialNudgeTime, timeout));
}

std::size_t hashValue(const LibraryTask& task)
{
    std::size_t h = 0;
    auto fold = [&h](std::size_t fieldHash) { h = 33 * h + fieldHash; };
    fold(std::hash<std::uint32_t>{}(static_cast<std::uint32_t>(task.kind)));
    fold(std::filesystem::hash_value(task.library));
    fold(std::hash<Duration::rep>{}(task.delay.count()));
    fold(std::hash<Duration::rep>{}(task.timeout.count()));
    fold(std::hash<MonoTime::rep>{}(task.nudgeTime.time_since_epoch().count()));
    fold(std::hash<MonoTime::rep>{}(task.initialNudgeTime.time_since_epoch().count()));
    return h;
}

} // namespace quillo::registry
