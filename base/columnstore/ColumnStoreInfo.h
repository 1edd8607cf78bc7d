#pragma once
// The description of a column store folder, kept in its "format.json".
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

struct ColumnInfo {
    std::string name;
    // Bytes of one element; 0 for a column of variable-size values.
    std::uint32_t elementSize = 0;

    bool operator==(const ColumnInfo&) const = default;
};

struct ColumnStoreInfo {
    std::int32_t version_ = 1;
    bool bigEndian = false;
    std::uint32_t fragmentCapacity = 0;
    std::uint32_t fragmentCount = 0;
    std::uint64_t firstFree = 0;
    std::vector<ColumnInfo> columns;

    bool operator==(const ColumnStoreInfo&) const = default;
};

// The compact JSON text, keys in their fixed order.
std::string formatJsonText(const ColumnStoreInfo& info);
// Parses the text; every key must be there, unknown keys are skipped.
// Throws std::runtime_error on any fault.
ColumnStoreInfo parseFormatJson(std::string_view text);

// Reads and parses the file; throws on any error.
ColumnStoreInfo readJsonFile(const std::filesystem::path& path);
// Writes the file name + ".tmp", syncs it, renames it over the file and
// syncs the folder. Blocking: call it on a worker thread.
void writeJsonFile(const std::filesystem::path& path, const ColumnStoreInfo& info);

// Renames a file over another, three attempts 100 ms apart.
void moveWithRetry(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace quillo
