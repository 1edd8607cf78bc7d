/*
 * Stands in for a real file service: each operation notes its name and arguments as one line of
 * text and returns a small fixed result. A test makes requests, then compares the lines in calls,
 * which keep the order of the calls, and sets paired beforehand to choose how the caller is
 * identified.
 */
#pragma once
// A served file interface for tests.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/peer/BramoFileAPI.h"
#include "librarybase/peer/PeerValues.h"

namespace quillo::test {

// Records the arguments of each call; the caller is paired unless told.
class RecordingFileAPI final : public BramoFileAPI {
public:
    bool paired = true;
    std::vector<std::string> calls;

    FileInfo getFileInfo(const InternetPath& path) override
    {
        calls.push_back("getFileInfo " + path.text);
        FileInfo info;
        info.name = "a b";
        info.size = 3;
        info.isFile = true;
        return info;
    }
    std::vector<FileInfo> listDirectory(const InternetPath& path) override
    {
        calls.push_back("listDirectory " + path.text);
        return {};
    }
    PeerInputStream readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t limit) override
    {
        calls.push_back("readFile " + path.text + " " + std::to_string(offset) + " " + std::to_string(limit));
        auto done = std::make_shared<bool>(false);
        // The flag is shared through a pointer so that copies of the stream agree on whether it
        // has ended. The first read gives one byte, the next gives 0, which means the end. The
        // buffer needs room for at least one byte.
        return [done](char* data, std::size_t) -> std::size_t {
            if (std::exchange(*done, true))
                return 0;
            data[0] = 'x';
            return 1;
        };
    }
    std::vector<FileChange> waitForChanges(std::uint64_t wait) override
    {
        calls.push_back("waitForChanges " + std::to_string(wait));
        return {FileChange{DirectoryChangeType::modified, "/a"}};
    }
    AuthInfo authenticate(const HttpRequest&) override { return caller(); }
    AuthInfo authenticate(const ConnectionInfo&) override { return caller(); }

private:
    // Both authenticate overloads end here, so paired applies to either kind of connection. An
    // unpaired caller keeps the key that AuthInfo starts with.
    AuthInfo caller() const
    {
        AuthInfo caller;
        if (paired)
            caller.client.theirKey.fill(4);
        return caller;
    }
};

} // namespace quillo::test
