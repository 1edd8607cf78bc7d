/*
 * Checks the folder lock, reserves an empty temporary sibling, and passes both URLs and the writer
 * to replaceFileDurably.
 */
#include "filesystem/io/FileReplacement.h"

#include "filesystem/io/FileCopy.h"

namespace quillo {

void createFileLocked(URLLock& lock, URLNode target, const FileWriter& writer)
{
    lock.ensureWriteLocked(target.parent());
    URLNode temporary = createTempFilePath(target);
    replaceFileDurably(target.url(), temporary.url(), writer);
}

} // namespace quillo
