#include "librarystorage/storage/LockFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/storage/NativeFiles.h"
#include "core/host/HostInfo.h"
#include "core/json/JsonNesting.h"

namespace quillo {

std::string lockFileText(const LockFileContents& contents)
{
    nlohmann::ordered_json instance;
    instance["host"] = contents.instanceID.host;
    instance["userName"] = contents.instanceID.userName;
    instance["processID"] = contents.instanceID.processID;
    instance["lockID"] = contents.instanceID.lockID;
    nlohmann::ordered_json json;
    json["instanceID"] = std::move(instance);
    json["counter"] = contents.counter;
    json["released"] = contents.released;
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

const nlohmann::json& member(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        throw std::runtime_error("Lock file entry is not an object");
    auto it = object.find(key);
    if (it == object.end())
        throw std::runtime_error(std::string("Lock file lacks the key ") + key);
    return *it;
}

template <class T>
T integerMember(const nlohmann::json& object, const char* key)
{
    const auto& value = member(object, key);
    if (!value.is_number_integer())
        throw std::runtime_error(std::string("Lock file key ") + key + " is not an integer");
    if constexpr (std::is_signed_v<T>) {
        const auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max())
            throw std::runtime_error(std::string("Lock file key ") + key + " is out of range");
        return static_cast<T>(number);
    } else {
        if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::numeric_limits<T>::max()
                                       : value.get<std::int64_t>() < 0
                    || static_cast<std::uint64_t>(value.get<std::int64_t>()) > std::numeric_limits<T>::max())
            throw std::runtime_error(std::string("Lock file key ") + key + " is out of range");
        return static_cast<T>(value.is_number_unsigned() ? value.get<std::uint64_t>()
                                                         : static_cast<std::uint64_t>(value.get<std::int64_t>()));
    }
}

std::string stringMember(const nlohmann::json& object, const char* key)
{
    const auto& value = member(object, key);
    if (!value.is_string())
        throw std::runtime_error(std::string("Lock file key ") + key + " is not a string");
    return value.get<std::string>();
}

} // namespace

LockFileContents parseLockFileText(std::string_view text)
{
    try {
        checkJsonTextNesting(text);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("Lock file is refused: ") + error.what());
    }
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        throw std::runtime_error("Lock file is not valid JSON");
    LockFileContents contents;
    const auto& instance = member(json, "instanceID");
    contents.instanceID.host = stringMember(instance, "host");
    contents.instanceID.userName = stringMember(instance, "userName");
    contents.instanceID.processID = integerMember<std::int32_t>(instance, "processID");
    contents.instanceID.lockID = integerMember<std::uint32_t>(instance, "lockID");
    contents.counter = integerMember<std::uint64_t>(json, "counter");
    const auto& released = member(json, "released");
    if (!released.is_boolean())
        throw std::runtime_error("Lock file key released is not a boolean");
    contents.released = released.get<bool>();
    return contents;
}

std::optional<std::string> readLockFileBytes(const std::filesystem::path& path)
{
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwSystemError("Failed to open lock file", errno);
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("Failed to read lock file", errno);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > 1 << 20)
            throw std::runtime_error("Lock file is too large");
    }
    return bytes;
}

void writeLockFile(const std::filesystem::path& path, const LockFileContents& contents, bool create)
{
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT | (create ? O_EXCL : O_TRUNC);
    Descriptor file(::open(path.c_str(), flags, 0644));
    if (file.get() < 0)
        throwSystemError("Failed to open lock file for writing", errno);
    writeAll(file.get(), lockFileText(contents));
    file.close();
}

LockInstanceID generateLockInstanceID()
{
    std::random_device random;
    return {getHostName(), getUserFullName(), static_cast<std::int32_t>(::getpid()),
        std::uniform_int_distribution<std::uint32_t>()(random)};
}

} // namespace quillo
