#pragma once
// What the file-stage tests share: the state a synchronisation records
// before its catalog update, and the per-file errors a stage reports.
#include <string>
#include <vector>

#include "librarybase/rules/NodeQueries.h"
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo::test {

// Every file's URL, owner URL, path and checksum, as the head update keeps them.
inline sync::OldFiles recordOldFiles(Library& library)
{
    sync::OldFiles old;
    for (const sync::FileNode file : allFiles(library)) {
        URLNode ownerURL;
        if (const auto event = as<EventNodeData>(ownerID(file)))
            ownerURL = event.tryGetURL();
        else if (const auto folder = as<ShoeBoxFolderNodeData>(ownerID(file)))
            ownerURL = folder.tryGetURL();
        old[file] = {file.tryGetURL(), ownerURL, std::string(file.path().view()), file.checksum()};
    }
    return old;
}

struct ReportedError {
    sync::FileNode file;
    std::string message;
    std::string detail;
};

struct ErrorLog {
    std::vector<ReportedError> errors;
    sync::SyncFileErrorCallback callback()
    {
        return [this](sync::FileNode file, const std::string& message, const std::string& detail) {
            errors.push_back({file, message, detail});
        };
    }
};

} // namespace quillo::test
