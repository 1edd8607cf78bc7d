/*
 * Turns a ColumnStoreInfo into JSON text and back, and carries that text to and from disk. Reading
 * runs from the file through a size limit, a nesting check and the parser to typed extraction of
 * the fields, so a caller gets a result only when every required key passed its check. Writing
 * builds the whole text first and then replaces the file by way of a temporary one. Failed system
 * calls and bad content both surface as exceptions.
 */
#include "base/columnstore/ColumnStoreInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/columnstore/ColumnStoreLog.h"
#include "base/columnstore/Blocking.h"
#include "base/columnstore/IoTrace.h"
#include "base/storage/NativeFiles.h"
#include "core/json/JsonNesting.h"
#include "core/runtime/Task.h"

namespace quillo {
namespace {

using Json = nlohmann::json;

// The reference points into the given object, so it is valid only as long as that object lives.
const Json& member(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end())
        throw std::runtime_error(std::string("Column store format lacks \"") + key + "\".");
    return *found;
}

// Accepts a number only if it fits T, so nothing is cut off silently. The parser stores
// non-negative integers as unsigned and negative ones as signed, hence two branches. For
// std::uint32_t, 4294967295 passes, while 4294967296 and -1 reach the throw, as does 1.0, which is
// in neither branch.
template <class T>
T integer(const Json& object, const char* key)
{
    const Json& value = member(object, key);
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return static_cast<T>(number);
    } else if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        // The upper bound is compared as unsigned because the maximum of std::uint64_t does not
        // fit std::int64_t. Testing number < 0 first keeps a negative value from being cast to a
        // huge one.
        if (number >= static_cast<std::int64_t>(std::numeric_limits<T>::min())
            && (number < 0 || static_cast<std::uint64_t>(number) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return static_cast<T>(number);
    }
    throw std::runtime_error(std::string("Column store format has an invalid \"") + key + "\".");
}

} // namespace

std::string formatJsonText(const ColumnStoreInfo& info)
{
    // ordered_json keeps keys as inserted, where nlohmann::json sorts them, so the order of these
    // assignments is the order in the text.
    nlohmann::ordered_json json;
    json["version"] = info.version_;
    json["bigEndian"] = info.bigEndian;
    json["fragmentCapacity"] = info.fragmentCapacity;
    json["fragmentCount"] = info.fragmentCount;
    json["firstFree"] = info.firstFree;
    auto columns = nlohmann::ordered_json::array();
    for (const auto& column : info.columns) {
        nlohmann::ordered_json entry;
        entry["name"] = column.name;
        entry["elementSize"] = column.elementSize;
        columns.push_back(std::move(entry));
    }
    json["columns"] = std::move(columns);
    return json.dump();
}

ColumnStoreInfo parseFormatJson(std::string_view text)
{
    checkJsonTextNesting(text);
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& error) {
        // The library's exceptions do not derive from std::runtime_error, so they are translated
        // to keep to the one type promised to callers.
        throw std::runtime_error(std::string("Column store format is not valid JSON: ") + error.what());
    }
    if (!json.is_object())
        throw std::runtime_error("Column store format is not a JSON object.");
    ColumnStoreInfo info;
    info.version_ = integer<std::int32_t>(json, "version");
    const Json& bigEndian = member(json, "bigEndian");
    if (!bigEndian.is_boolean())
        throw std::runtime_error("Column store format has an invalid \"bigEndian\".");
    info.bigEndian = bigEndian.get<bool>();
    info.fragmentCapacity = integer<std::uint32_t>(json, "fragmentCapacity");
    info.fragmentCount = integer<std::uint32_t>(json, "fragmentCount");
    info.firstFree = integer<std::uint64_t>(json, "firstFree");
    const Json& columns = member(json, "columns");
    if (!columns.is_array())
        throw std::runtime_error("Column store format has an invalid \"columns\".");
    for (const Json& column : columns) {
        if (!column.is_object())
            throw std::runtime_error("Column store format has an invalid column.");
        const Json& name = member(column, "name");
        if (!name.is_string())
            throw std::runtime_error("Column store format has an invalid column name.");
        // Array order must be kept: autoConvertFragment uses a column's index in this vector as
        // its index in the stored fragment.
        info.columns.push_back({name.get<std::string>(), integer<std::uint32_t>(column, "elementSize")});
    }
    return info;
}

ColumnStoreInfo readJsonFile(const std::filesystem::path& path)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throwSystemError("Failed to open " + path.string(), errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwSystemError("Failed to read file information of " + path.string(), errno);
    // Bounds the allocation below; a file of exactly 16777216 bytes still passes.
    constexpr off_t maxSize = 16 * 1024 * 1024;
    if (st.st_size > maxSize)
        throw std::runtime_error("Column store format file " + path.string() + " is too large.");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    // pread may return fewer bytes than asked for or be interrupted by a signal, so it is repeated
    // from the offset reached. Zero bytes means the file became shorter after fstat.
    while (done < text.size()) {
        ssize_t got = ::pread(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwSystemError("Failed to read " + path.string(), errno);
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    // Drops the zero bytes left over after a short read, which would otherwise reach the parser.
    text.resize(done);
    return parseFormatJson(text);
}

void writeJsonFile(const std::filesystem::path& path, const ColumnStoreInfo& info)
{
    // Placed in the same folder because a rename cannot cross file systems; "format.json" gives
    // "format.json.tmp".
    auto temporary = path.parent_path() / (path.filename().string() + ".tmp");
    writeFileReplacing(path, formatJsonText(info), ReplaceOptions{.temporary = temporary});
    // The steps are reported together after the replacement has returned, so one that throws
    // reports none of them.
    columnstore::traceIo("write", temporary);
    columnstore::traceIo("sync", temporary);
    columnstore::traceIo("rename", path);
    columnstore::traceIo("syncFolder", path.parent_path());
}

void moveWithRetry(const std::filesystem::path& from, const std::filesystem::path& to)
{
    for (int attempt = 1;; ++attempt) {
        if (::rename(from.c_str(), to.c_str()) == 0) {
            columnstore::traceIo("rename", to);
            return;
        }
        // Saved at once, since building the message, logging or sleeping may change errno.
        int error = errno;
        std::string message = std::system_error(error, std::generic_category()).what();
        // The third failure throws without waiting, so a caller is held up by two pauses, about
        // 200 ms, at most.
        if (attempt == 3)
            throwSystemError("Failed to rename " + from.string() + " to " + to.string(), error);
        columnStoreLog.warn("Failed to rename '{}' to '{}': {}", from.string(), to.string(), message);
        if (inTask())
            sleepUninterruptible(std::chrono::milliseconds(100));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        columnStoreLog.warn("Retrying...");
    }
}

} // namespace quillo
