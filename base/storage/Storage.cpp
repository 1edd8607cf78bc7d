/*
 * Routes each storage call to the handler registered for the URL's scheme. Handlers sit in one
 * table, built on first use with the built-in ones already entered, and guarded by a shared mutex.
 * The lookups turn an unknown scheme into the null node, while the create functions throw for it.
 */
#include "base/storage/Storage.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/VFSStorageHandler.h"
#include "base/storage/ZipStorageHandler.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.io.storage");

struct HandlerTable {
    // Filled at start-up and read afterwards; the lock costs little and
    // keeps late registrations safe.
    std::shared_mutex mutex;
    // The transparent comparator lets find() take a string_view without building a string.
    std::map<std::string, std::shared_ptr<StorageHandler>, std::less<>> handlers;

    bool add(std::shared_ptr<StorageHandler> handler)
    {
        if (!handler)
            return false;
        // Kept as a separate copy because the handler is moved into the map, while the name is
        // still needed for the log line.
        std::string scheme = handler->urlSchema();
        {
            // The lock covers only the insertion; logging runs after it is released.
            std::unique_lock lock(mutex);
            if (!handlers.emplace(scheme, std::move(handler)).second)
                return false;
        }
        logger.debug("..added filehandler protocol '{}'.", scheme);
        return true;
    }
};

HandlerTable& table()
{
    // Initialisation of a function-local static is thread-safe. The table is never deleted, so
    // handler pointers held by nodes stay valid even while other statics are destroyed at exit.
    // The built-in handlers are entered through the new object, since calling table() in here
    // would re-enter the initialiser.
    static HandlerTable* instance = [] {
        auto* made = new HandlerTable();
        // The built-in handlers, in this order.
        made->add(std::make_shared<FilesystemStorageHandler>());
        made->add(std::make_shared<ZipPackStorageHandler>());
        made->add(std::make_shared<VFSStorageHandler>());
        return made;
    }();
    return *instance;
}

const StorageHandler& requireHandler(const URL& url)
{
    const StorageHandler* handler = storageHandlerFor(url.scheme());
    if (!handler)
        throw std::runtime_error("Unsupported URL schema: " + url.scheme());
    return *handler;
}

} // namespace

bool addStorageHandler(std::shared_ptr<StorageHandler> handler) { return table().add(std::move(handler)); }

const StorageHandler* storageHandlerFor(std::string_view scheme)
{
    auto& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.handlers.find(scheme);
    // The plain pointer may be used after the lock is gone because entries are neither removed nor
    // replaced.
    return it == t.handlers.end() ? nullptr : it->second.get();
}

StorageNode lookupStorageNode(const URL& url)
{
    const StorageHandler* handler = storageHandlerFor(url.scheme());
    return handler ? handler->lookupNode(url) : StorageNode();
}

StorageNode lookupDirectoryNode(const URL& url)
{
    StorageNode node = lookupStorageNode(url);
    return node && node.isDirectory() ? node : StorageNode();
}

StorageNode lookupFileNode(const URL& url)
{
    StorageNode node = lookupStorageNode(url);
    return node && !node.isDirectory() ? node : StorageNode();
}

StorageNode createDirectory(const URL& url, bool recursive)
{
    // Resolved first, so an unsupported scheme throws before any ancestor is created.
    const StorageHandler& handler = requireHandler(url);
    // Climbs until an ancestor is found as a directory, then creates on the way back. For /a/b/c
    // with only /a present, the call for c calls itself for b, b finds /a and is created, and then
    // c is.
    if (recursive && url.hasParent()) {
        URL parent = url.parent();
        if (!lookupDirectoryNode(parent))
            createDirectory(parent, recursive);
    }
    return handler.createDirectory(url);
}

StorageNode createFile(const URL& url) { return requireHandler(url).createFile(url); }

} // namespace quillo
