#pragma once
// Files that must never be decoded, by name, size and modification time.
// One list per process, empty at start; any thread may consult it.
#include <cstdint>
#include <string>

#include "base/storage/FileInfo.h"
#include "base/url/URL.h"

namespace quillo {

struct BlockedImage {
    std::string name; // the file name (last path segment, decoded)
    std::uint64_t size = 0;
    FileTime timeModified{};
};

class BlockList {
public:
    static void add(BlockedImage image);
    static void clear();
    // Whether the file at the URL is listed with its current size and
    // modification time. Never throws.
    static bool contains(const URL& url);
    // Whether a file of that name, size and modification time is listed.
    static bool contains(const std::string& name, std::uint64_t size, FileTime timeModified);
};

} // namespace quillo
