#include "filesystem/io/FileReplacement.h"

#include <cstdio>

#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "core/Assert.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/io/FileCopy.h"

namespace quillo {

void createFileLocked(URLLock& lock, URLNode target, const FileWriter& writer)
{
    QUILLO_ASSERT(target.schema() == "file", "Files can only be replaced on the local file system");
    lock.ensureWriteLocked(target.parent());
    URLNode temporary = createTempFilePath(target);

    FileStream stream = createFile(temporary.url()).open(FileMode::createTrunc, IOPriority{0});
    if (!stream.isOpen())
        throw std::runtime_error("Failed to open temporary file for writing: " + temporary.toString());
    try {
        writer(stream);
        stream.finalize(); // on the disk before the rename makes it the file
        stream.close();
    } catch (...) {
        try {
            stream.close();
        } catch (...) {
        }
        lookupStorageNode(temporary.url()).remove();
        throw;
    }

    std::filesystem::path destination;
    bool renamed = runInWorker([&] {
        try {
            destination = diskPathOf(target.url());
            return ::rename(diskPathOf(temporary.url()).c_str(), destination.c_str()) == 0;
        } catch (const std::exception&) {
            return false;
        }
    });
    if (!renamed)
        throw std::runtime_error("Failed to replace file with new version: " + target.toString());
    runInWorker([&] { syncDirectory(destination.parent_path()); });
}

} // namespace quillo
