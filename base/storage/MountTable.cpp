/*
 * Keeps the mounts in one vector behind a mutex, shared by the whole process. Adding appends an
 * entry under a fresh id, removing searches for that id, and looking up returns copies, so a
 * caller can go on using its result after the lock is gone.
 */
#include "base/storage/MountTable.h"

#include <mutex>

#include "base/storage/Storage.h"

namespace quillo {
namespace {

struct Table {
    std::mutex mutex;
    std::vector<MountPoint> mounts; // newest last
    int nextId = 0;
};

Table& table()
{
    // Allocated once and not deleted, so code running during static destruction can still use it.
    static Table* instance = new Table();
    return *instance;
}

} // namespace

int addMountPoint(const VirtualPath& path, const URL& url)
{
    StorageNode node = lookupStorageNode(url);
    auto& t = table();
    std::lock_guard lock(t.mutex);
    int id = t.nextId++;
    t.mounts.push_back({path, url, id, std::move(node)});
    return id;
}

bool removeMountPoint(int id)
{
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (auto it = t.mounts.begin(); it != t.mounts.end(); ++it) {
        if (it->id == id) {
            t.mounts.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<MountPoint> getMountPoints(const VirtualPath& path, int mountId)
{
    std::vector<std::string> segments = path.segments();
    std::vector<MountPoint> result;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    for (auto it = t.mounts.rbegin(); it != t.mounts.rend(); ++it) {
        if (mountId >= 0 && it->id != mountId)
            continue;
        std::vector<std::string> prefix = it->path.segments();
        // Whole segments are compared: the prefix [a, b] matches [a, b, c] but not [a, bc].
        if (prefix.size() > segments.size())
            continue;
        bool matches = true;
        for (std::size_t i = 0; i < prefix.size() && matches; ++i)
            matches = prefix[i] == segments[i];
        if (matches)
            result.push_back(*it);
    }
    return result;
}

} // namespace quillo
