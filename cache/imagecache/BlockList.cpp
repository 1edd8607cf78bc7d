/*
 * Keeps a process-wide table of blocked files and answers whether a given file matches an entry.
 * Entries are grouped by file name, and a match also needs equal size and modification time, so a
 * file that was edited or replaced is no longer blocked. One mutex guards the table in every
 * method.
 */
#include "cache/imagecache/BlockList.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/storage/Storage.h"
#include "cache/imagecache/ImageCacheLog.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

std::mutex blockedMutex;
// One name can stand for several files, in different folders or versions, hence a list for each
// name.
std::unordered_map<std::string, std::vector<BlockedImage>> blockedImages;

} // namespace

bool BlockList::contains(const std::string& name, std::uint64_t size, FileTime timeModified)
{
    std::lock_guard lock(blockedMutex);
    auto found = blockedImages.find(name);
    if (found == blockedImages.end())
        return false;
    return std::any_of(found->second.begin(), found->second.end(), [&](const BlockedImage& entry) {
        return entry.size == size && entry.timeModified == timeModified;
    });
}

void BlockList::add(BlockedImage image)
{
    std::lock_guard lock(blockedMutex);
    // The key is copied from image.name before the image is moved into the list. Adding the same
    // image twice stores it twice.
    auto& entries = blockedImages[image.name];
    entries.push_back(std::move(image));
}

void BlockList::clear()
{
    std::lock_guard lock(blockedMutex);
    blockedImages.clear();
}

bool BlockList::contains(const URL& url)
{
    try {
        const std::string name = url.name();
        std::lock_guard lock(blockedMutex);
        // The name is tried first, so a file whose name is not listed costs no storage access.
        auto found = blockedImages.find(name);
        if (found == blockedImages.end())
            return false;
        StorageNode file = lookupFileNode(url);
        if (!file)
            return false;
        for (const auto& entry : found->second) {
            if (entry.size == file.info().size && entry.timeModified == file.info().timeModified) {
                imageCacheLog.info("Skipping load of file {} because it is on the block list", url.toString());
                return true;
            }
        }
        imageCacheLog.diagnostic("Not skipping file {} because size/modification time does not match block list",
                                 url.toString());
        return false;
    } catch (const std::exception& error) {
        // A failed check counts as not listed, so the file may still be loaded.
        imageCacheLog.debug("Failed to check the block list for {}: {}", url.toString(), error.what());
        return false;
    }
}

} // namespace quillo
