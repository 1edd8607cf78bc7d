/*
 * Replaces or extends a file so that the new bytes are synced before the call returns. A
 * replacement runs as write, sync, close and rename, in that order; an append runs as write, sync
 * and close. Both use the handler found for the target's scheme.
 */
#include "base/storage/DurableWrites.h"

#include <stdexcept>

#include "base/storage/Storage.h"

namespace quillo {
namespace {

const StorageHandler& handlerOf(const URL& url)
{
    const StorageHandler* handler = storageHandlerFor(url.scheme());
    if (!handler)
        throw std::runtime_error("Unsupported URL schema: " + std::string(url.scheme()));
    return *handler;
}

} // namespace

void replaceFileDurably(const URL& target, const URL& temporary, const FileWriter& writer, IOPriority priority)
{
    const StorageHandler& handler = handlerOf(target);
    FileStream stream = handler.openFile(temporary, FileMode::createTrunc, priority);
    if (!stream.isOpen())
        throw std::runtime_error("Failed to open temporary file for writing: " + temporary.toString());
    try {
        writer(stream);
        stream.finalize(); // on the disk before the rename makes it the file
        stream.close();
    } catch (...) {
        // An error from closing is swallowed so that the rethrow below still reports what first
        // went wrong.
        try {
            stream.close();
        } catch (...) {
        }
        handler.remove(temporary);
        throw;
    }
    try {
        // By now the temporary is complete and synced, so a failed rename loses none of the new
        // content.
        handler.rename(temporary, target);
    } catch (const std::exception&) {
        throw std::runtime_error("Failed to replace file with new version: " + target.toString());
    }
}

void appendFileDurably(const URL& target, std::string_view bytes, IOPriority priority)
{
    FileStream stream = handlerOf(target).openFile(target, FileMode::append, priority);
    if (!stream.isOpen())
        throw std::runtime_error("Failed to open file for appending: " + target.toString());
    stream.write(bytes);
    stream.finalize();
    stream.close();
}

} // namespace quillo
