/*
 * Checks the lock for the mode, opens the file and binds both into one shared context.
 */
#include "filesystem/io/FsLockStream.h"

#include "base/storage/VFS.h"

namespace quillo {

FsLockStream openFileLocked(URLLock& lock, URLNode node, FileMode mode)
{
    // Checked before opening, because a truncating mode changes the file at once.
    if (mode == FileMode::read)
        lock.ensureReadLocked(node);
    else
        lock.ensureWriteLocked(node);
    FileStream file = openFile(node.url(), mode);
    auto context = CountedRef<FsLockStream::Context>::create();
    context->url = node;
    context->file = std::move(file);
    context->lock = lock;
    return FsLockStream(std::move(context));
}

} // namespace quillo
