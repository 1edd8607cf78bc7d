#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillo {

// Wall-clock time in 100-nanosecond ticks since 1970.
using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>;

// What a storage handler knows of an item; the rest stays empty, zero or false.
struct FileInfo {
    std::string name;
    std::filesystem::path directory; // native path of the containing folder
    std::uint64_t size = 0;
    FileTime timeModified{};
    FileTime timeCreated{};
    bool isSymlink = false;
    bool isDirectory = false;
    bool isFile = false;
    bool hidden = false;

    bool operator==(const FileInfo&) const = default;
};

} // namespace quillo
