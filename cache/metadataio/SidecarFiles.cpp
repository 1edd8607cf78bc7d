/*
 * Reads and replaces sidecar files and hands out one lock per location. Both file functions pass
 * their work through runFileWork and then branch on the schema: "file" goes to the native file
 * calls, anything else to its storage handler. The locks live in one table shared by the process,
 * which has a mutex of its own.
 */
#include "cache/metadataio/SidecarFiles.h"

#include <memory>
#include <unordered_map>

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "core/hash/KeyedHash.h"
#include "core/text/Utf8.h"

namespace quillo {
namespace {

struct LockEntry {
    std::mutex mutex;
    // Holders plus waiters: with one of each it is 2, and the entry leaves the table when the last
    // of them takes it to 0.
    std::size_t users = 0;
};

std::mutex tableMutex;
std::unordered_map<std::string, std::shared_ptr<LockEntry>, KeyedHash> lockTable;

bool isNative(URLNode url) { return url.schema() == "file"; }

const StorageHandler& handlerOf(URLNode url)
{
    const StorageHandler* handler = storageHandlerFor(url.schema());
    if (!handler)
        throw std::runtime_error("Unsupported URL schema: " + std::string(url.schema()));
    return *handler;
}

std::optional<std::string> readNow(URLNode url)
{
    if (isNative(url)) {
        auto path = url.toNativePath();
        if (!nativeFileInfo(path))
            return std::nullopt;
        return readFileUTF8(path);
    }
    if (!lookupFileNode(url.url()))
        return std::nullopt;
    return handlerOf(url).readBinary(url.url(), IOPriority{});
}

void replaceNow(URLNode url, std::string_view bytes)
{
    if (isNative(url))
        writeFileReplacing(url.toNativePath(), bytes);
    else
        handlerOf(url).writeBinary(url.url(), bytes, IOPriority{});
}

} // namespace

std::optional<std::string> readSidecarFile(URLNode url)
{
    return runFileWork([url] { return readNow(url); });
}

void replaceSidecarFile(URLNode url, std::string_view bytes)
{
    runFileWork([url, bytes] { replaceNow(url, bytes); });
}

SidecarLock::SidecarLock(URLNode url) : m_key(url.toString())
{
    std::shared_ptr<LockEntry> entry;
    {
        std::lock_guard lock(tableMutex);
        auto& slot = lockTable[m_key];
        if (!slot)
            slot = std::make_shared<LockEntry>();
        ++slot->users;
        entry = slot;
    }
    // Taken after tableMutex is released; waiting here with it held would stall locks on unrelated
    // sidecars.
    m_lock = std::unique_lock(entry->mutex);
}

SidecarLock::~SidecarLock()
{
    // Unlocked before the entry can be erased, as erasing may destroy the mutex m_lock refers to.
    m_lock.unlock();
    std::lock_guard lock(tableMutex);
    auto found = lockTable.find(m_key);
    if (found != lockTable.end() && --found->second->users == 0)
        lockTable.erase(found);
}

std::size_t SidecarLock::activeCount()
{
    std::lock_guard lock(tableMutex);
    return lockTable.size();
}

} // namespace quillo
