#pragma once
// The library lock file ".lock": who holds the library folder, how often the
// holder has renewed it and whether it was given up. One compact JSON object.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillo {

struct LockInstanceID {
    std::string host;
    std::string userName;
    std::int32_t processID = 0;
    std::uint32_t lockID = 0;

    bool empty() const { return host.empty() && userName.empty() && processID == 0 && lockID == 0; }
    friend bool operator==(const LockInstanceID&, const LockInstanceID&) = default;
};

struct LockFileContents {
    LockInstanceID instanceID;
    std::uint64_t counter = 0;
    bool released = false;

    friend bool operator==(const LockFileContents&, const LockFileContents&) = default;
};

// {"instanceID":{"host":..,"userName":..,"processID":..,"lockID":..},"counter":..,"released":..}
std::string lockFileText(const LockFileContents& contents);
// Every key is required, other keys are skipped. Throws std::runtime_error
// for anything else.
LockFileContents parseLockFileText(std::string_view text);

// Blocking file access, for the lock's own thread. Throws std::system_error.
// readLockFileBytes gives nullopt when there is no file.
std::optional<std::string> readLockFileBytes(const std::filesystem::path& path);
// create: fails when the file exists (exclusive creation); else create or truncate.
void writeLockFile(const std::filesystem::path& path, const LockFileContents& contents, bool create);

// The host name, the user's full name, this process and a random lock number.
LockInstanceID generateLockInstanceID();

} // namespace quillo
